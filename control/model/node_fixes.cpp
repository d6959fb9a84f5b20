#include "control/model/node_fixes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/model.h"
#include "elements/block_ops.h"
#include "elements/face_geometry.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"

node_fix_t* node_fixes = nullptr;
Vec6f* node_fix_values = nullptr;
int32_t n_node_fixes = 0;
uint8_t nonzero_prescribed_values = 0;

namespace {

constexpr uint32_t NORMAL_FIX = 4;            // translation along the normal (local z)
constexpr uint32_t NORMAL_EDGE_FIX = 28;      // ... and the rotations about local x and y
constexpr uint32_t LINE_FIX = 3;              // translations across a line along local z
constexpr uint32_t LINE_EDGE_FIX = 27;        // ... and the rotations about local x and y
constexpr uint32_t LINE_EDGE_SPIN_FIX = 59;   // ... and the rotation about the line

// Tolerances of the angle tests: a_0 = 9 degrees for merging directions, a_1 = 3.6 degrees
// for a normal that stands on an axis of a fix's system.
struct angle_limits_t {
    double parallel[2];      // cos a_k
    double perpendicular[2]; // cos(90 degrees - a_k)
};

const angle_limits_t& AngleLimits()
{
    static const angle_limits_t limits = [] {
        const double degree = std::acos(-1.0) / 180.0;
        const double a[2] = {9.0, 3.6};
        angle_limits_t l;
        for (int k = 0; k < 2; ++k) {
            l.parallel[k] = std::cos(a[k] * degree);
            l.perpendicular[k] = std::cos((90.0 - a[k]) * degree);
        }
        return l;
    }();
    return limits;
}

int Parallel(double c, int k)
{
    const double limit = AngleLimits().parallel[k];
    return c > limit ? 1 : (c < -limit ? -1 : 0);
}

bool Perpendicular(double c, int k) { return std::fabs(c) < AngleLimits().perpendicular[k]; }

double Component(const Vec3d& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

int BitCount(uint32_t bits) { return __builtin_popcount(bits); }

void LoadValues(int32_t entity, double* v)
{
    const Vec6f& f = node_fix_values[entity];
    const float stored[6] = {f.tx, f.ty, f.tz, f.rx, f.ry, f.rz};
    std::copy(stored, stored + 6, v);
}

void StoreValues(int32_t entity, const double* v)
{
    Vec6f& f = node_fix_values[entity];
    f = Vec6f{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
              static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5])};
}

bool IsNormalBased(const node_fix_t& fix)
{
    return NodeFixMask(fix.flags) != 0 && normal_cs >= 0 && NodeFixSystem(fix.flags) == normal_cs;
}

void SetFix(int32_t entity, int32_t system, uint32_t mask, const double* values)
{
    node_fixes[entity].flags = NodeFixFlags(system, mask);
    node_fixes[entity].normal = Vec3d{0.0, 0.0, 0.0};
    StoreValues(entity, values);
}

void SetNormalFix(int32_t entity, int32_t system, uint32_t mask, const Vec3d& normal)
{
    static const double zero[6] = {};
    SetFix(entity, system, mask, zero);
    node_fixes[entity].normal = normal;
}

// Adds the prescribed value v to direction i of a fix: a direction fixed twice keeps the
// smaller value.
void AddDirection(uint32_t& mask, double* values, int i, double v)
{
    values[i] = (mask >> i) & 1u ? std::min(values[i], v) : v;
    mask |= 1u << i;
}

// F^T diag(bits) F, or F diag(bits) F^T with transpose set.
Mat3d MaskedCongruence(const Mat3d& f, uint32_t bits, bool transpose)
{
    Mat3d s;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                if ((bits >> k) & 1u)
                    sum += transpose ? f.a[3 * i + k] * f.a[3 * j + k] : f.a[3 * k + i] * f.a[3 * k + j];
            s.a[3 * i + j] = sum;
        }
    return s;
}

double OffDiagonalSum(const Mat3d& s)
{
    return std::fabs(s.a[1]) + std::fabs(s.a[2]) + std::fabs(s.a[3]) + std::fabs(s.a[5]) + std::fabs(s.a[6]) +
           std::fabs(s.a[7]);
}

