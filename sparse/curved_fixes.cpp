/*
 * Imposes translation fixes on curved edges with non-Cartesian fix directions, where the edge's
 * unknown is tied to those of its two end vertices. ProcessCurvedDirichlet detects such edges
 * while curved_fix_count is -1 and otherwise restores the stored list; in cycle 1
 * TransformCurvedFixes replaces K by C^T K C + s M^T M and adjusts the right-hand side to match. M
 * holds the projectors and edge-vertex couplings, and C = I - M. The count persists between calls,
 * while the items are dropped from memory after use. VertexFixRow, CurvedEdgeFixRow and
 * CurvedFixCouplings compute the same blocks without the assembled matrix.
 */
#include "sparse/curved_fixes.h"

#include <vector>

#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "elements/block_ops.h"
#include "elements/entity_geometry.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/block_sparse_k.h"
#include "sparse/coord_systems.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "sparse/level_load_range.h"
#include "sparse/hierarchic_fixes.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/topology_storage.h"
#include "sparse/level_block_products.h"
#include "sparse/whole_matrix_product.h"

CurvedFixList curved_fixes;
// -1 means detection has not run; 0 is a finished search without a hit, so it is not repeated.
int32_t curved_fix_count = -1;

namespace {

constexpr Mat3d IDENTITY{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

Mat3d Full(const SymMat3d& s) { return Mat3d{{s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz}}; }

template <class S>
Mat3d FullOf(const S& s)
{
    return Full(SymMat3d{s.xx, s.yy, s.zz, s.xy, s.xz, s.yz});
}

Mat3d Scaled(const Mat3d& a, double s)
{
    Mat3d r;
    for (int i = 0; i < 9; ++i)
        r.a[i] = s * a.a[i];
    return r;
}

Mat3d IdentityMinus(const Mat3d& a)
{
    Mat3d r = Scaled(a, -1.0);
    for (int i = 0; i < 3; ++i)
        r.a[4 * i] += 1.0;
    return r;
}

Mat3d Transposed(const Mat3d& block) { return *TransposeMat3dTmp(&block); }

// The system type of a fix, checked against the table: an index beyond it is fatal 9.
int32_t FixSystemType(const node_fix_t& fix)
{
    const int32_t system = NodeFixSystem(fix.flags);
    // System 0 counts as Cartesian without a look at the table.
    if (system == 0)
        return CS_CARTESIAN;
    if (system >= static_cast<int32_t>(coord_systems.size()))
        FatalError(FATAL_UNDEFINED_COORD_SYSTEM, "Coordinate system %d is referenced but not defined", system);
    return coord_systems[static_cast<size_t>(system)].type;
}

void DetectCurvedFixes()
{
    if (n_edges > 0 && !edge_nodes)
        InternalError("Edge table is not in memory for the curved fixes");
    curved_fix_count = 0;
    curved_fixes.items.assign(static_cast<size_t>(n_edges), curved_fix_t{});
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t entity = n_vertex_nodes + e;
        const node_fix_t& fix = node_fixes[entity];
        if (EdgeLevelDof(e, 0) < 0 || NodeFixMask(fix.flags) == 0)
            continue;
        const int32_t type = FixSystemType(fix);
        if (type == CS_NONE)
            FatalError(FATAL_INTERNAL, "Unknown coordinate system type");
        // Cartesian directions do not change from point to point, so even a curved edge is left
        // out of the list.
        if (type == CS_CARTESIAN)
            continue;
        bool curved = false;
        EdgeCoefficient(PointOf(edge_nodes[e][0]), PointOf(edge_nodes[e][1]), PointOf(entity), &curved);
        if (!curved)
            continue;
        curved_fixes.items[static_cast<size_t>(e)].curved = 1;
        ++curved_fix_count;
        if (info_flags & INFO_CURVED_FIXES)
            Message("Curved fix: edge %d  mask = %d  coord system type = %d\n", e,
                    static_cast<int32_t>(NodeFixMask(fix.flags)), type);
    }
    Message("Found %d curved fixes\n", curved_fix_count);
    curved_fixes.store();
}

// The prescribed translation of an entity in global axes, zero in its free directions.
Vec3d PrescribedTranslation(int32_t entity)
{
    const node_fix_t& fix = node_fixes[entity];
    const uint32_t fixed = NodeFixMask(fix.flags) & FIX_TRANSLATIONS;
    const Vec6f& v = node_fix_values[entity];
    // Mask bits 1, 2 and 4 stand for tx, ty and tz: mask 5 with values (2, 5, 3) gives (2, 0, 3)
    // in the fix's frame, before the rotation to global axes.
    const Vec3d t{fixed & 1u ? v.tx : 0.0, fixed & 2u ? v.ty : 0.0, fixed & 4u ? v.tz : 0.0};
    const Vec3d x = PointOf(entity);
    return *MulMat3dTVec3dTmp(NodeRotation(&fix, &x), &t);
}

// f(column, block) over row `row` of C = I - M; a row absent from M is the identity row.
template <class F>
void ForEachCEntry(const CurvedFixMatrix& fix_matrix, int32_t row, F f)
{
    // A row that is present must hold its diagonal block, because the identity enters through that
    // entry alone; TransformCurvedFixes stores one in each row it creates.
    const auto it = fix_matrix.find(row);
    if (it == fix_matrix.end()) {
        f(row, IDENTITY);
        return;
    }
    for (const auto& [c, b] : it->second)
        f(c, c == row ? IdentityMinus(b) : Scaled(b, -1.0));
}

// C^T K C of one stored half block K_ab: both of its triangles, each pair of dofs once.
void AddCtKCBlock(BlockSparseK& after, const CurvedFixMatrix& fix_matrix, int32_t a, int32_t b, const Mat3d& k)
{
    // K_ab contributes C_ai^T K_ab C_bj to block (i, j), and for a != b its mirror K_ba
    // contributes the transpose to (j, i). The tests keep the half with column >= row. If a != b
    // but i == j, both are added and the diagonal block receives t + t^T; if a == b, the loops
    // meet (i, j) and (j, i) on their own, so no transpose is needed.
    ForEachCEntry(fix_matrix, a, [&](int32_t i, const Mat3d& cai) {
        ForEachCEntry(fix_matrix, b, [&](int32_t j, const Mat3d& cbj) {
            Mat3d kc, t;
            MulMat3d(&kc, &k, &cbj);
            MulMat3dTMat3dOut(&cai, &kc, &t);
            if (j >= i)
                after.addAsg(i, j, t);
            if (a != b && i >= j)
                after.addAsg(j, i, Transposed(t));
        });
    });
}

void AddCtKCVertex(BlockSparseK& after, const CurvedFixMatrix& fix_matrix)
{
    for (int32_t i = 0; i < k11.n; ++i) {
        AddCtKCBlock(after, fix_matrix, i, i, Full(k11.diag[i]));
        for (int32_t k = k11.xadj[i]; k < k11.xadj[i + 1]; ++k)
            AddCtKCBlock(after, fix_matrix, i, k11.adjncy[k], k11.offdiag[k]);
    }
}

void AddCtKCK12(BlockSparseK& after, const CurvedFixMatrix& fix_matrix)
{
    // The rows of the first group; without level starts or groups there is nothing to add.
    const int32_t rows = k12.level_start && k12.group_count > 0 ? k12.level_start[1] : 0;
    for (int32_t a = 0; a < rows; ++a)
        for (int32_t k = k12.xadj[a]; k < k12.xadj[a + 1]; ++k)
            AddCtKCBlock(after, fix_matrix, a, k12.adjncy[k], k12.mat[k]);
}

void AddCtKCK22(BlockSparseK& after, const CurvedFixMatrix& fix_matrix)
{
    for (int32_t r = 0; r < k22.n; ++r) {
        const int32_t d = LevelRecordRowDof(LR_K22, r);
        if (d < 0)
            continue;
        // d is a dof of the whole numbering, in which the edges follow the k11.n vertex rows,
        // hence the offset into diag.
        AddCtKCBlock(after, fix_matrix, d, d, FullOf(k22.diag[d - k11.n]));
        for (int32_t k = k22.xadj[r]; k < k22.xadj[r + 1]; ++k)
            AddCtKCBlock(after, fix_matrix, d, k22.adjncy[k], k22.mat[k]);
    }
}

void Subtract(std::vector<Vec3d>& r, const std::vector<Vec3d>& q, double s)
{
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = r[i] - Scaled(q[i], s);
}

void TransformCurvedFixes(double s)
{
    Message("Processing of curved Dirichlet:");
    const double start = GetTime(1);
    const int32_t n = k11.n, total = WholeSystemSize();

    // The projectors of the curved edges and of the vertices that end them.
    std::vector<SymMat3d> vertex(static_cast<size_t>(n_vertex_nodes));
    // Curved edges can share a vertex; the flag has its projector computed once.
    std::vector<uint8_t> has_vertex(static_cast<size_t>(n_vertex_nodes), 0);
    for (int32_t e = 0; e < n_edges; ++e) {
        curved_fix_t& rec = curved_fixes.items[static_cast<size_t>(e)];
        if (!rec.curved)
            continue;
        SymMat3d q;
        FixProjector(&q, n_vertex_nodes + e);
        const double packed[6] = {q.xx, q.yy, q.zz, q.xy, q.xz, q.yz};
        std::copy(packed, packed + 6, rec.projector);
        for (int32_t v : edge_nodes[e])
            if (!has_vertex[static_cast<size_t>(v)]) {
                FixProjector(&vertex[static_cast<size_t>(v)], v);
                has_vertex[static_cast<size_t>(v)] = 1;
            }
    }
    CurvedFixMatrix fix_matrix;
    std::vector<Vec3d> x0(static_cast<size_t>(total), Vec3d{0.0, 0.0, 0.0});
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        if (has_vertex[static_cast<size_t>(v)]) {
            const int32_t r = EntityToDofNode(v, false);
            fix_matrix[r][r] = Full(vertex[static_cast<size_t>(v)]);
            x0[static_cast<size_t>(r)] = PrescribedTranslation(v);
        }
    for (int32_t e = 0; e < n_edges; ++e) {
        const curved_fix_t& rec = curved_fixes.items[static_cast<size_t>(e)];
        if (!rec.curved)
            continue;
        const int32_t re = EdgeLevelDof(e, 0);
        const Mat3d q = Full(SymMat3d{rec.projector[0], rec.projector[1], rec.projector[2], rec.projector[3],
                                      rec.projector[4], rec.projector[5]});
        // An edge row of M has its projector on the diagonal and a coupling to each end vertex.
        // The vertex projectors it needs were all filled by the first loop over the edges.
        fix_matrix[re][re] = q;
        for (int32_t v : edge_nodes[e])
            fix_matrix[re][EntityToDofNode(v, false)] = CurvedEdgeCoupling(q, vertex[static_cast<size_t>(v)]);
        x0[static_cast<size_t>(re)] = PrescribedTranslation(n_vertex_nodes + e);
    }
    curved_fixes.store();

    // f' = C^T (f - K x0) + s M^T x0, with C^T = I - M^T.
    Vec3d* f = nullptr;
    GetRHS2(&f, total);
    std::vector<Vec3d> r(f, f + total), q(static_cast<size_t>(total));
    FreeArray(f);
    // K x0 needs the stiffness as it was before the transformation, so this product comes ahead of
    // setK.
    MatrixVectorMulRM(q.data(), x0.data());
    InvalidateTransposedBlocks();
    // For a single fixed direction with K = 3, f = 5, x0 = 2 and s = 100: r = 5 - 6 = -1, then
    // subtracting M^T r = -1 takes it to 0, and s x0 makes it 200. K' is 0 + 100, so the solution
    // is 200 / 100 = 2, the prescribed value.
    Subtract(r, q, 1.0);
    fix_matrix.multiplyTransposed(q.data(), r.data(), total);
    Subtract(r, q, 1.0);
    fix_matrix.multiplyTransposed(q.data(), x0.data(), total);
    Subtract(r, q, -s);
    for (int32_t i = 0; i < total; ++i)
        (i < n ? k11.rhs[i] : k22.rhs[i - n]) = r[static_cast<size_t>(i)];

    // K' = C^T K C + s M^T M.
    BlockSparseK after(k11, k12, k22);
    // The sums go into a separate matrix, because k11, k12 and k22 are still read while it grows;
    // setK installs the result.
    AddCtKCVertex(after, fix_matrix);
    AddCtKCK12(after, fix_matrix);
    AddCtKCK22(after, fix_matrix);
    // M^T M is symmetric, so right starts at left: the three blocks of an edge row give six
    // products instead of nine.
    for (const auto& [row, entries] : fix_matrix)
        for (auto left = entries.begin(); left != entries.end(); ++left)
            for (auto right = left; right != entries.end(); ++right) {
                Mat3d mm;
                MulMat3dTMat3dOut(&left->second, &right->second, &mm);
                after.addAsg(left->first, right->first, Scaled(mm, s));
            }
    after.setK();
    Message(" %.1fs\n", GetTime(1) - start);
}

} // namespace

