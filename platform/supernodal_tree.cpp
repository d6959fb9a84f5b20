#include "platform/supernodal_tree.h"

#include <algorithm>

int64_t SupernodeCost(const supernodal_factor_t& f, int64_t s)
{
    const int64_t rows = f.pi[s + 1] - f.pi[s], cols = f.super[s + 1] - f.super[s];
    return rows * cols + rows;
}

supernodal_tree_t SupernodalTree(const supernodal_factor_t& f)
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
        t.subtree[s] += SupernodeCost(f, s);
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