// The `count` axes with the largest diagonal entries of s, lower axes first on ties.
int LargestDiagonalAxes(const Mat3d& s, int count, int* axes)
{
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&s](int a, int b) { return s.a[4 * a] > s.a[4 * b]; });
    std::copy(order, order + count, axes);
    return count;
}

// One triple (translations or rotations, `shift` 0 or 3) of a fix carried into another
// system: s is its mask seen in the target axes, turned its values in the target axes.
void CarryTriple(uint32_t carried_bits, const Mat3d& s, const Vec3d& turned, int shift, uint32_t& mask,
                 double* values)
{
    int axes[3];
    const int n = LargestDiagonalAxes(s, BitCount(carried_bits), axes);
    for (int k = 0; k < n; ++k)
        AddDirection(mask, values, shift + axes[k], Component(turned, axes[k]));
}

// A directional record meets a fix of directions in another system. The fix whose
// directions look less skewed in the other's axes keeps its system; the other one is
// carried over with as many directions as it had.
void MergeAcrossSystems(int32_t a, int32_t system, uint32_t new_mask, const double* rv)
{
    const node_fix_t& fix = node_fixes[a];
    const int32_t h = NodeFixSystem(fix.flags);
    const uint32_t k = NodeFixMask(fix.flags);
    double old_values[6];
    LoadValues(a, old_values);

    const Vec3d x = PointOf(a);
    const Mat3d r_new = *GetCoordinateSystemRotation(system, &x);
    const Mat3d r_old = *GetCoordinateSystemRotation(h, &x);
    Mat3d g; // old local components to new local components
    MulMat3dMat3dT(&g, &r_new, &r_old);
    const Mat3d s_new = MaskedCongruence(g, new_mask & FIX_TRANSLATIONS, false);
    const Mat3d s_old = MaskedCongruence(g, k & FIX_TRANSLATIONS, true);

    const bool switch_system = OffDiagonalSum(s_new) > OffDiagonalSum(s_old);
    const uint32_t carried = switch_system ? k : new_mask;
    const double* cv = switch_system ? old_values : rv;
    const double* kept = switch_system ? rv : old_values;
    double values[6];
    std::copy(kept, kept + 6, values);
    uint32_t mask = switch_system ? new_mask : k;

    for (int shift = 0; shift <= 3; shift += 3) {
        const uint32_t bits = (carried >> shift) & FIX_TRANSLATIONS;
        if (bits == 0)
            continue;
        const Vec3d v{cv[shift], cv[shift + 1], cv[shift + 2]};
        Vec3d turned;
        if (switch_system)
            MulMat3dVec3d(&turned, &g, &v);
        else
            turned = *MulMat3dTVec3dTmp(&g, &v);
        const Mat3d s = shift == 0 ? (switch_system ? s_old : s_new) : MaskedCongruence(g, bits, switch_system);
        CarryTriple(bits, s, turned, shift, mask, values);
    }
    SetFix(a, switch_system ? system : h, mask, values);
}

// Two normal-based constraints: directions within 9 degrees add up, else only the line
// along the cross product of the two normals stays free.
void MergeNormals(int32_t a, const Vec3d& d, bool edge)
{
    node_fix_t& fix = node_fixes[a];
    const uint32_t e = NodeFixMask(fix.flags);
    Vec3d n;
    UnitVec3d(&n, &fix.normal);
    const double c = DotVec3d(&n, &d);
    if (e == NORMAL_FIX || e == NORMAL_EDGE_FIX) {
        const int side = Parallel(c, 0);
        if (side != 0) {
            fix.normal = Vec3d{fix.normal.x + side * d.x, fix.normal.y + side * d.y, fix.normal.z + side * d.z};
            return;
        }
        const uint32_t line = e == NORMAL_FIX ? LINE_FIX : (edge ? LINE_EDGE_SPIN_FIX : LINE_EDGE_FIX);
        Vec3d cross;
        CrossVec3d(&cross, &n, &d);
        NormalizeVec3d(&cross);
        fix.flags = NodeFixFlags(NodeFixSystem(fix.flags), line);
        fix.normal = cross;
        return;
    }
    if (Perpendicular(c, 0))
        return;
    if (e == LINE_FIX)
        SetNormalFix(a, 0, edge ? FIX_ALL : FIX_TRANSLATIONS, Vec3d{0.0, 0.0, 0.0});
    else
        fix.flags = NodeFixFlags(NodeFixSystem(fix.flags), FIX_ALL);
}