Mat3d CurvedEdgeCoupling(const Mat3d& edge_projector, const SymMat3d& vertex_projector)
{
    // Directions fixed at the vertex are taken out, since the vertex's own row prescribes them; a
    // fully fixed vertex gives a zero coupling.
    const Mat3d free_v = IdentityMinus(Full(vertex_projector));
    Mat3d coupling;
    MulMat3d(&coupling, &edge_projector, &free_v);
    return Scaled(coupling, 0.5 / edge_mode_mid);
}

fix_row_t VertexFixRow(int32_t vertex)
{
    SymMat3d q;
    FixProjector(&q, vertex);
    return fix_row_t{IdentityMinus(Full(q)), {Mat3d{}, Mat3d{}}, PrescribedTranslation(vertex)};
}

fix_row_t CurvedEdgeFixRow(int32_t edge)
{
    const int32_t entity = n_vertex_nodes + edge;
    SymMat3d q, qv;
    FixProjector(&q, entity);
    fix_row_t row{IdentityMinus(Full(q)), {Mat3d{}, Mat3d{}}, PrescribedTranslation(entity)};
    for (int k = 0; k < 2; ++k) {
        FixProjector(&qv, edge_nodes[edge][k]);
        // The sign is negative because this is a row of C = I - M, while CurvedEdgeCoupling
        // returns the block of M.
        row.ends[k] = Scaled(CurvedEdgeCoupling(Full(q), qv), -1.0);
    }
    return row;
}

