// The fixed directions in modal fields: the random start vector and the constraint masks.

#include "dynamic/modal_path.h"

#include <cstring>
#include <vector>

#include "control/model/node_fixes.h"
#include "elements/block_ops.h"
#include "sparse/coord_systems.h"

namespace {

// The fix of dof node i: the record of its entity and the fixed bits that concern it (3 for
// a lib3 dof node: translations, or rotations for a rotational one; 6 for lib6).
struct dof_fix_t {
    const node_fix_t* fix = nullptr;
    int32_t entity = 0;
    uint32_t mask = 0;
    bool fixed = false; // some direction of the entity is fixed
};

// The entity of every row of a 3-dof field: a mixed model's quadratic modes are numbered
// by the level, not as dof nodes. -1 for a row of no entity.
std::vector<dof_node_owner_t> RowEntities(int32_t n)
{
    std::vector<dof_node_owner_t> rows(static_cast<size_t>(std::max(n, 0)), dof_node_owner_t{-1, false});
    const bool level_modes = model_type == MT_MIXED && p_cycle > 0;
    const int32_t dof_nodes = level_modes ? std::min(n, k11.n) : n;
    for (int32_t i = 0; i < dof_nodes; ++i)
        rows[i] = DofNodeToEntity(i);
    if (level_modes)
        for (int32_t e = 0; e < n_edges; ++e) {
            const int32_t r = lib3::EdgeModeRow(e);
            if (r >= k11.n && r < n)
                rows[r] = dof_node_owner_t{n_vertex_nodes + e, false};
        }
    return rows;
}

template <class P>
dof_fix_t FixOf(int32_t i, const std::vector<dof_node_owner_t>& rows)
{
    dof_fix_t f;
    bool rotational = false;
    if (P::N == 3) {
        f.entity = rows[i].entity;
        if (f.entity < 0)
            return f;
        rotational = rows[i].rotational;
    } else {
        f.entity = i;
    }
    if (!node_fixes || f.entity < 0 || f.entity >= n_node_fixes)
        InternalError("No fix record for dof node %d", i);
    f.fix = &node_fixes[f.entity];
    const uint32_t fix_mask = NodeFixMask(f.fix->flags);
    f.fixed = fix_mask != 0;
    f.mask = P::N == 6 ? fix_mask : (rotational ? fix_mask >> 3 : fix_mask) & 7;
    return f;
}

const Mat3d* RotationOf(const dof_fix_t& f)
{
    if (!node_xyz)
        InternalError("The model points are not in memory for the nodal systems");
    const Vec3d point = PointOf(f.entity);
    return NodeRotation(f.fix, &point);
}

// Each three-component half of v turned by R^T.
template <class V>
void ToGlobal(const Mat3d* r, V* v)
{
    double* c = Components(v);
    for (int h = 0; h < static_cast<int>(sizeof(V) / sizeof(Vec3d)); ++h) {
        Vec3d local{c[3 * h], c[3 * h + 1], c[3 * h + 2]};
        const Vec3d* g = MulMat3dTVec3dTmp(r, &local);
        c[3 * h] = g->x;
        c[3 * h + 1] = g->y;
        c[3 * h + 2] = g->z;
    }
}

uint64_t Mixed(uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t BitsOf(double v)
{
    v += 0.0; // -0 and 0 are one point
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Component k of the start value at a point, in [-1, 1): a hash of the point, so that the
// value belongs to the point and not to the node's number, of mean zero, so that the vector
// has as much of every kind of motion (bending, torsion, each symmetry) as of any other.
double StartValue(const Vec3d& point, bool rotational, int k, int32_t draw)
{
    uint64_t h = Mixed((static_cast<uint64_t>(static_cast<uint32_t>(draw)) << 4) | (rotational ? 8u : 0u) |
                       static_cast<uint64_t>(k));
    h = Mixed(h ^ BitsOf(point.x));
    h = Mixed(h ^ BitsOf(point.y));
    h = Mixed(h ^ BitsOf(point.z));
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

template <class P, class V = typename P::value_t>
V* RandomStartVectorOf(int32_t draw)
{
    const int32_t n = P::length();
    const bool plane = model_type == MT_PSTRESS || model_type == MT_AXISYM || model_type == MT_PSTRAIN;
    const int c = plane ? 2 : P::N;
    V* v = AllocField<V>(n);
    const std::vector<dof_node_owner_t> rows = P::N == 3 ? RowEntities(n) : std::vector<dof_node_owner_t>();
    if (!node_xyz)
        InternalError("The model points are not in memory for the start vector");
    for (int32_t i = 0; i < n; ++i) {
        v[i] = V{};
        const dof_node_owner_t owner = P::N == 3 ? rows[i] : dof_node_owner_t{i, false};
        if (owner.entity < 0)
            continue;
        double* vi = Components(&v[i]);
        const Vec3d point = PointOf(owner.entity);
        for (int k = 0; k < c; ++k)
            vi[k] = StartValue(point, owner.rotational, k, draw);
        const dof_fix_t f = FixOf<P>(i, rows);
        if (!f.fixed)
            continue;
        for (int k = 0; k < P::N; ++k)
            if (f.mask & (1u << k))
                vi[k] = 0.0;
        if (NodeFixSystem(f.fix->flags) != 0)
            ToGlobal(RotationOf(f), &v[i]);
    }
    return v;
}

void MaskHalf(const Mat3d* r, double* c, uint32_t keep)
{
    Vec3d h{c[0], c[1], c[2]};
    lib3::ApplyLocalSystem(r, &h, keep);
    c[0] = h.x;
    c[1] = h.y;
    c[2] = h.z;
}

template <class P, class V = typename P::value_t>
void ApplyConstraintMasksOf(int32_t n, V* v)
{
    const std::vector<dof_node_owner_t> rows = P::N == 3 ? RowEntities(n) : std::vector<dof_node_owner_t>();
    for (int32_t i = 0; i < n; ++i) {
        const dof_fix_t f = FixOf<P>(i, rows);
        if (!f.fixed)
            continue;
        double* vi = Components(&v[i]);
        if (NodeFixSystem(f.fix->flags) != 0) {
            const Mat3d* r = RotationOf(f);
            const Mat3d frame = *r;
            const uint32_t keep = ~f.mask;
            MaskHalf(&frame, vi, keep & 7);
            if (P::N == 6)
                MaskHalf(&frame, vi + 3, (keep >> 3) & 7);
            continue;
        }
        for (int k = 0; k < P::N; ++k)
            if (f.mask & (1u << k))
                vi[k] = 0.0;
    }
}

} // namespace

namespace lib3 {

Vec3d* RandomStartVector(int32_t draw) { return RandomStartVectorOf<modal_path<3>>(draw); }
void ApplyConstraintMasks(int32_t n, Vec3d* v) { ApplyConstraintMasksOf<modal_path<3>>(n, v); }

void ApplyLocalSystem(const Mat3d* r, Vec3d* v, uint32_t keep)
{
    Vec3d local;
    MulMat3dVec3d(&local, r, v);
    if (!(keep & 1))
        local.x = 0.0;
    if (!(keep & 2))
        local.y = 0.0;
    if (!(keep & 4))
        local.z = 0.0;
    *v = *MulMat3dTVec3dTmp(r, &local);
}

} // namespace lib3

namespace lib6 {

Vec6d* RandomStartVector(int32_t draw) { return RandomStartVectorOf<modal_path<6>>(draw); }
void ApplyConstraintMasks(int32_t n, Vec6d* v) { ApplyConstraintMasksOf<modal_path<6>>(n, v); }

} // namespace lib6
