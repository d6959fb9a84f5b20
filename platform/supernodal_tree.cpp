/*
 * Turns a factor's column ranges and row indices into a tree of costs, then cuts that tree into
 * work for a team. Each supernode is linked to the one that owns its first row below its own
 * columns, and subtree costs build up along those links. The split reads only the tree and a
 * caller's cost for top supernodes, never the factor. The passes upwards take supernodes in index
 * order, so they need every parent to have a higher index than its children.
 */
#include "platform/supernodal_tree.h"

#include <algorithm>
#include <numeric>

int64_t SupernodeCost(const supernodal_factor_t& f, int64_t s)
{
    // The panel counts as a full rectangle, the part above the diagonal included: 5 rows by 2
    // columns cost 5 * 2 + 5 = 15.
    const int64_t rows = f.pi[s + 1] - f.pi[s], cols = f.super[s + 1] - f.super[s];
    return rows * cols + rows;
}

int64_t SupernodeOperations(const supernodal_factor_t& f, int64_t s)
{
    const int64_t rows = f.pi[s + 1] - f.pi[s], cols = f.super[s + 1] - f.super[s];
    // The sum of (rows - j)^2 over the columns j < cols.
    auto squares = [](int64_t m) { return m * (m + 1) * (2 * m + 1) / 6; };
    // With 5 rows and 2 columns this is 55 - 14 = 41, which is 25 + 16.
    return squares(rows) - squares(rows - cols);
}

supernodal_tree_t SupernodalTree(const supernodal_factor_t& f, int64_t (*cost)(const supernodal_factor_t&, int64_t))
{
    const int32_t ns = static_cast<int32_t>(f.supernodes);
    std::vector<int32_t> owner(static_cast<size_t>(f.n));
    for (int32_t s = 0; s < ns; ++s)
        for (int64_t k = f.super[s]; k < f.super[s + 1]; ++k)
            owner[static_cast<size_t>(k)] = s;
    supernodal_tree_t t;
    t.parent.assign(static_cast<size_t>(ns), -1);
    t.children.resize(static_cast<size_t>(ns));
    t.subtree.resize(static_cast<size_t>(ns));
    for (int32_t s = 0; s < ns; ++s) {
        // The children have already added their costs here, so the subtree is complete before it
        // is passed on to the parent below.
        t.subtree[s] += cost(f, s);
        const int64_t below = f.pi[s] + (f.super[s + 1] - f.super[s]);
        if (below < f.pi[s + 1]) {
            const int32_t up = owner[static_cast<size_t>(f.rows[below])];
            t.parent[s] = up;
            t.children[static_cast<size_t>(up)].push_back(s);
            t.subtree[static_cast<size_t>(up)] += t.subtree[s];
        }
    }
    return t;
}

tree_width_t TreeWidth(const supernodal_factor_t& f)
{
    const supernodal_tree_t t = SupernodalTree(f);
    const size_t ns = t.parent.size();
    // Children come before their parent: the costliest and the longest way down from each
    // supernode, in one pass upwards.
    std::vector<int64_t> heaviest(ns, 0), depth(ns, 0);
    tree_width_t w;
    for (size_t s = 0; s < ns; ++s) {
        // Until now this held the costliest way among the children, or 0 at a leaf; adding the
        // supernode's own cost completes it.
        heaviest[s] += SupernodeCost(f, static_cast<int64_t>(s));
        depth[s] += 1;
        w.leaves += t.children[s].empty() ? 1 : 0;
        const int32_t up = t.parent[s];
        if (up < 0) {
            w.heaviest_path = std::max(w.heaviest_path, heaviest[s]);
            w.depth = std::max(w.depth, depth[s]);
            w.total += t.subtree[s];
            continue;
        }
        heaviest[static_cast<size_t>(up)] = std::max(heaviest[static_cast<size_t>(up)], heaviest[s]);
        depth[static_cast<size_t>(up)] = std::max(depth[static_cast<size_t>(up)], depth[s]);
    }
    return w;
}