// Returns the couplings with the sign they have in M, and an empty list outside cycle 1 or without
// curved fixes. The projectors are computed anew instead of taken from the stored items, and the
// list is released at the end.
std::vector<curved_coupling_t> CurvedFixCouplings()
{
    std::vector<curved_coupling_t> couplings;
    if (p_cycle != 1 || curved_fix_count <= 0)
        return couplings;
    curved_fixes.restore();
    for (int32_t e = 0; e < static_cast<int32_t>(curved_fixes.items.size()) && e < n_edges; ++e) {
        if (!curved_fixes.items[static_cast<size_t>(e)].curved)
            continue;
        SymMat3d q, qv;
        FixProjector(&q, n_vertex_nodes + e);
        for (int32_t v : edge_nodes[e]) {
            FixProjector(&qv, v);
            couplings.push_back(curved_coupling_t{EdgeLevelDof(e, 0), EntityToDofNode(v, false),
                                                  CurvedEdgeCoupling(Full(q), qv)});
        }
    }
    std::vector<curved_fix_t>().swap(curved_fixes.items);
    return couplings;
}

// A vertex entity gives a negative e, and a list without items matches nothing, so the list has to
// be in memory for a meaningful answer.
bool IsCurvedFixEdge(int32_t entity, const CurvedFixList& list)
{
    const int32_t e = entity - n_vertex_nodes;
    return e >= 0 && e < static_cast<int32_t>(list.items.size()) && list.items[static_cast<size_t>(e)].curved != 0;
}

