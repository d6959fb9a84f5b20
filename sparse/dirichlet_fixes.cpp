/*
 * Imposes fixed and prescribed displacements on the vertex system and prepares prescribed values
 * for other entities. ApplyDirichlet and ApplyDirichlet6 run one template over 3x3 or 6x6 blocks:
 * FixOfRow describes a row's fix, the row's diagonal, load and couplings are projected in place,
 * and the fixed directions go to the rigid-mode data. ApplyEdgeDirichlet overwrites
 * node_fix_values, so GetDofFix and GetEntityFix return mode coefficients for the converted edges
 * afterwards. Without node_fixes the system stays as it is, and prescribed values and projectors
 * come out zero.
 */
#include "sparse/dirichlet_fixes.h"

#include <cmath>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/block_ops.h"
#include "elements/integrator/shape_functions.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"
#include "sparse/globals.h"

namespace {

// The quantities of one fixed dof node: masks of its fixed and free directions, its entity
// and frame, the prescribed values in global axes and the projector onto the free directions.
template <class Vec, class Sym>
struct row_fix_t {
    uint32_t fixed = 0;
    uint32_t free = 0;
    // This field and the three after it are filled only when FixOfRow returns true. After false
    // just the masks are valid, with free holding all directions of the row, which
    // ApplyDirichletTo relies on for unfixed neighbours.
    int32_t entity;
    Mat3d r;
    Vec u;
    Sym p;
};

using row_fix3_t = row_fix_t<Vec3d, SymMat3d>;
using row_fix6_t = row_fix_t<Vec6d, SymMat6d>;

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
    // One buffer per thread, overwritten by the next call, so the caller copies the result.
    thread_local Mat6d r;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            r.a[6 * i + j] = (mask >> i) & 1u ? a->a[6 * i + j] : 0.0;
    return &r;
}


// A row of a solid or mixed model: the translations of its entity, or the rotations when it
// is the rotation row of a mixed model's shell entity.
bool FixOfRow(int32_t row, row_fix3_t* row_fix)
{
    const dof_node_owner_t owner = DofNodeToEntity(row);
    const node_fix_t& fix = node_fixes[owner.entity];
    // Rotation bits sit three above the translation bits: a mask of 0b101000 on a rotation row
    // gives fixed 0b101 and free 0b010.
    const int shift = owner.rotational ? 3 : 0;
    row_fix->fixed = (NodeFixMask(fix.flags) >> shift) & FIX_TRANSLATIONS;
    row_fix->free = ~row_fix->fixed & FIX_TRANSLATIONS;
    if (row_fix->fixed == 0)
        return false;
    const Vec3d x = PointOf(owner.entity);
    row_fix->entity = owner.entity;
    row_fix->r = *NodeRotation(&fix, &x);
    const Vec6f& v = node_fix_values[owner.entity];
    const Vec3d t = owner.rotational ? Vec3d{v.rx, v.ry, v.rz} : Vec3d{v.tx, v.ty, v.tz};
    // Values in system 0 are already global; others are along the rows of r, and R^T turns them
    // into global axes. They are not masked here, so the load term s u presumes zeros in the free
    // directions.
    row_fix->u = NodeFixSystem(fix.flags) != 0 ? *MulMat3dTVec3dTmp(&row_fix->r, &t) : t;
    row_fix->p = DirectionProjector(row_fix->r, row_fix->free);
    return true;
}

// A row of a shell-only model is its vertex node with all six directions.
bool FixOfRow(int32_t row, row_fix6_t* row_fix)
{
    const node_fix_t& fix = node_fixes[row];
    row_fix->fixed = NodeFixMask(fix.flags);
    row_fix->free = ~row_fix->fixed & FIX_ALL;
    if (row_fix->fixed == 0)
        return false;
    const Vec3d x = PointOf(row);
    row_fix->entity = row;
    row_fix->r = *NodeRotation(&fix, &x);
    Mat6d t;
    BlockDiagMat6d(&t, &row_fix->r, &row_fix->r);
    Vec6d v;
    CopyVec6fToVec6d(&v, &node_fix_values[row]);
    row_fix->u = NodeFixSystem(fix.flags) != 0 ? *MulMat6dTVec6dTmp(&t, &v) : v;
    // Masking one factor is enough for T^T diag(free) T, because applying the mask twice gives the
    // same rows.
    const Mat6d masked_rows = *MaskRowsMat6dTmp(&t, row_fix->free);
    PackSymMat6d(&row_fix->p, MulMat6dTMat6dTmp(&t, &masked_rows));
    return true;
}

// The block arithmetic of the projection, once per block size. Each form keeps the order of
// its operations, so the results stay the same to the last bit.

void AddTranslationSquares(double& sum, const SymMat3d& d) { sum += d.xx * d.xx + d.yy * d.yy + d.zz * d.zz; }

