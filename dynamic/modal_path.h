#pragma once

// What differs between the 3-dof and the shell-only path of the modal vector operations,
// for the templates that serve both (dynamic/modal_vectors.h).

#include <algorithm>
#include <cstdint>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/concentrated_mass.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "dynamic/edge_transforms.h"
#include "dynamic/found_modes.h"
#include "dynamic/geometric_stiffness_product.h"
#include "dynamic/mass_diagonal.h"
#include "dynamic/modal_vectors.h"
#include "elements/nodal_arrays.h"
#include "sparse/globals.h"

inline Vec3d MulSymMat3dVec3d(const SymMat3d& a, const Vec3d& v)
{
    return Vec3d{a.xx * v.x + a.xy * v.y + a.xz * v.z, a.xy * v.x + a.yy * v.y + a.yz * v.z,
                 a.xz * v.x + a.yz * v.y + a.zz * v.z};
}

template <int NDOF>
struct modal_path;

template <>
struct modal_path<3> {
    using value_t = Vec3d;
    using float_t = Vec3f;
    using summary_t = lib3::mode_summary_t;
    static constexpr int N = 3;

    static found_mode_list_of<Vec3d>& modes() { return found_modes; }
    static summary_t*& table() { return mode_table; }
    static lib3::ContactManager* manager() { return lib3::contactManager; }
    // The length of every field: the rows of the level.
    static int32_t length() { return LevelFieldLength(); }
    // Deflation runs over the dof nodes of the level (all of them at the eigen solve).
    static int32_t deflationLength() { return n_unknown_nodes; }
    // The entries a rigid mode is scaled over: the vertex rows on a first level.
    static int32_t rigidModeLength() { return DofNodeCount(p_stage != 1); }
    static int32_t massLength() { return static_cast<int32_t>(mass_diag.size()); }

    static double dot(const Vec3d* a, const Vec3d* b, int32_t n) { return DotArrayVec3d(a, b, n); }
    static void secondProduct(Vec3d* y, const Vec3d* x) { MatrixVectorMulRM_g(y, x); }
    static void stiffnessProduct(Vec3d* y, const Vec3d* x, Vec3d* t)
    {
        lib3::ConstrainedMatrixVectorMul(y, x, t, p_cycle > 0);
    }
    static int32_t storedRigidModes() { return lib3::rigidModes.storedCount(); }
    static void constraintMasks(int32_t n, Vec3d* v) { lib3::ApplyConstraintMasks(n, v); }
    static void toNodal(Vec3d* v) { lib3::HierarchicToNodalEdges(v); }
    static void toHierarchic(Vec3d* v) { lib3::NodalToHierarchicEdges(v); }
    static Vec3d mass(int32_t i, const Vec3d& x) { return MulSymMat3dVec3d(mass_diag[i], x); }
    static void addConcentrated(const ConcentratedMass& c, Vec3d* y, const Vec3d* x) { c.addProduct(y, x); }
    static double concentratedInner(const ConcentratedMass& c, const Vec3d* a, const Vec3d* b)
    {
        return c.innerProduct(a, b);
    }
    static Vec3d translation(const Vec3d& v) { return v; }
};

template <>
struct modal_path<6> {
    using value_t = Vec6d;
    using float_t = Vec6f;
    using summary_t = lib6::mode_summary_t;
    static constexpr int N = 6;

    static found_mode_list_of<Vec6d>& modes() { return found_modes6; }
    static summary_t*& table() { return mode_table6; }
    static lib6::ContactManager* manager() { return lib6::contactManager; }
    static int32_t length() { return n_vertex_nodes; }
    static int32_t deflationLength() { return n_vertex_nodes; }
    static int32_t rigidModeLength() { return n_vertex_nodes; }
    static int32_t massLength()
    {
        return static_cast<int32_t>(std::min(mass_diag.size(), mass_diag6.size()));
    }

    static double dot(const Vec6d* a, const Vec6d* b, int32_t n) { return DotArrayVec6d(a, b, n); }
    static void secondProduct(Vec6d* y, const Vec6d* x) { MatrixVectorMulRM_g6(y, x); }
    static void stiffnessProduct(Vec6d* y, const Vec6d* x, Vec6d* t)
    {
        lib6::ConstrainedMatrixVectorMul(y, x, t, p_cycle > 0);
    }
    static int32_t storedRigidModes() { return lib6::rigidModes.storedCount(); }
    static void constraintMasks(int32_t n, Vec6d* v) { lib6::ApplyConstraintMasks(n, v); }
    // A shell-only model has no hierarchic edge unknowns.
    static void toNodal(Vec6d*) {}
    static void toHierarchic(Vec6d*) {}
    static Vec6d mass(int32_t i, const Vec6d& x)
    {
        const Vec3d t = MulSymMat3dVec3d(mass_diag[i], Vec3d{x.tx, x.ty, x.tz});
        const Vec3d r = MulSymMat3dVec3d(mass_diag6[i], Vec3d{x.rx, x.ry, x.rz});
        return Vec6d{t.x, t.y, t.z, r.x, r.y, r.z};
    }
    static void addConcentrated(const ConcentratedMass& c, Vec6d* y, const Vec6d* x) { c.addProduct6(y, x); }
    static double concentratedInner(const ConcentratedMass& c, const Vec6d* a, const Vec6d* b)
    {
        return c.innerProduct6(a, b);
    }
    static Vec3d translation(const Vec6d& v) { return Vec3d{v.tx, v.ty, v.tz}; }
};

// n entries through Allocate; an empty field cannot be worked on: the out-of-memory report.
template <class V>
V* AllocField(int32_t n)
{
    if (n <= 0)
        OutOfMemory(nullptr, 0);
    return static_cast<V*>(Allocate(sizeof(V) * static_cast<size_t>(n), nullptr));
}

// The model's masses must cover the field before a product reads them.
template <class P>
void RequireMasses(int32_t n)
{
    if (P::massLength() < n)
        InternalError("The lumped masses cover %d of %d dof nodes", P::massLength(), n);
}