// Row r of M adds b^T x[r] to y[c]. y is cleared first, so it must not overlap x, and row and
// column numbers must lie below n.
void CurvedFixMatrix::multiplyTransposed(Vec3d* y, const Vec3d* x, int32_t n) const
{
    for (int32_t i = 0; i < n; ++i)
        y[i] = Vec3d{0.0, 0.0, 0.0};
    for (const auto& [r, row] : *this)
        for (const auto& [c, b] : row) {
            const Vec3d t = *MulMat3dTVec3dTmp(&b, &x[r]);
            y[c] = Vec3d{y[c].x + t.x, y[c].y + t.y, y[c].z + t.z};
        }
}

void ProcessCurvedDirichlet()
{
    if (!node_fixes || p_stage != -1 || p_cycle < 1)
        return;
    const double s = DirichletPenalty();
    if (curved_fix_count < 0)
        DetectCurvedFixes();
    else
        curved_fixes.restore();
    // The list is in memory during this call and the transformation, whether just detected or
    // restored, and is dropped after both.
    ApplyHierarchicDirichlet();
    if (curved_fix_count > 0 && p_cycle == 1)
        TransformCurvedFixes(s);
    std::vector<curved_fix_t>().swap(curved_fixes.items);
}

void FixCurvedEdgeCouplings()
{
    // Works on the items currently in memory and releases them at the end, so they have to be
    // loaded before the call.
    for (int32_t e = 0; e < static_cast<int32_t>(curved_fixes.items.size()); ++e) {
        if (!curved_fixes.items[static_cast<size_t>(e)].curved)
            continue;
        for (LevelRecord record : {LR_K22_EDGE_LEVELS, LR_K22_EDGE_FACES}) {
            if (!LevelRecordInUse(record))
                continue;
            const level_record_view_t k = LevelRecordView(record);
            if (!k.level_start || !k.xadj || k.groups <= 0 || k.groups > 10)
                continue;
            for (int32_t g = 0; g < k.groups; ++g) {
                // Inside a group the row offset is the edge number. With level starts 0, 50, 90,
                // edge 7 has rows 7 and 57, while edge 45 has row 45 and none in the second group,
                // as 95 is past 90.
                const int32_t row = k.level_start[g] + e;
                if (row >= k.level_start[g + 1])
                    continue;
                for (int32_t at = k.xadj[row]; at < k.xadj[row + 1]; ++at) {
                    const int32_t d = k.adjncy[at];
                    if (d < 0 || d >= n_unknown_nodes)
                        InternalError("Dof %d of a curved edge's row lies outside the level", d);
                    // A dof coupled to the curved edge gets its three translations fixed at zero;
                    // its coordinate system number is kept.
                    node_fixes[d].flags = NodeFixFlags(NodeFixSystem(node_fixes[d].flags), FIX_TRANSLATIONS);
                    node_fix_values[d] = Vec6f{0, 0, 0, 0, 0, 0};
                }
            }
        }
    }
    std::vector<curved_fix_t>().swap(curved_fixes.items);
}

void ApplyLevelFixes()
{
    // The node fixes hold one entry per dof node here. The fixes only read the model arrays:
    // they go back to the work file unwritten.
    const Resident<const parked_model_arrays_t> model(level_staging.model_arrays);
    // Both guards stay in scope to the end, so the topology and the dof map remain available to
    // the three calls below.
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    const Resident<dof_map_t> map(dof_map);
    MarkCurvedFixDofs();
    ProcessCurvedDirichlet();
    RequireFixedLoadsFitFloat();
}