namespace {

// Largest first onto the least loaded share, ties to the lower index: the loads of each
// share and which share each piece goes to.
std::vector<int32_t> Assign(const std::vector<int32_t>& pieces, const supernodal_tree_t& t, int32_t shares,
                            std::vector<int64_t>& load)
{
    std::vector<size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return t.subtree[pieces[a]] > t.subtree[pieces[b]]; });
    load.assign(static_cast<size_t>(shares), 0);
    std::vector<int32_t> to(pieces.size());
    // Costs 5, 4, 3, 3 on two shares go to 0, 1, 1, 0, giving loads 8 and 7. The result is indexed
    // like pieces, not in sorted order.
    for (size_t i : order) {
        const auto least = std::min_element(load.begin(), load.end()) - load.begin();
        to[i] = static_cast<int32_t>(least);
        load[static_cast<size_t>(least)] += t.subtree[pieces[i]];
    }
    return to;
}

// Appends the supernodes of the subtree at root.
void Collect(const supernodal_tree_t& t, int32_t root, std::vector<int32_t>& out)
{
    const size_t first = out.size();
    out.push_back(root);
    // The output doubles as the queue, so it is walked by index while it grows. Parents land
    // before their children, which is why the caller sorts afterwards.
    for (size_t i = first; i < out.size(); ++i)
        for (int32_t c : t.children[static_cast<size_t>(out[i])])
            out.push_back(c);
}

} // namespace

subtree_split_t SplitSubtrees(const supernodal_tree_t& t, int32_t shares,
                              const std::function<int64_t(int32_t)>& top_cost)
{
    shares = std::max(shares, 1);
    std::vector<int32_t> pieces;
    for (int32_t s = 0; s < static_cast<int32_t>(t.parent.size()); ++s)
        if (t.parent[s] < 0)
            pieces.push_back(s);

    std::vector<int32_t> top, best_pieces = pieces, best_top;
    std::vector<int64_t> load;
    int64_t best = INT64_MAX;
    if (shares > 1) {
        int64_t top_total = 0;
        const size_t most_pieces = static_cast<size_t>(64) * static_cast<size_t>(shares);
        for (;;) {
            Assign(pieces, t, shares, load);
            const int64_t estimate = top_total + *std::max_element(load.begin(), load.end());
            // Splitting can make the estimate worse before it gets better, so the search goes on
            // and remembers the best. A root of cost 10 over subtrees of 40 and 50 goes from 100
            // to 10 + 50 = 60 on two shares. On a tie the earlier split, with fewer top
            // supernodes, stays.
            if (estimate < best) {
                best = estimate;
                best_pieces = pieces;
                best_top = top;
            }
            if (pieces.empty() || pieces.size() > most_pieces)
                break;
            const auto largest = std::max_element(pieces.begin(), pieces.end(), [&](int32_t a, int32_t b) {
                return t.subtree[a] < t.subtree[b] || (t.subtree[a] == t.subtree[b] && a > b);
            });
            const int32_t root = *largest;
            // A leaf cannot be split, and no share holding it can cost less than it does.
            if (t.children[root].empty())
                break;
            pieces.erase(largest);
            top.push_back(root);
            top_total += top_cost(root);
            for (int32_t c : t.children[root])
                pieces.push_back(c);
        }
    }
    subtree_split_t split;
    split.longest = best == INT64_MAX ? 0 : best;
    pieces = best_pieces;
    split.top = best_top;
    std::sort(pieces.begin(), pieces.end());
    std::sort(split.top.begin(), split.top.end());
    // Sorting may change which equal piece goes where, but the sequence of costs dealt out is the
    // same, so the largest load still matches the estimate.
    const std::vector<int32_t> to = Assign(pieces, t, shares, load);
    split.shares.resize(static_cast<size_t>(shares));
    for (size_t i = 0; i < pieces.size(); ++i)
        Collect(t, pieces[i], split.shares[static_cast<size_t>(to[i])]);
    // Each share in the factor's order as a whole, whatever subtrees it holds: a share then
    // meets its first failure first, and its supernodes follow their children.
    for (std::vector<int32_t>& share : split.shares)
        std::sort(share.begin(), share.end());
    return split;
}
