#include "sparse/hierarchic_fixes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/block_ops.h"
#include "elements/block_scatter.h"
#include "sparse/coord_systems.h"
#include "sparse/curved_fixes.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level_block_products.h"

namespace {

constexpr uint32_t FULLY_FIXED = FIX_TRANSLATIONS << NODE_FIX_MASK_SHIFT;

// The fix of one dof node: fixed and free directions, the prescribed values in global axes
// and the projector onto the free directions. A dof node without a fix has every direction
// free and the identity as projector.
struct dof_fix_t {
    uint32_t fixed = 0;
    uint32_t free = FIX_TRANSLATIONS;
    Vec3d u{0.0, 0.0, 0.0};
    SymMat3d p{1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
};

Vec3d Point(int32_t entity)
{
    const Vec3f& v = node_xyz[entity];
    return Vec3d{v.x, v.y, v.z};
}

// Where the frame of a hierarchic dof is evaluated: the edge's own point at the first
// refined level, else the mean of the edge's ends or of the face's corners.
Vec3d DofPoint(int32_t dof)
{
    const int32_t i = dof - k11.n;
    if (!hierarchic_dofs.dof_entity || i < 0 || i >= hierarchic_dofs.dof_entity_count)
        return Vec3d{0.0, 0.0, 0.0};
    const int32_t entity = hierarchic_dofs.dof_entity[i];
    const bool face = hierarchic_dofs.first_face_dof != 0 && dof >= hierarchic_dofs.first_face_dof;
    if (face) {
        Vec3d centroid{0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            const Vec3d c = Point(face_nodes[entity][k]);
            centroid = Vec3d{centroid.x + c.x / 3, centroid.y + c.y / 3, centroid.z + c.z / 3};
        }
        return centroid;
    }
    if (p_cycle == 1 && n_edges > 0)
        return Point(n_vertex_nodes + entity);
    const Vec3d a = Point(edge_nodes[entity][0]), b = Point(edge_nodes[entity][1]);
    return Vec3d{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}

// The edge whose p2 mode is the hierarchic dof, -1 for any other dof.
int32_t P2ModeEdge(int32_t dof)
{
    const int32_t i = dof - k11.n;
    if (!hierarchic_dofs.dof_entity || i < 0 || i >= hierarchic_dofs.dof_entity_count ||
        (hierarchic_dofs.first_face_dof != 0 && dof >= hierarchic_dofs.first_face_dof))
        return -1;
    const int32_t edge = hierarchic_dofs.dof_entity[i];
    return EdgeLevelDof(edge, 0) == dof ? edge : -1;
}

// The p2 mode of a curved edge: its fix is imposed by the curved-fix transformation.
bool IsCurvedP2Dof(int32_t dof)
{
    const int32_t edge = P2ModeEdge(dof);
    return edge >= 0 && IsCurvedFixEdge(n_vertex_nodes + edge, curved_fixes);
}

// Where the fix of a dof is kept: a vertex row and a p2 mode at their entity (a mixed model
// numbers its rows apart from its entities: the shells' rotation rows come in between), the
// modes of higher levels at their own dof. shift selects the rotations of a rotation row.
struct fix_slot_t {
    int32_t index;
    int shift;
};

fix_slot_t FixSlot(int32_t dof)
{
    if (dof < k11.n) {
        const dof_node_owner_t owner = DofNodeToEntity(dof);
        return {owner.entity, owner.rotational ? 3 : 0};
    }
    const int32_t edge = P2ModeEdge(dof);
    return {edge >= 0 ? n_vertex_nodes + edge : dof, 0};
}

// The fixed translation directions of a dof, kept at `slot`: none for the p2 mode of a
// curved edge, whose fix the curved-fix transformation imposes.
uint32_t FixedDirections(int32_t dof, fix_slot_t& slot)
{
    if (!node_fixes || IsCurvedP2Dof(dof))
        return 0;
    slot = FixSlot(dof);
    return (NodeFixMask(node_fixes[slot.index].flags) >> slot.shift) & FIX_TRANSLATIONS;
}

dof_fix_t FixOf(int32_t dof)
{
    dof_fix_t f;
    fix_slot_t slot{};
    f.fixed = FixedDirections(dof, slot);
    if (f.fixed == 0)
        return f;
    const node_fix_t& fix = node_fixes[slot.index];
    f.free = ~f.fixed & FIX_TRANSLATIONS;
    const bool vertex = dof < k11.n;
    const Vec3d x = vertex ? Point(slot.index) : DofPoint(dof);
    const Mat3d r = *NodeRotation(&fix, &x);
    const Vec6f& v = node_fix_values[slot.index];
    const Vec3d t = slot.shift != 0 ? Vec3d{v.rx, v.ry, v.rz} : Vec3d{v.tx, v.ty, v.tz};
    f.u = NodeFixSystem(fix.flags) != 0 ? *MulMat3dTVec3dTmp(&r, &t) : t;
    f.p = DirectionProjector(r, f.free);
    return f;
}

// The fixes of the dofs below `end`, each fixed one worked out once: a dof's fix is asked for
// by every block it is in. Which dofs are fixed is found on the team.
class DofFixTable {
public:
    explicit DofFixTable(int32_t end) : _end(std::max(end, 0)), _index(static_cast<size_t>(_end), -1)
    {
        int32_t* index = _index.data();
        const int32_t n = _end;
#pragma omp parallel for num_threads(LoopThreads(n)) schedule(static)
        for (int32_t d = 0; d < n; ++d) {
            fix_slot_t slot{};
            index[d] = FixedDirections(d, slot) != 0 ? 0 : -1;
        }
        // Serial: a fix is worked out through shared scratch results.
        for (int32_t d = 0; d < n; ++d)
            if (index[d] >= 0) {
                index[d] = static_cast<int32_t>(_fixes.size());
                _fixes.push_back(FixOf(d));
            }
    }
    // A dof beyond the table may be fixed; its fix is worked out when asked for.
    bool mayBeFixed(int32_t d) const { return d < 0 || d >= _end || _index[static_cast<size_t>(d)] >= 0; }
    dof_fix_t of(int32_t d) const
    {
        if (d < 0 || d >= _end)
            return FixOf(d);
        const int32_t at = _index[static_cast<size_t>(d)];
        return at >= 0 ? _fixes[static_cast<size_t>(at)] : dof_fix_t{};
    }

private:
    int32_t _end;
    std::vector<int32_t> _index;
    std::vector<dof_fix_t> _fixes;
};

Vec3d MulSym(const SymMat3d& s, const Vec3d& v)
{
    return Vec3d{s.xx * v.x + s.xy * v.y + s.xz * v.z, s.xy * v.x + s.yy * v.y + s.yz * v.z,
                 s.xz * v.x + s.yz * v.y + s.zz * v.z};
}

Vec3d* RhsOf(int32_t dof)
{
    if (dof < k11.n)
        return &k11.rhs[dof];
    const int32_t i = dof - k11.n;
    return i < k22.diag_count ? &k22.rhs[i] : &k22_faces.rhs[i - k22.diag_count];
}

LevelDiagBlock* DiagOf(int32_t dof)
{
    const int32_t i = dof - k11.n;
    return i < k22.diag_count ? &k22.diag[i] : &k22_faces.diag[i - k22.diag_count];
}

void SubtractFrom(Vec3d* f, const Vec3d& v)
{
    f->x -= v.x;
    f->y -= v.y;
    f->z -= v.z;
}

// The coupling block B of dofs r (row) and c: the prescribed values of each fixed side move
// to the right-hand side of the other's free directions, and B becomes P_r B P_c. A column
// of this level carries values only at the first refined level; a block of the lower levels
// is projected again when the level changed it (kept_column), and of an already projected
// block B u_c and B^T u_r vanish, so that only the change moves values.
void ProjectCoupling(const DofFixTable& fixes, int32_t r, int32_t c, LevelBlock& block, bool kept_column)
{
    const dof_fix_t fr = fixes.of(r), fc = fixes.of(c);
    if (fr.fixed == 0 && fc.fixed == 0)
        return;
    Mat3d b;
    for (int i = 0; i < 9; ++i)
        b.a[i] = block.a[i];
    if (((p_cycle == 1 && n_edges > 0) || kept_column) && fc.fixed != 0 && fr.free != 0) {
        Vec3d v;
        MulMat3dVec3d(&v, &b, &fc.u);
        SubtractFrom(RhsOf(r), fr.fixed != 0 ? MulSym(fr.p, v) : v);
    }
    // The row's prescribed values reach every new column: the p2 modes keep theirs at the
    // later levels, where the new modes couple to them.
    if (fr.fixed != 0 && fc.free != 0) {
        const Vec3d w = *MulMat3dTVec3dTmp(&b, &fr.u);
        SubtractFrom(RhsOf(c), fc.fixed != 0 ? MulSym(fc.p, w) : w);
    }
    Mat3d left = b, both = b;
    if (fr.fixed != 0)
        MulSymMat3dMat3d(&left, &fr.p, &b);
    if (fc.fixed != 0)
        MulMat3dSymMat3d(&both, &left, &fc.p);
    else
        both = left;
    block = both;
}

// D' = s (I - P) + P D P and f' = s u + P (f - D u) for a fixed hierarchic dof.
void ProjectDiagonal(const DofFixTable& fixes, int32_t dof, double s)
{
    const dof_fix_t f = fixes.of(dof);
    if (f.fixed == 0)
        return;
    LevelDiagBlock& diag = *DiagOf(dof);
    Vec3d& rhs = *RhsOf(dof);
    const SymMat3d& projector = f.p;
    SymMat3d d = PenaltyBlock(projector, s);
    Vec3d a{s * f.u.x, s * f.u.y, s * f.u.z};
    if (f.free != 0) {
        const SymMat3d k{diag.xx, diag.yy, diag.zz, diag.xy, diag.xz, diag.yz};
        const Vec3d ku = MulSym(k, f.u);
        const Vec3d pr = MulSym(projector, rhs - ku);
        a = Vec3d{a.x + pr.x, a.y + pr.y, a.z + pr.z};
        Mat3d pk, pkp;
        MulSymMat3d(&pk, &projector, &k);
        MulMat3dSymMat3d(&pkp, &pk, &projector);
        d = SymMat3d{d.xx + pkp.a[0], d.yy + pkp.a[4], d.zz + pkp.a[8], d.xy + pkp.a[1], d.xz + pkp.a[2], d.yz + pkp.a[5]};
    }
    diag = d;
    rhs = a;
}

// A face whose labels include a constraint.
bool InConstraintGroup(int32_t face)
{
    if (!label_table)
        return false;
    const auto groups = label_table->face_groups.equal_range(face);
    for (auto it = groups.first; it != groups.second; ++it)
        if (LabelTypeOf(label_table->flagsOf(it->second)) == LABEL_CONSTRAINT)
            return true;
    return false;
}

// The fix of a higher mode of an edge: the directions and frame of the edge's p2 mode, with
// zero values (the p2 mode carries the prescribed field). A symmetry plane thus leaves the
// higher modes free along the plane. The fix of a curved edge is not one of a single frame
// along it: its higher modes are held in every direction.
node_fix_t HigherEdgeModeFix(int32_t edge)
{
    const int32_t entity = n_vertex_nodes + edge;
    const node_fix_t& p2 = node_fixes[entity];
    const uint32_t fixed = NodeFixMask(p2.flags) & FIX_TRANSLATIONS;
    if (fixed == 0)
        return node_fix_t{};
    if (IsCurvedFixEdge(entity, curved_fixes))
        return node_fix_t{FULLY_FIXED, Vec3d{0.0, 0.0, 0.0}};
    return node_fix_t{NodeFixFlags(NodeFixSystem(p2.flags), fixed), p2.normal};
}

// A direction lies in a fixed subspace when its projection keeps it within 9 degrees, the
// tolerance within which the model reader merges fixed directions.
bool FixesDirection(const SymMat3d& fixed, const Vec3d& a)
{
    static const double limit = std::pow(std::cos(9.0 * std::acos(-1.0) / 180.0), 2);
    const Vec3d q = MulSym(fixed, a);
    return q.x * a.x + q.y * a.y + q.z * a.z >= limit;
}

// The fix of the face modes of a held face: the directions that all three of its edges fix,
// in the frame of the edge that names most of them (the first on ties), at the face's
// centre. A face whose edges are clamped holds its modes in every direction; one on a
// symmetry plane only across the plane.
node_fix_t FaceModeFix(int32_t face, const Vec3d& centre)
{
    SymMat3d held[3];
    const node_fix_t* fixes[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t entity = n_vertex_nodes + face_edges[face][k];
        fixes[k] = &node_fixes[entity];
        if ((NodeFixMask(fixes[k]->flags) & FIX_TRANSLATIONS) == 0)
            return node_fix_t{};
        FixProjector(&held[k], entity);
    }
    node_fix_t best{};
    int best_count = 0;
    for (int k = 0; k < 3; ++k) {
        const Mat3d r = *NodeRotation(fixes[k], &centre);
        uint32_t common = 0;
        for (int i = 0; i < 3; ++i) {
            const Vec3d axis{r.a[3 * i], r.a[3 * i + 1], r.a[3 * i + 2]};
            if (((NodeFixMask(fixes[k]->flags) >> i) & 1u) && FixesDirection(held[(k + 1) % 3], axis) &&
                FixesDirection(held[(k + 2) % 3], axis))
                common |= 1u << i;
        }
        const int count = __builtin_popcount(common);
        if (count > best_count) {
            best_count = count;
            best = node_fix_t{NodeFixFlags(NodeFixSystem(fixes[k]->flags), common), fixes[k]->normal};
        }
    }
    return best;
}

void SetFix(int32_t dof, const node_fix_t& fix)
{
    node_fixes[dof] = fix;
    node_fix_values[dof] = Vec6f{0, 0, 0, 0, 0, 0};
}

} // namespace

double DirichletPenalty()
{
    double sum = 0.0;
    for (int32_t i = 0; i < k11.n; ++i) {
        const SymMat3d& d = k11.diag[i];
        sum += d.xx * d.xx + d.yy * d.yy + d.zz * d.zz;
    }
    return k11.n > 0 ? 0.1 * std::sqrt(sum / k11.n) : 0.0;
}

void MarkCurvedFixDofs()
{
    if (p_cycle < 2 || p_stage != -1 || !node_fixes)
        return;
    curved_fixes.restore();
    for (int32_t d = n_entities; d < n_unknown_nodes; ++d)
        SetFix(d, node_fix_t{});
    for (int32_t e = 0; e < n_edges; ++e) {
        int32_t dofs[4];
        GetEdgeDofs(&entity_dofs, e, dofs);
        if (dofs[0] < 2)
            continue;
        const node_fix_t fix = HigherEdgeModeFix(e);
        for (int32_t k = 2; k <= dofs[0]; ++k)
            SetFix(dofs[k], fix);
    }
    for (int32_t f = 0; f < n_faces; ++f) {
        int32_t dofs[4];
        GetFaceDofs(&entity_dofs, f, dofs);
        if (dofs[0] < 1 || !InConstraintGroup(f))
            continue;
        const node_fix_t fix = FaceModeFix(f, DofPoint(dofs[1]));
        for (int32_t k = 1; k <= dofs[0]; ++k)
            SetFix(dofs[k], fix);
    }
    FixCurvedEdgeCouplings();
}

void ApplyHierarchicDirichlet()
{
    if (p_cycle < 1 || p_stage != -1 || !node_fixes)
        return;
    const double s = DirichletPenalty();
    const int32_t hierarchic_end = k11.n + k22.diag_count + (p_cycle >= 2 ? k22_faces.diag_count : 0);
    // Most blocks couple two free dofs, which the projection leaves as they are.
    const DofFixTable fixes(hierarchic_end);
    for (int32_t d = k11.n; d < hierarchic_end; ++d)
        ProjectDiagonal(fixes, d, s);
    // The order-4 elements change the lower levels' blocks as well (their interior mode).
    const bool lower_levels_changed = p_cycle == 3;
    auto picks = [&](int32_t row, int32_t col) {
        return (col >= first_new_dof || lower_levels_changed) && (fixes.mayBeFixed(row) || fixes.mayBeFixed(col));
    };
    for (int32_t r = 0; r < LR_COUNT; ++r) {
        const LevelRecord record = static_cast<LevelRecord>(r);
        if (LevelRecordInUse(record))
            ForEachPickedBlock(record, picks, [&fixes](int32_t row, int32_t col, LevelBlock& block) {
                ProjectCoupling(fixes, row, col, block, col < first_new_dof);
            });
    }
}