// The fix of a record with directions, as seen by entity a (translations only on entities
// without rotational unknowns), with its values in the directions it fixes.
uint32_t RecordMask(const fix_bc_t* record, int32_t a, double* values)
{
    uint32_t mask = record->dof_mask & FIX_ALL;
    if (!EntityDofClass(a).six_dof)
        mask &= FIX_TRANSLATIONS;
    for (int i = 0; i < 6; ++i)
        values[i] = (mask >> i) & 1u ? record->value[i] : 0.0;
    return mask;
}

const fix_bc_t* ConstraintOfLabel(int32_t label)
{
    const uint32_t flags = label_table->flagsOf(label);
    if (LabelTypeOf(flags) != LABEL_CONSTRAINT)
        return nullptr;
    const int32_t index = LabelRecordOf(flags);
    if (index >= static_cast<int32_t>(fix_bcs.size()))
        InternalError("Label %d refers to constraint %d of %d", label + 1, index, static_cast<int32_t>(fix_bcs.size()));
    return &fix_bcs[index];
}

bool IsContactFace(int32_t face)
{
    const int32_t entity = n_entities + face;
    return WithActiveManager([&](auto& manager) { return manager.isContactEntity(entity); });
}

void FixFaces()
{
    for (const auto& [face, label] : label_table->face_groups) {
        const fix_bc_t* record = ConstraintOfLabel(label);
        if (!record || IsContactFace(face))
            continue;
        const int32_t* nodes = face_nodes[face];
        if (six_dof_model) {
            const Vec3d p0 = PointOf(nodes[0]), p1 = PointOf(nodes[1]), p2 = PointOf(nodes[2]);
            const Vec3d u = p1 - p0;
            const Vec3d v = p2 - p1;
            Vec3d n, d;
            CrossVec3d(&n, &u, &v);
            UnitVec3d(&d, &n);
            for (int k = 0; k < 3; ++k)
                SetNodeFix(&d, nodes[k], record, false);
            continue;
        }
        Vec3d d;
        for (int k = 0; k < 3; ++k)
            SetNodeFix(FaceNodeNormal(&d, face, k), nodes[k], record, false);
        for (int k = 0; k < 3; ++k)
            SetNodeFix(FaceNodeNormal(&d, face, k + 3), n_vertex_nodes + face_edges[face][k], record, false);
    }
}

// A normal-based edge constraint fixes each end node across the edge within every face
// that holds it; the edge itself gets nothing.
void FixEdgeAcrossFaces(int32_t edge, const fix_bc_t* record)
{
    const int32_t first = edge == 0 ? 0 : edge_face_start[edge - 1];
    const Vec3d mid = PointOf(n_vertex_nodes + edge);
    for (int32_t slot = first; slot < edge_face_start[edge]; ++slot) {
        const int32_t face = edge_faces[slot];
        for (int end = 0; end < 2; ++end) {
            const int32_t node = edge_nodes[edge][end];
            const int32_t* corners = face_nodes[face];
            const int corner = static_cast<int>(std::find(corners, corners + 3, node) - corners);
            if (corner == 3)
                continue;
            Vec3d v;
            FaceNodeNormal(&v, face, corner);
            const Vec3d point = PointOf(node);
            const Vec3d t = mid - point;
            Vec3d cross, d;
            CrossVec3d(&cross, &v, &t);
            UnitVec3d(&d, &cross);
            SetNodeFix(&d, node, record, true);
        }
    }
}