// Only the first three diagonal entries count, so rotational stiffnesses, which have other units,
// do not influence the penalty.
void AddTranslationSquares(double& sum, const SymMat6d& d)
{
    for (int j = 0; j < 3; ++j) {
        const double v = d.a[SYM6_INDEX[j][j]];
        sum += v * v;
    }
}

SymMat6d PenaltyBlock(const SymMat6d& projector, double s)
{
    SymMat6d d;
    ScaledIdentitySymMat6d(&d, s);
    SubAssignSymMat6d(&d, ScaleSymMat6dTmp(&projector, s));
    return d;
}

// P (f - K u).
Vec3d ProjectedLoad(const SymMat3d& projector, const SymMat3d& k, const Vec3d& f, const Vec3d& u)
{
    Vec3d ku, pr;
    MulSymMat3dVec3d(&ku, &k, &u);
    // K u is taken off before projecting, because motion in a node's fixed directions loads its
    // free ones through its own diagonal block.
    const Vec3d r = f - ku;
    MulSymMat3dVec3d(&pr, &projector, &r);
    return pr;
}

Vec6d ProjectedLoad(const SymMat6d& projector, const SymMat6d& k, const Vec6f& f, const Vec6d& u)
{
    const Vec6d ku = *MulMat6dVec6dTmp(ExpandSymMat6dTmp(&k), &u);
    const Vec6d r = *SubVec6fVec6dTmp(&f, &ku);
    return *MulMat6dVec6dTmp(ExpandSymMat6dTmp(&projector), &r);
}

// d += P K P.
void AddProjectedStiffness(SymMat3d& d, const SymMat3d& projector, const SymMat3d& k)
{
    Mat3d pk, pkp;
    MulSymMat3d(&pk, &projector, &k);
    MulMat3dSymMat3d(&pkp, &pk, &projector);
    SymMat3d packed;
    PackSymMat3d(&packed, &pkp);
    d = SymMat3d{d.xx + packed.xx, d.yy + packed.yy, d.zz + packed.zz,
                 d.xy + packed.xy, d.xz + packed.xz, d.yz + packed.yz};
}

void AddProjectedStiffness(SymMat6d& d, const SymMat6d& projector, const SymMat6d& k)
{
    const Mat6d pk = *MulSymMat6dMat6dTmp(&projector, ExpandSymMat6dTmp(&k));
    AddAssignSymMat6d(&d, PackSymMat6dTmp(MulMat6dSymMat6dTmp(&pk, &projector)));
}

Vec6d Scaled(const Vec6d& v, double s) { return *ScaleVec6dTmp(&v, s); }

// A row's load in double, and back as its right-hand side stores it (a shell-only model's
// in float).
Vec3d WideLoad(const Vec3d& f) { return f; }
Vec6d WideLoad(const Vec6f& f) { return Widen(f); }
Vec3d StoredLoad(const Vec3d& v) { return v; }

Vec6f StoredLoad(const Vec6d& v)
{
    Vec6f r;
    CopyVec6dToVec6f(&r, &v);
    return r;
}

void AddTo(Vec3d& a, const Vec3d& b) { AddAssignVec3d(&a, &b); }
void AddTo(Vec6d& a, const Vec6d& b) { AddAssignVec6d(&a, &b); }
void SubtractFrom(Vec3d& a, const Vec3d& b) { a = a - b; }
void SubtractFrom(Vec6d& a, const Vec6d& b) { SubAssignVec6d(&a, &b); }

void SubtractFrom(Vec6f& f, const Vec6d& w) { SubAssignVec6fVec6d(&f, &w); }

Vec3d Times(const Mat3d& b, const Vec3d& u)
{
    Vec3d v;
    MulMat3dVec3d(&v, &b, &u);
    return v;
}

Vec6d Times(const Mat6d& b, const Vec6d& u) { return *MulMat6dVec6dTmp(&b, &u); }
Vec3d TransposeTimes(const Mat3d& b, const Vec3d& u) { return *MulMat3dTVec3dTmp(&b, &u); }
Vec6d TransposeTimes(const Mat6d& b, const Vec6d& u) { return *MulMat6dTVec6dTmp(&b, &u); }

Vec3d Times(const SymMat3d& projector, const Vec3d& v)
{
    Vec3d r;
    MulSymMat3dVec3d(&r, &projector, &v);
    return r;
}

Vec6d Times(const SymMat6d& projector, const Vec6d& v) { return *MulMat6dVec6dTmp(ExpandSymMat6dTmp(&projector), &v); }

