#include "sparse/dirichlet_fixes.h"

#include <cmath>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/model.h"
#include "control/node_fixes.h"
#include "elements/block_ops.h"
#include "elements/shape_functions.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"
#include "sparse/globals.h"

namespace {

// The quantities of one fixed dof node: masks of its fixed and free directions, its frame,
// the prescribed values in global axes and the projector onto the free directions.
struct row_fix_t {
    uint32_t fixed = 0;
    uint32_t free = 0;
    int32_t entity;
    Mat3d r;
    Vec3d u;
    SymMat3d p;
};

struct row_fix6_t {
    uint32_t fixed = 0;
    uint32_t free = 0;
    Mat3d r;
    Vec6d u;
    SymMat6d p;
};

// r may alias v.
Vec3d* MulSymMat3dVec3d(Vec3d* r, const SymMat3d* s, const Vec3d* v)
{
    *r = Vec3d{s->xx * v->x + s->xy * v->y + s->xz * v->z, s->xy * v->x + s->yy * v->y + s->yz * v->z,
               s->xz * v->x + s->yz * v->y + s->zz * v->z};
    return r;
}

Mat6d* BlockDiagMat6d(Mat6d* r, const Mat3d* a, const Mat3d* b)
{
    Mat3d zero;
    ZeroMat3d(&zero);
    r->setBlocks(a, &zero, &zero, b);
    return r;
}

// Keeps row i of a where bit i of the 6-bit mask is set.
Mat6d* MaskRowsMat6dTmp(const Mat6d* a, uint32_t mask)
{
    thread_local Mat6d r;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            r.a[6 * i + j] = (mask >> i) & 1u ? a->a[6 * i + j] : 0.0;
    return &r;
}

// R^T diag(bits) R.
SymMat3d Projector(const Mat3d& r, uint32_t bits)
{
    Mat3d m, full;
    MaskRowsMat3d(&m, &r, bits);
    MulMat3dTMat3dOut(&m, &r, &full);
    SymMat3d p;
    PackSymMat3d(&p, &full);
    return p;
}

bool FixOfRow(int32_t row, row_fix_t* out)
{
    const dof_node_owner_t owner = DofNodeToEntity(row);
    const node_fix_t& fix = node_fixes[owner.entity];
    const int shift = owner.rotational ? 3 : 0;
    out->fixed = (NodeFixMask(fix.flags) >> shift) & FIX_TRANSLATIONS;
    out->free = ~out->fixed & FIX_TRANSLATIONS;
    if (out->fixed == 0)
        return false;
    const Vec3d x = PointOf(owner.entity);
    out->entity = owner.entity;
    out->r = *NodeRotation(&fix, &x);
    const Vec6f& v = node_fix_values[owner.entity];
    const Vec3d t = owner.rotational ? Vec3d{v.rx, v.ry, v.rz} : Vec3d{v.tx, v.ty, v.tz};
    out->u = NodeFixSystem(fix.flags) != 0 ? *MulMat3dTVec3dTmp(&out->r, &t) : t;
    out->p = Projector(out->r, out->free);
    return true;
}

bool FixOfRow6(int32_t row, row_fix6_t* out)
{
    const node_fix_t& fix = node_fixes[row];
    out->fixed = NodeFixMask(fix.flags);
    out->free = ~out->fixed & FIX_ALL;
    if (out->fixed == 0)
        return false;
    const Vec3d x = PointOf(row);
    out->r = *NodeRotation(&fix, &x);
    Mat6d t;
    BlockDiagMat6d(&t, &out->r, &out->r);
    Vec6d v;
    CopyVec6fToVec6d(&v, &node_fix_values[row]);
    out->u = NodeFixSystem(fix.flags) != 0 ? *MulMat6dTVec6dTmp(&t, &v) : v;
    const Mat6d m = *MaskRowsMat6dTmp(&t, out->free);
    PackSymMat6d(&out->p, MulMat6dTMat6dTmp(&t, &m));
    return true;
}

// With several graph components the fixes are registered per component after the rows:
// with one supercomponent every fix holds every component, else only its own.
template <class Modes>
void RegisterComponentFixes(Modes& modes)
{
    const int32_t count = node_components.n;
    if (count < 2)
        return;
    const bool one_supercomponent = node_components.componentCount() < 2;
    for (int32_t k = 0; k < count; ++k)
        for (int32_t at = node_components.starts[k]; at < node_components.starts[k + 1]; ++at) {
            const int32_t e = node_components.vertex[at];
            const uint32_t mask = NodeFixMask(node_fixes[e].flags);
            if (mask == 0)
                continue;
            const Vec3d x = PointOf(e);
            const Mat3d r = *NodeRotation(&node_fixes[e], &x);
            for (int32_t c = one_supercomponent ? 0 : k; c < (one_supercomponent ? count : k + 1); ++c)
                modes.addConstraints(c, mask, &r, x);
        }
}

} // namespace