void FixEdges()
{
    const Vec3d x_axis{1.0, 0.0, 0.0};
    for (const auto& [edge, label] : label_table->edge_groups) {
        const fix_bc_t* record = ConstraintOfLabel(label);
        if (!record)
            continue;
        if (record->dof_mask == 0) {
            FixEdgeAcrossFaces(edge, record);
            continue;
        }
        SetNodeFix(&x_axis, edge_nodes[edge][0], record, true);
        SetNodeFix(&x_axis, edge_nodes[edge][1], record, true);
        SetNodeFix(&x_axis, n_vertex_nodes + edge, record, true);
    }
}

void FixVertexNodes()
{
    const Vec3d x_axis{1.0, 0.0, 0.0};
    for (const auto& [node, label] : label_table->node_groups) {
        const fix_bc_t* record = ConstraintOfLabel(label);
        if (record)
            SetNodeFix(&x_axis, node, record, false);
    }
}

void PrintFixes()
{
    Message("Boundary conditions data:\n");
    const int32_t count = model_type == MT_6D ? n_vertex_nodes : n_entities;
    for (int32_t e = 0; e < count; ++e) {
        const uint32_t mask = NodeFixMask(node_fixes[e].flags);
        if (mask == 0)
            continue;
        const Vec3f& point = node_xyz[e];
        double v[6];
        LoadValues(e, v);
        Message("node = %d\tcoord = (%11.4g, %11.4g, %11.4g)\t  cs = %d\tmask = %d   value = (", e, point.x, point.y,
                point.z, NodeFixSystem(node_fixes[e].flags), static_cast<int32_t>(mask));
        if (model_type == MT_6D) {
            Message("%11.4g, %11.4g, %11.4g, %11.4g, %11.4g, %11.4g)\n", v[0], v[1], v[2], v[3], v[4], v[5]);
            continue;
        }
        for (int k = 0; k < 6; ++k)
            if ((mask >> k) & 1u)
                Message(" %11.4g", v[k]);
        Message(")\n");
    }
}

} // namespace

void MergeNodeFix(int32_t a, int32_t system, uint32_t mask, const double* values, uint32_t normal_mask,
                  const Vec3d* n)
{
    const Vec3d x = PointOf(a);
    const double size = NormVec3d(&x);
    const Mat3d r = *GetCoordinateSystemRotation(system, &x);
    Vec3d local_normal;
    MulMat3dVec3d(&local_normal, &r, n);
    int axis = std::fabs(local_normal.y) >= std::fabs(local_normal.x) ? 1 : 0;
    if (std::fabs(local_normal.z) >= std::fabs(Component(local_normal, axis)))
        axis = 2;

    double merged[6];
    std::copy(values, values + 6, merged);
    uint32_t result = mask;
    // A direction that both fixes name takes the mean of the prescribed value and the
    // normal-based zero.
    auto add = [&](int i) {
        merged[i] = (mask >> i) & 1u ? merged[i] / 2.0 : 0.0;
        result |= 1u << i;
    };

    if (normal_mask == NORMAL_FIX || normal_mask == NORMAL_EDGE_FIX) {
        const uint32_t translations = mask & FIX_TRANSLATIONS;
        if (Parallel(Component(local_normal, axis), 1) == 0 && BitCount(translations) == 1) {
            const int g = __builtin_ctz(translations);
            if (std::fabs(values[g]) < 1e-8 * size && Perpendicular(Component(local_normal, g), 0)) {
                // A plane fixed by the axis and another across the normal: only their
                // common line stays free.
                const Vec3d row{r.a[3 * g], r.a[3 * g + 1], r.a[3 * g + 2]};
                Vec3d line;
                CrossVec3d(&line, &row, n);
                NormalizeVec3d(&line);
                SetNormalFix(a, normal_cs, normal_mask == NORMAL_EDGE_FIX ? LINE_EDGE_FIX : LINE_FIX, line);
                return;
            }
        }
        add(axis);
        // The normal-based edge fix also holds the rotations about the axes across the normal.
        if (normal_mask == NORMAL_EDGE_FIX)
            for (int j = 0; j < 3; ++j)
                if (j != axis)
                    add(3 + j);
        SetFix(a, system, result, merged);
        return;
    }

    double length = 0.0;
    for (int i = 0; i < 6; ++i)
        length += values[i] * values[i];
    if (std::sqrt(length) <= 1e-6 * size) {
        bool crosses_line = false;
        for (int i = 0; i < 3; ++i)
            if ((mask >> i) & 1u && !Perpendicular(Component(local_normal, i), 0))
                crosses_line = true;
        if (crosses_line)
            SetNormalFix(a, 0, (normal_mask & FIX_ROTATIONS) ? FIX_ALL : (FIX_TRANSLATIONS | mask), Vec3d{0.0, 0.0, 0.0});
        else
            SetNormalFix(a, normal_cs, normal_mask, *n);
        return;
    }
    // The line runs near the axis: the other translations and all rotations are fixed; a
    // normal-based fix of every translation fixes that axis as well.
    const bool all_translations = (normal_mask & FIX_TRANSLATIONS) == FIX_TRANSLATIONS;
    for (int i = 0; i < 3; ++i)
        if (i != axis || all_translations)
            add(i);
    add(3);
    add(4);
    result |= 1u << 5;
    SetFix(a, system, result, merged);
}

