/*
 * Fills the global level records and a dense Level with the same random system. Build empties the
 * globals through FreeAll, draws column patterns with Pick and passes them in groups to
 * FillRecord, which allocates a record, fills it with random blocks and mirrors them into
 * Level::k. Diagonal blocks come last, because their size is derived from the off-diagonal sums
 * already in the dense matrix. A single seeded generator drives patterns and values, so adding or
 * moving a draw changes what is drawn after it. The global dof view points into the returned
 * Level, which has to outlive its use.
 */
#pragma once

// A refined p level built by hand: k11 and every hierarchic record of p_cycle 1..3 filled
// with random blocks on a random pattern laid out as the level graphs lay it out, plus the
// same matrix as a dense reference. The matrix is made positive definite by diagonal
// dominance, so solvers can be checked against a dense solve.

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "control/base/allocation.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/block_scatter.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "tests/support/dense_reference.h"

namespace synthetic_level {

using dense_reference::Dense;

// Dofs are numbered vertices first, then edges level by level, then faces level by level. A dof
// spans three scalar rows, so k has 3 * total rows and f as many entries.
struct Level {
    int32_t p = 1;        // p_cycle
    int32_t nv = 0;       // vertex rows
    int32_t ne = 0;       // edges (all carry every edge level)
    int32_t nf = 0;       // faces (all carry every face level)
    int32_t face_levels = 0;
    int32_t total = 0;    // dofs of the level
    std::vector<int32_t> edge_dofs, face_dofs;
    Dense k{0, 0};        // the whole matrix
    std::vector<double> f; // the whole right-hand side

    // With p = 2, nv = 6, ne = 8 and nf = 4, edge 3 of level 1 is dof 6 + 8 + 3 = 17, and face 2
    // of level 0 is dof 6 + 16 + 2 = 24.
    int32_t edgeDof(int32_t e, int32_t l) const { return nv + l * ne + e; }
    int32_t faceDof(int32_t f_, int32_t c) const { return nv + p * ne + c * nf + f_; }
};

// Rows of one k12-type group: for every row its columns.
using Rows = std::vector<std::vector<int32_t>>;

// Multiples of 1/64 in [-1, 1] are exact in float and double, so widening a block or summing a few
// of them brings no rounding into the comparison with the dense matrix.
inline float Value(std::mt19937& rng)
{
    return static_cast<float>(std::uniform_int_distribution<int>(-64, 64)(rng)) / 64.0f;
}

// Adds the block at (r, c) and its transpose at (c, r). It is meant for r != c: on the diagonal
// the block and its transpose would both land in the same place.
template <class Block>
inline void AddBlock(Level& L, int32_t r, int32_t c, const Block& b)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            L.k(3 * r + i, 3 * c + j) += b.a[3 * i + j];
            L.k(3 * c + j, 3 * r + i) += b.a[3 * i + j];
        }
}

inline Mat3f RandomBlock(std::mt19937& rng)
{
    Mat3f b;
    for (float& v : b.a)
        v = Value(rng);
    return b;
}

inline Mat3d Widened(const Mat3f& m)
{
    Mat3d d;
    for (int i = 0; i < 9; ++i)
        d.a[i] = m.a[i];
    return d;
}

// Fills a record's groups (level_start, xadj, adjncy, mat) from rows per group whose row
// dofs are given by rowDof(group, local row); blocks also go into the dense matrix.
template <class K, class RowDof>
void FillRecord(Level& L, K& k, const std::vector<Rows>& groups, RowDof rowDof, std::mt19937& rng)
{
    // Sizes are counted over the groups first, since the arrays are allocated once and do not
    // grow.
    int32_t rows = 0, entries = 0;
    for (const Rows& g : groups) {
        rows += static_cast<int32_t>(g.size());
        for (const auto& r : g)
            entries += static_cast<int32_t>(r.size());
    }
    k.group_count = static_cast<int32_t>(groups.size());
    // Eleven slots take at most nine groups: their starts, the end of the last group and the -1
    // after it. The edge-face record of p = 3 has 3 * 3 = 9 groups and uses them up.
    k.level_start = static_cast<int32_t*>(Allocate(sizeof(int32_t) * 11, nullptr));
    k.xadj = static_cast<int32_t*>(Allocate(sizeof(int32_t) * (rows + 1), nullptr));
    // At least one element is requested, so a pattern without entries still gets arrays.
    k.adjncy = static_cast<int32_t*>(Allocate(sizeof(int32_t) * std::max(entries, 1), nullptr));
    k.mat = static_cast<LevelBlock*>(Allocate(sizeof(LevelBlock) * std::max(entries, 1), nullptr));
    int32_t row = 0, e = 0;
    k.xadj[0] = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        k.level_start[g] = row;
        for (size_t i = 0; i < groups[g].size(); ++i) {
            // Columns are already global dofs, but a row is known by its group and its place
            // there, so the caller's rowDof translates it for the dense matrix.
            const int32_t d = rowDof(static_cast<int32_t>(g), static_cast<int32_t>(i));
            for (int32_t c : groups[g][i]) {
                k.adjncy[e] = c;
                k.mat[e] = Widened(RandomBlock(rng));
                // Takes the block back from the record, so the dense matrix receives the value as
                // stored.
                AddBlock(L, d, c, k.mat[e]);
                ++e;
            }
            // Row numbers run on across groups, so xadj is one continuous list and level_start
            // cuts it into groups.
            k.xadj[++row] = e;
        }
    }
    // The end of the last group lets level_start[g + 1] close group g without a special case; the
    // -1 marks that no group follows.
    k.level_start[groups.size()] = row;
    k.level_start[groups.size() + 1] = -1;
}

