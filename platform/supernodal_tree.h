#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// A supernodal Cholesky factor's layout and its elimination tree: what the team solve and
// the team factorisation share their work by, and what tells how well an ordering lets them.

// The factor in the kit's supernodal layout: supernode s holds columns super[s] ..
// super[s + 1] - 1, its row indices are rows[pi[s] .. pi[s + 1]) (its own columns first) and
// its values the column-major panel at values + px[s] with pi[s + 1] - pi[s] rows. Row k of
// P A P^T is row perm[k] of A.
struct supernodal_factor_t {
    int64_t n = 0;
    int64_t supernodes = 0;
    const int64_t* super = nullptr;
    const int64_t* pi = nullptr;
    const int64_t* px = nullptr;
    const int64_t* rows = nullptr;
    const double* values = nullptr;
    const int64_t* perm = nullptr;
};

// What a supernode costs a solve: its panel's entries, read once each way, and its rows.
int64_t SupernodeCost(const supernodal_factor_t& f, int64_t s);
// What a supernode costs a factorisation: the floating-point operations of its columns, each
// column's rows from its diagonal down squared.
int64_t SupernodeOperations(const supernodal_factor_t& f, int64_t s);

// The supernodal elimination tree: a supernode's parent holds its first row below its own
// columns. A parent comes after its children in the factor's order.
struct supernodal_tree_t {
    std::vector<int32_t> parent;               // -1 at a root
    std::vector<std::vector<int32_t>> children;
    std::vector<int64_t> subtree;              // cost of the subtree below and at s
};

supernodal_tree_t SupernodalTree(const supernodal_factor_t& f,
                                 int64_t (*cost)(const supernodal_factor_t&, int64_t) = SupernodeCost);

// Disjoint subtrees for `shares` threads and the supernodes above them (the top separators),
// which the team takes after them. The costliest subtree is split at its root, its root going
// on top, for as long as that can pay: the split kept is the one whose largest share plus
// its top is cheapest, a top supernode costing top_cost(s). One share keeps the whole tree.
struct subtree_split_t {
    std::vector<std::vector<int32_t>> shares; // each share's whole subtrees, in the factor's order
    std::vector<int32_t> top;                 // in the factor's order
    int64_t longest = 0;                      // the estimate of the split kept (0 for one share)
};

subtree_split_t SplitSubtrees(const supernodal_tree_t& t, int32_t shares,
                              const std::function<int64_t(int32_t)>& top_cost);

// How wide the tree is: its leaves, the most supernodes on one way from a leaf to its root,
// and the costliest such way (the part of a solve no team can share out by subtrees).
struct tree_width_t {
    int64_t leaves = 0;
    int64_t depth = 0;
    int64_t heaviest_path = 0;
    int64_t total = 0; // cost of the whole tree
};

tree_width_t TreeWidth(const supernodal_factor_t& f);