void SetNodeFix(const Vec3d* d, int32_t a, const fix_bc_t* record, bool edge)
{
    node_fix_t& fix = node_fixes[a];
    const uint32_t have = NodeFixMask(fix.flags);
    if (record->dof_mask != 0) {
        double values[6];
        const uint32_t record_mask = RecordMask(record, a, values);
        // Rotations alone say nothing to an entity without rotational unknowns.
        if (record_mask == 0)
            return;
        if (have == 0) {
            SetFix(a, record->cs, record_mask, values);
        } else if (IsNormalBased(fix)) {
            Vec3d n;
            UnitVec3d(&n, &fix.normal);
            MergeNodeFix(a, record->cs, record_mask, values, have, &n);
        } else if (NodeFixSystem(fix.flags) != record->cs) {
            MergeAcrossSystems(a, record->cs, record_mask, values);
        } else {
            double merged[6];
            LoadValues(a, merged);
            uint32_t mask = have;
            for (int i = 0; i < 6; ++i)
                if ((record_mask >> i) & 1u)
                    AddDirection(mask, merged, i, values[i]);
            SetFix(a, record->cs, mask, merged);
        }
        return;
    }

    const uint32_t normal_mask = edge ? NORMAL_EDGE_FIX : NORMAL_FIX;
    if (have == 0) {
        SetNormalFix(a, record->cs, normal_mask, *d);
    } else if (IsNormalBased(fix)) {
        MergeNormals(a, *d, edge);
    } else {
        double values[6];
        LoadValues(a, values);
        MergeNodeFix(a, NodeFixSystem(fix.flags), have, values, normal_mask, d);
    }
}

void ReadBoundaryConditions()
{
    if ((n_faces > 0 && (!face_nodes || !face_edges)) || (n_edges > 0 && (!edge_nodes || !edge_face_start)))
        InternalError("Topology tables are not in memory for the boundary conditions");
    const size_t n = static_cast<size_t>(n_entities);
    node_fix_values = static_cast<Vec6f*>(Reallocate(node_fix_values, sizeof(Vec6f) * n, nullptr));
    node_fixes = static_cast<node_fix_t*>(Reallocate(node_fixes, sizeof(node_fix_t) * n, nullptr));
    n_node_fixes = n_entities;
    if (n > 0) {
        std::memset(static_cast<void*>(node_fix_values), 0, sizeof(Vec6f) * n);
        std::memset(static_cast<void*>(node_fixes), 0, sizeof(node_fix_t) * n);
    }

    FixFaces();
    FixEdges();
    FixVertexNodes();

    nonzero_prescribed_values = 0;
    for (int32_t e = 0; e < n_entities; ++e) {
        node_fix_t& fix = node_fixes[e];
        if (NodeFixMask(fix.flags) == 0)
            continue;
        if (IsNormalBased(fix))
            NormalizeVec3d(&fix.normal);
        if (!IsZeroVec6f(&node_fix_values[e]))
            nonzero_prescribed_values = 1;
    }
    if (info > 0)
        PrintFixes();
}