void ApplyDirichlet()
{
    const int32_t n = k11.n;
    if (n <= 0)
        return;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const SymMat3d& d = k11.diag[i];
        sum += d.xx * d.xx + d.yy * d.yy + d.zz * d.zz;
    }
    const double s = 0.1 * std::sqrt(sum / n);
    if (!node_fixes)
        return;

    for (int32_t i = 0; i < n; ++i) {
        row_fix_t fi;
        const bool fixed_i = FixOfRow(i, &fi);
        Vec3d a;
        if (fixed_i) {
            a = Vec3d{s * fi.u.x, s * fi.u.y, s * fi.u.z};
            const SymMat3d& p = fi.p;
            SymMat3d d{s * (1.0 - p.xx), s * (1.0 - p.yy), s * (1.0 - p.zz), -s * p.xy, -s * p.xz, -s * p.yz};
            if (fi.free) {
                const SymMat3d& k = k11.diag[i];
                const Vec3d rhs = Widen(k11.rhs[i]);
                Vec3d ku, pr;
                MulSymMat3dVec3d(&ku, &k, &fi.u);
                const Vec3d r{rhs.x - ku.x, rhs.y - ku.y, rhs.z - ku.z};
                MulSymMat3dVec3d(&pr, &p, &r);
                AddAssignVec3d(&a, &pr);
                Mat3d pk, pkp;
                MulSymMat3d(&pk, &p, &k);
                MulMat3dSymMat3d(&pkp, &pk, &p);
                SymMat3d packed;
                PackSymMat3d(&packed, &pkp);
                d = SymMat3d{d.xx + packed.xx, d.yy + packed.yy, d.zz + packed.zz,
                             d.xy + packed.xy, d.xz + packed.xz, d.yz + packed.yz};
            }
            k11.diag[i] = d;
            if (node_components.n == 1)
                lib3::rigidModes.addConstraints(0, NodeFixMask(node_fixes[fi.entity].flags), &fi.r,
                                                PointOf(fi.entity));
        } else {
            a = Widen(k11.rhs[i]);
        }

        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e) {
            const int32_t c = k11.adjncy[e];
            row_fix_t fc;
            const bool fixed_c = FixOfRow(c, &fc);
            if (!fixed_i && !fixed_c)
                continue;
            Mat3d& b = k11.offdiag[e];
            if (fixed_c && fi.free) {
                Vec3d v;
                MulMat3dVec3d(&v, &b, &fc.u);
                if (fixed_i)
                    MulSymMat3dVec3d(&v, &fi.p, &v);
                a = Vec3d{a.x - v.x, a.y - v.y, a.z - v.z};
            }
            if (fixed_i && fc.free) {
                Vec3d w = *MulMat3dTVec3dTmp(&b, &fi.u);
                if (fixed_c)
                    MulSymMat3dVec3d(&w, &fc.p, &w);
                Vec3f& rc = k11.rhs[c];
                rc.x -= static_cast<float>(w.x);
                rc.y -= static_cast<float>(w.y);
                rc.z -= static_cast<float>(w.z);
            }
            if (fixed_c)
                MulMat3dSymMat3d(&b, &b, &fc.p);
            if (fixed_i)
                MulSymMat3dMat3d(&b, &fi.p, &b);
        }
        k11.rhs[i] = Vec3f{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
    }
    RegisterComponentFixes(lib3::rigidModes);
}

void ApplyDirichlet6()
{
    const int32_t n = k11.n;
    if (n <= 0)
        return;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double* d = k11.diag6[i].a;
        for (int j = 0; j < 3; ++j) {
            const double v = d[SYM6_INDEX[j][j]];
            sum += v * v;
        }
    }
    const double s = 0.1 * std::sqrt(sum / n);
    if (!node_fixes)
        return;

    for (int32_t i = 0; i < n; ++i) {
        row_fix6_t fi;
        const bool fixed_i = FixOfRow6(i, &fi);
        Vec6d a;
        if (fixed_i) {
            a = *ScaleVec6dTmp(&fi.u, s);
            SymMat6d d;
            ScaledIdentitySymMat6d(&d, s);
            SubAssignSymMat6d(&d, ScaleSymMat6dTmp(&fi.p, s));
            if (fi.free) {
                const SymMat6d& k = k11.diag6[i];
                const Vec6d ku = *MulMat6dVec6dTmp(ExpandSymMat6dTmp(&k), &fi.u);
                const Vec6d r = *SubVec6fVec6dTmp(&k11.rhs6[i], &ku);
                const Vec6d pr = *MulMat6dVec6dTmp(ExpandSymMat6dTmp(&fi.p), &r);
                AddAssignVec6d(&a, &pr);
                const Mat6d pk = *MulSymMat6dMat6dTmp(&fi.p, ExpandSymMat6dTmp(&k));
                AddAssignSymMat6d(&d, PackSymMat6dTmp(MulMat6dSymMat6dTmp(&pk, &fi.p)));
            }
            k11.diag6[i] = d;
            if (node_components.n == 1)
                lib6::rigidModes.addConstraints(0, fi.fixed, &fi.r, PointOf(i));
        } else {
            CopyVec6fToVec6d(&a, &k11.rhs6[i]);
        }

        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e) {
            const int32_t c = k11.adjncy[e];
            row_fix6_t fc;
            const bool fixed_c = FixOfRow6(c, &fc);
            if (!fixed_i && !fixed_c)
                continue;
            Mat6d& b = k11.offdiag6[e];
            if (fixed_c && fi.free) {
                Vec6d v = *MulMat6dVec6dTmp(&b, &fc.u);
                if (fixed_i)
                    v = *MulMat6dVec6dTmp(ExpandSymMat6dTmp(&fi.p), &v);
                SubAssignVec6d(&a, &v);
            }
            if (fixed_i && fc.free) {
                Vec6d w = *MulMat6dTVec6dTmp(&b, &fi.u);
                if (fixed_c)
                    w = *MulMat6dVec6dTmp(ExpandSymMat6dTmp(&fc.p), &w);
                SubAssignVec6fVec6d(&k11.rhs6[c], &w);
            }
            if (fixed_c)
                b = *MulMat6dSymMat6dTmp(&b, &fc.p);
            if (fixed_i)
                b = *MulSymMat6dMat6dTmp(&fi.p, &b);
        }
        CopyVec6dToVec6f(&k11.rhs6[i], &a);
    }
    RegisterComponentFixes(lib6::rigidModes);
}