// Up to `count` distinct columns drawn from `candidates` (kept when the filter holds), sorted.
template <class Filter>
std::vector<int32_t> Pick(const std::vector<int32_t>& candidates, int count, std::mt19937& rng, Filter keep)
{
    // Draws are limited to 4 * count, so a filter that rejects much, or everything, ends the loop
    // with fewer columns instead of hanging. The set removes duplicates and gives the order. The
    // candidates must not be empty, because the draw's upper bound is size() - 1.
    std::set<int32_t> out;
    for (int t = 0; t < 4 * count && static_cast<int>(out.size()) < count; ++t) {
        const int32_t c = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)];
        if (keep(c))
            out.insert(c);
    }
    return std::vector<int32_t>(out.begin(), out.end());
}

inline std::vector<int32_t> Range(int32_t first, int32_t count)
{
    std::vector<int32_t> r(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        r[i] = first + i;
    return r;
}

// Returns the globals to an empty state, so Build can be called repeatedly and a test can clean up
// after itself. The dof view is cleared too, because it refers to vectors owned by a Level.
inline void FreeAll()
{
    for (k12_matrix_t* k : {&k12, &k12_faces, &k22_edge_levels, &k22_edge_faces, &k22_face_levels}) {
        FreeK12Matrix(k);
        k->reset();
    }
    for (k22_matrix_t* k : {&k22, &k22_faces}) {
        FreeK22Matrix(k);
        k->reset();
    }
    k11.freeArrays();
    k11.half = 0;
    hierarchic_dofs = hierarchic_dofs_view_t{};
}

// Builds the level into the globals (k11, the records, hierarchic_dofs, p_cycle, counts).
inline Level Build(int32_t p, int32_t nv, int32_t ne, int32_t nf, unsigned seed)
{
    FreeAll();
    std::mt19937 rng(seed);
    Level L;
    L.p = p;
    L.nv = nv;
    L.ne = ne;
    // Faces first appear at p = 2 with one level and have three at p = 3. At p = 1 the requested
    // nf is ignored, so Build(1, 6, 8, 0, seed) has 6 + 8 = 14 dofs and a 42 x 42 matrix.
    L.nf = p >= 2 ? nf : 0;
    L.face_levels = p == 2 ? 1 : (p == 3 ? 3 : 0);
    L.total = nv + p * ne + L.face_levels * L.nf;
    L.k = Dense(3 * L.total, 3 * L.total);
    p_cycle = p;
    p_stage = -1;
    n_vertex_nodes = nv;
    n_vertex_rows = nv;
    n_edges = ne;
    n_faces = L.nf;
    n_entities = nv + ne;
    n_active_edges = 0;
    n_unknown_nodes = L.total;
    new_edge_dofs = p * ne;
    first_new_dof = p == 1 ? nv : L.edgeDof(0, p - 1);

    // The tables are grouped by entity while the dof numbers are grouped by level. With p = 2, nv
    // = 6 and ne = 8, edge 1 fills slots 2 and 3 with dofs 7 and 15.
    L.edge_dofs.resize(static_cast<size_t>(ne) * p);
    for (int32_t e = 0; e < ne; ++e)
        for (int32_t l = 0; l < p; ++l)
            L.edge_dofs[e * p + l] = L.edgeDof(e, l);
    L.face_dofs.resize(static_cast<size_t>(L.nf) * L.face_levels);
    for (int32_t f = 0; f < L.nf; ++f)
        for (int32_t c = 0; c < L.face_levels; ++c)
            L.face_dofs[f * L.face_levels + c] = L.faceDof(f, c);
    // These pointers stay valid when L is returned, since moving a vector keeps its buffer. They
    // dangle once the caller's Level is destroyed.
    hierarchic_dofs.edge_dofs = L.edge_dofs.data();
    hierarchic_dofs.edge_levels = p;
    hierarchic_dofs.face_dofs = L.face_dofs.empty() ? nullptr : L.face_dofs.data();
    hierarchic_dofs.face_levels = L.face_levels;
    hierarchic_dofs.first_face_dof = L.nf > 0 ? L.faceDof(0, 0) : 0;

    // k11: half storage, random upper pattern.
    {
        // Keeping c > i stores a coupled pair once, in the row of its smaller vertex. The last row
        // is therefore empty.
        std::vector<std::vector<int32_t>> rows(nv);
        for (int32_t i = 0; i < nv; ++i)
            rows[i] = Pick(Range(0, nv), 3, rng, [i](int32_t c) { return c > i; });
        // The counts must be set before AllocGraph, which takes the array sizes from the graph.
        k11.n = nv;
        k11.n_adj = 0;
        for (auto& r : rows)
            k11.n_adj += static_cast<int32_t>(r.size());
        AllocGraph(&k11);
        k11.half = 1;
        int32_t e = 0;
        k11.xadj[0] = 0;
        for (int32_t i = 0; i < nv; ++i) {
            for (int32_t c : rows[i]) {
                k11.adjncy[e] = c;
                const Mat3f b = RandomBlock(rng);
                for (int j = 0; j < 9; ++j)
                    k11.offdiag[e].a[j] = b.a[j];
                AddBlock(L, i, c, b);
                ++e;
            }
            k11.xadj[i + 1] = e;
        }
    }
    const std::vector<int32_t> edges = Range(0, ne), faces = Range(0, L.nf);
    // Makes a generator of row columns: it draws distinct edges or faces, turns them into dofs of
    // the given level and then applies keep to the dof. As keep comes after the draw, a row may
    // get fewer than count columns.
    auto levelDofs = [&](bool face, int32_t level, auto keep) {
        return [&, face, level, keep](int count) {
            std::vector<int32_t> cols;
            for (int32_t c : Pick(face ? faces : edges, count, rng, [](int32_t) { return true; }))
                if (keep(face ? L.faceDof(c, level) : L.edgeDof(c, level)))
                    cols.push_back(face ? L.faceDof(c, level) : L.edgeDof(c, level));
            std::sort(cols.begin(), cols.end());
            return cols;
        };
    };
    auto all = [](int32_t) { return true; };

    std::vector<Rows> g12(p);
    for (int32_t l = 0; l < p; ++l)
        for (int32_t i = 0; i < nv; ++i)
            g12[l].push_back(levelDofs(false, l, all)(3));
    FillRecord(L, k12, g12, [](int32_t, int32_t i) { return i; }, rng);

    // Group l couples edge dofs of level l among themselves; c > v keeps the strict upper part, as
    // the diagonal blocks are stored apart.
    std::vector<Rows> g22(p);
    for (int32_t l = 0; l < p; ++l)
        for (int32_t e = 0; e < ne; ++e) {
            const int32_t v = L.edgeDof(e, l);
            g22[l].push_back(levelDofs(false, l, [v](int32_t c) { return c > v; })(3));
        }
    FillRecord(L, k22, g22, [&](int32_t g, int32_t i) { return L.edgeDof(i, g); }, rng);
    // Group and row order follow the dof numbering, so row r of k22 is dof nv + r and shares its
    // index with the diagonal block.
    k22.n = k22.level_start[p];
    k22.n_adj = k22.xadj[k22.n];
    k22.diag_count = p * ne;

    // Row level and column level of each group that couples two different levels. The row level is
    // the lower one, so the blocks stay in the upper triangle. p = 2 needs the first pair, p = 3
    // all three.
    const int32_t pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    if (p >= 2) {
        std::vector<Rows> gel;
        for (int32_t q = 0; q < (p == 2 ? 1 : 3); ++q) {
            gel.emplace_back();
            for (int32_t e = 0; e < ne; ++e)
                gel.back().push_back(levelDofs(false, pairs[q][1], all)(2));
        }
        FillRecord(L, k22_edge_levels, gel, [&](int32_t g, int32_t i) { return L.edgeDof(i, pairs[g][0]); }, rng);

        std::vector<Rows> g12f(L.face_levels);
        for (int32_t c = 0; c < L.face_levels; ++c)
            for (int32_t i = 0; i < nv; ++i)
                g12f[c].push_back(levelDofs(true, c, all)(2));
        FillRecord(L, k12_faces, g12f, [](int32_t, int32_t i) { return i; }, rng);

        std::vector<Rows> gf(L.face_levels);
        for (int32_t c = 0; c < L.face_levels; ++c)
            for (int32_t f = 0; f < L.nf; ++f) {
                const int32_t v = L.faceDof(f, c);
                gf[c].push_back(levelDofs(true, c, [v](int32_t col) { return col > v; })(2));
            }
        FillRecord(L, k22_faces, gf, [&](int32_t g, int32_t i) { return L.faceDof(i, g); }, rng);
        k22_faces.n = k22_faces.level_start[L.face_levels];
        k22_faces.n_adj = k22_faces.xadj[k22_faces.n];
        k22_faces.diag_count = L.face_levels * L.nf;

        // Group c * p + j couples edge level j with face level c, hence g % p in the row mapping.
        // For p = 3, group 7 is face level 2 with edge level 1.
        std::vector<Rows> gef(static_cast<size_t>(L.face_levels) * p);
        for (int32_t c = 0; c < L.face_levels; ++c)
            for (int32_t j = 0; j < p; ++j)
                for (int32_t e = 0; e < ne; ++e)
                    gef[c * p + j].push_back(levelDofs(true, c, all)(2));
        FillRecord(L, k22_edge_faces, gef, [&](int32_t g, int32_t i) { return L.edgeDof(i, g % p); }, rng);
    }
    if (p == 3) {
        std::vector<Rows> gfl(3);
        for (int32_t q = 0; q < 3; ++q)
            for (int32_t f = 0; f < L.nf; ++f)
                gfl[q].push_back(levelDofs(true, pairs[q][1], all)(2));
        FillRecord(L, k22_face_levels, gfl, [&](int32_t g, int32_t i) { return L.faceDof(i, pairs[g][0]); }, rng);
    }

    // Diagonal blocks: a small coupling inside the block and a dominant diagonal.
    const int32_t n = 3 * L.total;
    // Sums the absolute values of the scalar row outside its own 3 x 3 block and adds 2. The
    // couplings inside the block add up to at most 0.25 + 0.5 = 0.75 per row, so the row stays
    // strictly dominant. All off-diagonal blocks must be in L.k by now.
    auto diagonal = [&](int32_t d, int axis) {
        double s = 1.0;
        for (int32_t j = 0; j < n; ++j)
            if (j / 3 != d)
                s += std::fabs(L.k(3 * d + axis, j));
        return s + 1.0;
    };
    // Rounding up to a whole number keeps the dominance and avoids a different rounding in float
    // and double. The dense block is assigned, not added, from the stored values.
    auto setDiag = [&](int32_t d, auto& block) {
        block.xy = 0.25f;
        block.xz = -0.125f;
        block.yz = 0.5f;
        block.xx = static_cast<float>(std::ceil(diagonal(d, 0)));
        block.yy = static_cast<float>(std::ceil(diagonal(d, 1)));
        block.zz = static_cast<float>(std::ceil(diagonal(d, 2)));
        const double v[3][3] = {{block.xx, block.xy, block.xz}, {block.xy, block.yy, block.yz}, {block.xz, block.yz, block.zz}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                L.k(3 * d + i, 3 * d + j) = v[i][j];
    };
    for (int32_t i = 0; i < nv; ++i)
        setDiag(i, k11.diag[i]);
    k22.diag = static_cast<LevelDiagBlock*>(Allocate(sizeof(LevelDiagBlock) * std::max(k22.diag_count, 1), nullptr));
    k22.rhs = static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * std::max(k22.diag_count, 1), nullptr));
    // Diagonal blocks and right-hand sides follow the dof numbering: vertices, then k22 from nv
    // on, then k22_faces from nv + k22.diag_count on.
    for (int32_t i = 0; i < k22.diag_count; ++i)
        setDiag(nv + i, k22.diag[i]);
    if (p >= 2) {
        k22_faces.diag = static_cast<LevelDiagBlock*>(Allocate(sizeof(LevelDiagBlock) * std::max(k22_faces.diag_count, 1), nullptr));
        k22_faces.rhs = static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * std::max(k22_faces.diag_count, 1), nullptr));
        for (int32_t i = 0; i < k22_faces.diag_count; ++i)
            setDiag(nv + k22.diag_count + i, k22_faces.diag[i]);
    }

    L.f.assign(static_cast<size_t>(n), 0.0);
    auto rhs = [&](int32_t d, Vec3d& v) {
        v = Vec3d{Value(rng), Value(rng), Value(rng)};
        L.f[3 * d] = v.x;
        L.f[3 * d + 1] = v.y;
        L.f[3 * d + 2] = v.z;
    };
    for (int32_t i = 0; i < nv; ++i)
        rhs(i, k11.rhs[i]);
    for (int32_t i = 0; i < k22.diag_count; ++i)
        rhs(nv + i, k22.rhs[i]);
    // The face right-hand side exists from p = 2 on, so the loop condition tests p before touching
    // it.
    for (int32_t i = 0; p >= 2 && i < k22_faces.diag_count; ++i)
        rhs(nv + k22.diag_count + i, k22_faces.rhs[i]);
    return L;
}

} // namespace synthetic_level