// b = b P and b = P b.
void ProjectColumns(Mat3d& b, const SymMat3d& projector) { MulMat3dSymMat3d(&b, &b, &projector); }
void ProjectColumns(Mat6d& b, const SymMat6d& projector) { b = *MulMat6dSymMat6dTmp(&b, &projector); }
void ProjectRows(Mat3d& b, const SymMat3d& projector) { MulSymMat3dMat3d(&b, &projector, &b); }
void ProjectRows(Mat6d& b, const SymMat6d& projector) { b = *MulSymMat6dMat6dTmp(&projector, &b); }

// The vertex system k11 and the rigid-mode data of the library, by block size.
struct VertexBlocks3 {
    using Fix = row_fix3_t;
    static SymMat3d* diag() { return k11.diag; }
    static Mat3d* offdiag() { return k11.offdiag; }
    static Vec3d* rhs() { return k11.rhs; }
    static lib3::RigidModes& modes() { return lib3::rigidModes; }
};

struct VertexBlocks6 {
    using Fix = row_fix6_t;
    static SymMat6d* diag() { return k11.diag6; }
    static Mat6d* offdiag() { return k11.offdiag6; }
    static Vec6f* rhs() { return k11.rhs6; }
    static lib6::RigidModes& modes() { return lib6::rigidModes; }
};

// The fixes registered per component, when there are at least least_count: with one
// supercomponent every fix holds every component, else only its own.
template <class Modes>
void RegisterComponentFixes(Modes& modes, int32_t least_count)
{
    const int32_t count = node_components.n;
    // ApplyDirichletTo passes 2, since its row loop has already registered the fixes of a lone
    // component; AddFixesToRigidModes has no such loop and passes 1.
    if (count < least_count)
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
            // With three components in one supercomponent, a fix in component 1 is registered for
            // 0, 1 and 2; with several supercomponents, for 1 alone.
            for (int32_t c = one_supercomponent ? 0 : k; c < (one_supercomponent ? count : k + 1); ++c)
                modes.addConstraints(c, mask, &r, x);
        }
}

// K' = P K P + s (I - P) and f' = P (f - K u) + s u row by row; the coupling of a row to a
// fixed column moves K u of that column to the row's load.
template <class B>
void ApplyDirichletTo()
{
    const int32_t n = k11.n;
    if (n <= 0 || !node_fixes)
        return;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        AddTranslationSquares(sum, B::diag()[i]);
    // The mean is per row, not per entry: if all three diagonal entries of each row are 10, s is
    // 0.1 * sqrt(300), about 1.73. It is computed before the loop, which overwrites the diagonal
    // blocks.
    const double s = 0.1 * std::sqrt(sum / n);

    for (int32_t i = 0; i < n; ++i) {
        typename B::Fix fi;
        const bool fixed_i = FixOfRow(i, &fi);
        // The load of a fixed row starts as s u. If all its directions are fixed, P is zero and
        // nothing else is added: s = 2 and u = 0.01 leave the equation 2 x = 0.02.
        auto a = fixed_i ? Scaled(fi.u, s) : WideLoad(B::rhs()[i]);
        if (fixed_i) {
            auto d = PenaltyBlock(fi.p, s);
            if (fi.free) {
                // k refers to the stored block, so both uses must come before d replaces it. The
                // load read here already contains what earlier rows moved into it.
                const auto& k = B::diag()[i];
                AddTo(a, ProjectedLoad(fi.p, k, B::rhs()[i], fi.u));
                AddProjectedStiffness(d, fi.p, k);
            }
            B::diag()[i] = d;
            // With one graph component every fix holds it; several are registered below.
            if (node_components.n == 1)
                B::modes().addConstraints(0, NodeFixMask(node_fixes[fi.entity].flags), &fi.r,
                                          PointOf(fi.entity));
        }

        // The loads of both rows are corrected from this one block, so each coupling has to be
        // stored once; a mirrored copy would be subtracted a second time.
        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e) {
            const int32_t c = k11.adjncy[e];
            typename B::Fix fc;
            const bool fixed_c = FixOfRow(c, &fc);
            if (!fixed_i && !fixed_c)
                continue;
            auto& b = B::offdiag()[e];
            // Both load corrections need the block as it was stored. Projecting its columns first
            // would cancel b u, since u lies in the fixed directions of c, so the projections come
            // last.
            if (fixed_c && fi.free) {
                auto v = Times(b, fc.u);
                if (fixed_i)
                    v = Times(fi.p, v);
                SubtractFrom(a, v);
            }
            // The load of row c is changed directly, whether that row has been handled or is still
            // to come. For a fixed c, w is already projected, so the projection in its own turn
            // leaves it unchanged apart from rounding.
            if (fixed_i && fc.free) {
                auto w = TransposeTimes(b, fi.u);
                if (fixed_c)
                    w = Times(fc.p, w);
                SubtractFrom(B::rhs()[c], w);
            }
            if (fixed_c)
                ProjectColumns(b, fc.p);
            if (fixed_i)
                ProjectRows(b, fi.p);
        }
        // The load is summed in double up to here, so a float right-hand side is rounded once for
        // the row's own sum.
        B::rhs()[i] = StoredLoad(a);
    }
    // With one graph component the rows have registered them.
    RegisterComponentFixes(B::modes(), 2);
}

} // namespace