void ApplyEdgeDirichlet(const int32_t* edges, int32_t count)
{
    if (p_cycle == 0 || !node_fixes)
        return;
    if (count > 0 && !edge_nodes)
        InternalError("Edge table is not in memory for the edge fixes");
    for (int32_t k = 0; k < count; ++k) {
        const int32_t edge = edges[k];
        const int32_t entity = n_vertex_nodes + edge;
        const node_fix_t& fix = node_fixes[entity];
        const uint32_t mask = NodeFixMask(fix.flags);
        if (mask == 0)
            continue;
        const int32_t ends[2] = {edge_nodes[edge][0], edge_nodes[edge][1]};
        const bool rotated = NodeFixSystem(fix.flags) != 0 || NodeFixSystem(node_fixes[ends[0]].flags) != 0 ||
                             NodeFixSystem(node_fixes[ends[1]].flags) != 0;
        Vec6d sum{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        if (rotated) {
            const Vec3d x = PointOf(entity);
            const Mat3d r_edge = *NodeRotation(&fix, &x);
            for (int32_t v : ends) {
                const Vec3d xv = PointOf(v);
                const Mat3d r_v = *NodeRotation(&node_fixes[v], &xv);
                Mat3d t;
                MulMat3dMat3dT(&t, &r_v, &r_edge);
                Vec6d value, in_edge_frame;
                CopyVec6fToVec6d(&value, &node_fix_values[v]);
                RotateVec6d(&t, &value, &in_edge_frame);
                AddAssignVec6d(&sum, &in_edge_frame);
            }
        } else {
            for (int32_t v : ends) {
                Vec6d value;
                CopyVec6fToVec6d(&value, &node_fix_values[v]);
                AddAssignVec6d(&sum, &value);
            }
        }
        Vec6d value;
        CopyVec6fToVec6d(&value, &node_fix_values[entity]);
        const Vec6d half = *ScaleVec6dTmp(&sum, 0.5);
        SubAssignVec6d(&value, &half);
        Vec6d masked;
        MaskVec6d(&masked, &value, mask);
        DivideAssignVec6d(&masked, edge_mode_mid);
        CopyVec6dToVec6f(&node_fix_values[entity], &masked);
    }
}

Vec6f* GetDofFix(Vec6f* out, int32_t dof_node)
{
    *out = Vec6f{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (!node_fixes)
        return out;
    const dof_node_owner_t owner = DofNodeToEntity(dof_node);
    const node_fix_t& fix = node_fixes[owner.entity];
    const uint32_t mask = NodeFixMask(fix.flags);
    if (mask == 0)
        return out;
    Vec6d value, masked;
    CopyVec6fToVec6d(&value, &node_fix_values[owner.entity]);
    if (owner.rotational) {
        const Vec6d rotations{value.rx, value.ry, value.rz, 0.0, 0.0, 0.0};
        MaskVec6d(&masked, &rotations, mask >> 3);
    } else {
        MaskVec6d(&masked, &value, mask);
    }
    const Vec3d x = PointOf(owner.entity);
    Vec6d global;
    RotateVec6d(NodeRotation(&fix, &x), &masked, &global);
    return CopyVec6dToVec6f(out, &global);
}

bool HasNonzeroDirichlet()
{
    if (nonzero_prescribed_values)
        return true;
    return ModelContactsLoadTheModel();
}

SymMat3d* FixProjector(SymMat3d* out, int32_t entity)
{
    *out = SymMat3d{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (!node_fixes)
        return out;
    const node_fix_t& fix = node_fixes[entity];
    const uint32_t fixed = NodeFixMask(fix.flags) & FIX_TRANSLATIONS;
    if (fixed == 0)
        return out;
    const Vec3d x = PointOf(entity);
    *out = Projector(*NodeRotation(&fix, &x), fixed);
    return out;
}