// Stiffness goes to the fixed directions only: P = diag(1, 1, 0) and s = 5 give diag(0, 0, 5), and
// P K P fills the other two directions.
SymMat3d PenaltyBlock(const SymMat3d& projector, double s)
{
    return SymMat3d{s * (1.0 - projector.xx), s * (1.0 - projector.yy), s * (1.0 - projector.zz),
                    -s * projector.xy, -s * projector.xz, -s * projector.yz};
}

// Multiplies the transpose of the masked rows by the full R. A single bit whose local axis is
// (0.6, 0.8, 0) gives xx = 0.36, xy = 0.48, yy = 0.64 and zeros elsewhere; bits of 0 give the zero
// matrix.
SymMat3d DirectionProjector(const Mat3d& r, uint32_t bits)
{
    Mat3d masked_rows, full;
    MaskRowsMat3d(&masked_rows, &r, bits);
    MulMat3dTMat3dOut(&masked_rows, &r, &full);
    SymMat3d projector;
    PackSymMat3d(&projector, &full);
    return projector;
}

void ApplyDirichlet() { ApplyDirichletTo<VertexBlocks3>(); }

void AddFixesToRigidModes()
{
    if (node_fixes)
        RegisterComponentFixes(lib3::rigidModes, 1);
}

void ApplyDirichlet6() { ApplyDirichletTo<VertexBlocks6>(); }

// Keeps the part of the mid-node value that the linear interpolation does not reach, divided by
// the mode's value at the middle. A mid value of 0.5 with end values 0.2 and 0.4 becomes (0.5 -
// 0.3) / edge_mode_mid. The result replaces its input, so an edge may be converted only once per
// set of values; a second pass would subtract the ends again.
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
        // When all three systems are 0 the values share the global axes and can be added directly.
        // Otherwise each end's values are first turned into the edge's frame.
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
                // Combines both frames, so that one rotation takes the values from the vertex axes
                // to the edge axes.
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
        // The mask refers to the edge's own axes, in which value now stands; directions free on
        // the edge get a zero coefficient.
        MaskVec6d(&masked, &value, mask);
        DivideAssignVec6d(&masked, edge_mode_mid);
        CopyVec6dToVec6f(&node_fix_values[entity], &masked);
    }
}

Vec6f* GetDofFix(Vec6f* prescribed, int32_t dof_node) { return GetEntityFix(prescribed, DofNodeToEntity(dof_node)); }

Vec6f* GetEntityFix(Vec6f* prescribed, dof_node_owner_t owner)
{
    *prescribed = Vec6f{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (!node_fixes)
        return prescribed;
    const node_fix_t& fix = node_fixes[owner.entity];
    const uint32_t mask = NodeFixMask(fix.flags);
    if (mask == 0)
        return prescribed;
    Vec6d value, masked;
    CopyVec6fToVec6d(&value, &node_fix_values[owner.entity]);
    if (owner.rotational) {
        // The rotations move to the first half and the mask moves with them: bit 4, for ry,
        // becomes bit 1. An entity fixed only in translation thus yields zero.
        const Vec6d rotations{value.rx, value.ry, value.rz, 0.0, 0.0, 0.0};
        MaskVec6d(&masked, &rotations, mask >> 3);
    } else {
        MaskVec6d(&masked, &value, mask);
    }
    const Vec3d x = PointOf(owner.entity);
    Vec6d global;
    // The rotation comes after the masking because the mask bits name local axes; a single fixed
    // local direction can have components along several global axes.
    RotateVec6d(NodeRotation(&fix, &x), &masked, &global);
    return CopyVec6dToVec6f(prescribed, &global);
}

bool HasNonzeroDirichlet()
{
    if (nonzero_prescribed_values)
        return true;
    return ModelContactsLoadTheModel();
}

// Projects onto the fixed directions, the complement of the p that FixOfRow forms from the free
// ones. Rotational fixes are ignored, so an entity held only in rotation gives zero.
SymMat3d* FixProjector(SymMat3d* projector, int32_t entity)
{
    *projector = SymMat3d{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (!node_fixes)
        return projector;
    const node_fix_t& fix = node_fixes[entity];
    const uint32_t fixed = NodeFixMask(fix.flags) & FIX_TRANSLATIONS;
    if (fixed == 0)
        return projector;
    const Vec3d x = PointOf(entity);
    *projector = DirectionProjector(*NodeRotation(&fix, &x), fixed);
    return projector;
}
