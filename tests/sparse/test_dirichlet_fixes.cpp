/*
 * Checks how prescribed displacements are built into the block system k11, and the helpers that
 * read or convert fixes, against dense reference calculations. The fixture fills the global node,
 * fix and coordinate system arrays, because the routines under test take their input from there,
 * and clears or restores them after each test. A typical test calls setEntities, then fix for each
 * support, then checkAgainstDense, which builds k11, applies the fixes and reads the result back.
 * That result is compared with a projected dense matrix and with the solution of a constrained
 * minimisation. Further fixtures add graph components for rigid modes and an edge with a
 * mid-point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/integrator/shape_functions.h"
#include "elements/vectors.h"
#include "sparse/coord_systems.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

using NestedMatrix = std::vector<std::vector<double>>;

double Component(const Vec3d& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// Copies row by row into row-major storage. The input must be square, since the row count is also
// used as the width.
dense_reference::Dense DenseOf(const NestedMatrix& a)
{
    const int32_t n = static_cast<int32_t>(a.size());
    dense_reference::Dense d(n, n);
    for (int32_t i = 0; i < n; ++i)
        std::copy(a[i].begin(), a[i].end(), d.v.begin() + static_cast<ptrdiff_t>(i) * n);
    return d;
}

std::vector<double> Solve(const NestedMatrix& a, const std::vector<double>& b)
{
    return dense_reference::Solve(DenseOf(a), b);
}

bool IsPositiveDefinite(const NestedMatrix& a) { return dense_reference::IsPositiveDefinite(DenseOf(a)); }

// Forms M times its transpose plus the identity, so no eigenvalue is below 1 apart from rounding.
NestedMatrix RandomSpd(size_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    NestedMatrix m(n, std::vector<double>(n));
    for (auto& row : m)
        for (double& v : row)
            v = value(rng);
    NestedMatrix a(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            // Entries (i, j) and (j, i) sum the same products in the same order, so the matrix is
            // exactly symmetric. The exact comparison in WithoutFixesOrRowsNothingChanges needs
            // this, because readK11 mirrors one triangle.
            for (size_t k = 0; k < n; ++k)
                a[i][j] += m[i][k] * m[j][k];
            if (i == j)
                a[i][j] += 1.0;
        }
    return a;
}

// One fixed group of three unknowns: the global directions it fixes and their values.
struct group_fix_t {
    size_t first;           // first scalar unknown of the group
    // Unit vectors in global axes, perpendicular to each other because they are rows of one
    // rotation. dirs[k] belongs to values[k], and there are at most three.
    std::vector<Vec3d> dirs;
    std::vector<double> values;
};

// Vertex nodes at given points with their fixes and a complete k11 in half storage; the
// model globals are set up for the routines and restored afterwards.
class DirichletTest : public ::testing::Test {
protected:
    // Saves the globals before overwriting them. Index 0 becomes the global Cartesian system and
    // index 1 the normal system, so the first system a test adds gets index 2.
    void SetUp() override
    {
        saved_systems_ = coord_systems;
        saved_normal_ = normal_cs;
        saved_model_type_ = model_type;
        coord_systems.assign(1, coord_sys_t{});
        coord_systems[0].type = CS_CARTESIAN;
        coord_sys_t normal;
        normal.type = CS_NORMAL;
        coord_systems.push_back(normal);
        normal_cs = 1;
        model_type = MT_3D;
        six_dof_model = false;
        // Components left by another test of this binary would make the fixes register
        // with rigid modes that were never set up.
        node_components = component_graph_t{};
    }

    // Releases what setEntities, buildK11 and the edge fixture allocated. The pointers are nulled
    // so that the next test starts without fixes or edges, and freeing a null pointer is harmless
    // where a test never allocated one.
    void TearDown() override
    {
        k11.freeArrays();
        k11.n = k11.n_adj = 0;
        std::free(node_xyz);
        std::free(node_fixes);
        std::free(node_fix_values);
        std::free(edge_nodes);
        node_xyz = nullptr;
        node_fixes = nullptr;
        node_fix_values = nullptr;
        edge_nodes = nullptr;
        n_vertex_nodes = n_edges = n_entities = 0;
        entity_dof_nodes.clear();
        dof_node_entities.clear();
        nonzero_prescribed_values = 0;
        p_cycle = 0;
        coord_systems = saved_systems_;
        normal_cs = saved_normal_;
        model_type = saved_model_type_;
        six_dof_model = false;
    }

    // Vertex nodes come first and the remaining points are edge entities: three points with a
    // vertex_count of 2 give one edge, entity 2. The zeroed fixes mean that nothing is fixed until
    // fix is called.
    void setEntities(const std::vector<Vec3d>& points, int32_t vertex_count)
    {
        n_entities = static_cast<int32_t>(points.size());
        n_vertex_nodes = vertex_count;
        n_edges = n_entities - vertex_count;
        node_xyz = static_cast<Vec3f*>(std::calloc(points.size(), sizeof(Vec3f)));
        for (size_t i = 0; i < points.size(); ++i)
            node_xyz[i] = Vec3f{static_cast<float>(points[i].x), static_cast<float>(points[i].y),
                                static_cast<float>(points[i].z)};
        node_fixes = static_cast<node_fix_t*>(std::calloc(points.size(), sizeof(node_fix_t)));
        node_fix_values = static_cast<Vec6f*>(std::calloc(points.size(), sizeof(Vec6f)));
    }

    // Returns the coordinates after their rounding to float, so frames computed in the tests use
    // the same positions as the routines do.
    Vec3d point(int32_t e) const { return {node_xyz[e].x, node_xyz[e].y, node_xyz[e].z}; }

    // Normalises the axes but does not make them perpendicular, so the caller must pass
    // perpendicular ones. The third axis completes a right-handed frame, and the return value is
    // the index to hand to fix.
    int32_t addSystem(int32_t type, Vec3d origin, Vec3d axis1, Vec3d axis2)
    {
        coord_sys_t c;
        c.type = type;
        c.origin = origin;
        c.axis1 = Unit(axis1);
        c.axis2 = Unit(axis2);
        c.axis3 = Cross(c.axis1, c.axis2);
        coord_systems.push_back(c);
        return static_cast<int32_t>(coord_systems.size()) - 1;
    }

    // A tilted Cartesian system.
    int32_t tiltedSystem()
    {
        // The cross product is perpendicular to a1 but not of unit length. addSystem normalises
        // it.
        const Vec3d a1 = Unit({1.0, 2.0, -0.5});
        return addSystem(CS_CARTESIAN, {0, 0, 0}, a1, Cross(Unit({0.2, -0.1, 1.0}), a1));
    }

    // Bits 0 to 2 of the mask fix the local translations and bits 3 to 5 the local rotations; mask
    // 5 fixes the first and third axis. Values are given per local axis and are stored even where
    // the mask leaves the axis free. The normal is needed only with normal_cs.
    void fix(int32_t entity, int32_t system, uint32_t mask, std::array<float, 6> values, Vec3d normal = {0, 0, 0})
    {
        node_fixes[entity] = node_fix_t{NodeFixFlags(system, mask), normal};
        node_fix_values[entity] = Vec6f{values[0], values[1], values[2], values[3], values[4], values[5]};
    }

    // Every pair of rows coupled, each pair stored once in the lower-numbered row.
    void buildK11(const NestedMatrix& a, const std::vector<double>& f, int block)
    {
        const int32_t n = static_cast<int32_t>(f.size()) / block;
        k11.n = n;
        // Three rows give the columns {1, 2, 2} and the offsets {0, 2, 3, 3}.
        k11.n_adj = n * (n - 1) / 2;
        // At least one element is allocated, so that zero rows or a single row without neighbours
        // still yield real arrays.
        const size_t rows = static_cast<size_t>(std::max(n, 1));
        const size_t entries = static_cast<size_t>(std::max(k11.n_adj, 1));
        k11.xadj = static_cast<int32_t*>(std::calloc(rows + 1, sizeof(int32_t)));
        k11.adjncy = static_cast<int32_t*>(std::calloc(entries, sizeof(int32_t)));
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t c = i + 1; c < n; ++c)
                k11.adjncy[k++] = c;
            k11.xadj[i + 1] = k;
        }
        // Entry (i, j) of the block in block row r and block column c of the scalar matrix.
        auto at = [&](int32_t r, int32_t c, int i, int j) { return a[block * r + i][block * c + j]; };
        if (block == 3) {
            k11.diag = static_cast<SymMat3d*>(std::calloc(rows, sizeof(SymMat3d)));
            k11.offdiag = static_cast<Mat3d*>(std::calloc(entries, sizeof(Mat3d)));
            k11.rhs = static_cast<Vec3d*>(std::calloc(rows, sizeof(Vec3d)));
            for (int32_t i = 0; i < n; ++i) {
                k11.diag[i] = SymMat3d{at(i, i, 0, 0), at(i, i, 1, 1), at(i, i, 2, 2),
                                       at(i, i, 0, 1), at(i, i, 0, 2), at(i, i, 1, 2)};
                k11.rhs[i] = Vec3d{f[3 * i], f[3 * i + 1], f[3 * i + 2]};
                for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e)
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c)
                            k11.offdiag[e].a[3 * r + c] = at(i, k11.adjncy[e], r, c);
            }
        } else {
            k11.diag6 = static_cast<SymMat6d*>(std::calloc(rows, sizeof(SymMat6d)));
            k11.offdiag6 = static_cast<Mat6d*>(std::calloc(entries, sizeof(Mat6d)));
            // Right-hand sides of six-component rows are floats, whereas the three-component ones
            // above are doubles, so loads are rounded here.
            k11.rhs6 = static_cast<Vec6f*>(std::calloc(rows, sizeof(Vec6f)));
            for (int32_t i = 0; i < n; ++i) {
                // Only the upper triangle is written, and SYM6_INDEX gives the packed position of
                // each pair.
                for (int r = 0; r < 6; ++r)
                    for (int c = r; c < 6; ++c)
                        k11.diag6[i].a[SYM6_INDEX[r][c]] = at(i, i, r, c);
                float* rhs = &k11.rhs6[i].tx;
                for (int r = 0; r < 6; ++r)
                    rhs[r] = static_cast<float>(f[6 * i + r]);
                for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e)
                    for (int r = 0; r < 6; ++r)
                        for (int c = 0; c < 6; ++c)
                            k11.offdiag6[e].a[6 * r + c] = at(i, k11.adjncy[e], r, c);
            }
        }
    }

    // The matrix and right-hand side that k11 holds now.
    void readK11(int block, NestedMatrix* a, std::vector<double>* f) const
    {
        // Expands the half storage to a full square matrix, so that it can be compared entry by
        // entry and passed to the dense solver.
        const size_t n = static_cast<size_t>(k11.n) * block;
        a->assign(n, std::vector<double>(n, 0.0));
        f->assign(n, 0.0);
        for (int32_t i = 0; i < k11.n; ++i) {
            for (int r = 0; r < block; ++r) {
                for (int c = 0; c < block; ++c) {
                    double v;
                    if (block == 3) {
                        const SymMat3d& d = k11.diag[i];
                        // Unpacks the six stored values to a row-major 3x3 block; xy, xz and yz
                        // each appear twice.
                        const double full[9] = {d.xx, d.xy, d.xz, d.xy, d.yy, d.yz, d.xz, d.yz, d.zz};
                        v = full[3 * r + c];
                    } else {
                        v = k11.diag6[i].a[SYM6_INDEX[r][c]];
                    }
                    (*a)[block * i + r][block * i + c] = v;
                }
                (*f)[block * i + r] = block == 3 ? (&k11.rhs[i].x)[r] : (&k11.rhs6[i].tx)[r];
            }
            for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e) {
                const int32_t c = k11.adjncy[e];
                // A block is stored once, so its transpose is written to the mirrored position as
                // well.
                for (int r = 0; r < block; ++r)
                    for (int q = 0; q < block; ++q) {
                        const double v = block == 3 ? k11.offdiag[e].a[3 * r + q] : k11.offdiag6[e].a[6 * r + q];
                        (*a)[block * i + r][block * c + q] = v;
                        (*a)[block * c + q][block * i + r] = v;
                    }
            }
        }
    }

    // The fixed groups of the dof nodes, read back from the fixes through their frames.
    std::vector<group_fix_t> groupFixes(int block) const
    {
        // Uses k11.n for the number of rows, so k11 has to be built first. Rows without a fix add
        // no group.
        std::vector<group_fix_t> groups;
        for (int32_t row = 0; row < k11.n; ++row) {
            const dof_node_owner_t owner = DofNodeToEntity(row);
            const node_fix_t& f = node_fixes[owner.entity];
            const Vec3d x = point(owner.entity);
            // Row k of the rotation is local axis k in global components, which is why the
            // directions below are read from entries 3k to 3k + 2.
            const Mat3d r = *NodeRotation(&f, &x);
            const float* values = &node_fix_values[owner.entity].tx;
            // A block of six holds two groups, translations and then rotations; a block of three
            // holds one.
            for (int half = 0; half < block / 3; ++half) {
                // A rotation row of a mixed model is a block of three that must read mask bits and
                // values 3 to 5. In a block of six the second half reads them.
                const int shift = owner.rotational ? 3 : 3 * half;
                group_fix_t g{static_cast<size_t>(block * row + 3 * half), {}, {}};
                for (int k = 0; k < 3; ++k)
                    if ((NodeFixMask(f.flags) >> (shift + k)) & 1u) {
                        g.dirs.push_back({r.a[3 * k], r.a[3 * k + 1], r.a[3 * k + 2]});
                        g.values.push_back(values[shift + k]);
                    }
                if (!g.dirs.empty())
                    groups.push_back(g);
            }
        }
        return groups;
    }

    // K' = P K P + s (I - P) and f' = P (f - K u) + s u, formed densely.
    static void ExpectedSystem(const NestedMatrix& a, const std::vector<double>& f, const std::vector<group_fix_t>& groups,
                               double s, NestedMatrix* a_out, std::vector<double>* f_out)
    {
        // With one fixed direction (0, 0, 1) and value 0.5, P is diag(1, 1, 0) and u is (0, 0,
        // 0.5). The third equation becomes s x = 0.5 s, which yields the prescribed value. P is a
        // projector only because the directions of a group are orthonormal.
        const size_t n = f.size();
        NestedMatrix p(n, std::vector<double>(n, 0.0));
        std::vector<double> u(n, 0.0);
        for (size_t i = 0; i < n; ++i)
            p[i][i] = 1.0;
        for (const group_fix_t& g : groups)
            for (size_t k = 0; k < g.dirs.size(); ++k)
                for (int i = 0; i < 3; ++i) {
                    u[g.first + i] += g.values[k] * Component(g.dirs[k], i);
                    for (int j = 0; j < 3; ++j)
                        p[g.first + i][g.first + j] -= Component(g.dirs[k], i) * Component(g.dirs[k], j);
                }
        auto mul = [n](const NestedMatrix& x, const NestedMatrix& y) {
            NestedMatrix z(n, std::vector<double>(n, 0.0));
            for (size_t i = 0; i < n; ++i)
                for (size_t k = 0; k < n; ++k)
                    for (size_t j = 0; j < n; ++j)
                        z[i][j] += x[i][k] * y[k][j];
            return z;
        };
        *a_out = mul(mul(p, a), p);
        // Puts s on the fixed directions, where the projected matrix is zero. Without it the
        // matrix would be singular.
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                (*a_out)[i][j] += s * ((i == j ? 1.0 : 0.0) - p[i][j]);
        // The load from the prescribed values uses the original matrix, because the projected one
        // no longer couples fixed and free directions.
        std::vector<double> r(n);
        for (size_t i = 0; i < n; ++i) {
            // Repeats the rounding that rhs6 applies when it stores the loads.
            r[i] = static_cast<float>(f[i]);
            for (size_t j = 0; j < n; ++j)
                r[i] -= a[i][j] * u[j];
        }
        f_out->assign(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j)
                (*f_out)[i] += p[i][j] * r[j];
            (*f_out)[i] += s * u[i];
        }
    }

    // The minimiser of x K x / 2 - f x under the fixes, from the saddle-point system.
    static std::vector<double> ConstrainedSolution(const NestedMatrix& a, const std::vector<double>& f,
                                                   const std::vector<group_fix_t>& groups)
    {
        // Adds one multiplier and one constraint row per fixed direction. This route uses neither
        // projection nor penalty, so it checks the result independently of ExpectedSystem.
        const size_t n = f.size();
        size_t m = 0;
        for (const group_fix_t& g : groups)
            m += g.dirs.size();
        // The lower-right block stays zero, so this system is indefinite even though the stiffness
        // matrix is definite.
        NestedMatrix kkt(n + m, std::vector<double>(n + m, 0.0));
        std::vector<double> rhs(n + m, 0.0);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j)
                kkt[i][j] = a[i][j];
            rhs[i] = static_cast<float>(f[i]);
        }
        // Runs on across the groups, so the constraint rows fill n to n + m - 1 in the order of
        // the groups.
        size_t row = n;
        for (const group_fix_t& g : groups)
            for (size_t k = 0; k < g.dirs.size(); ++k, ++row) {
                for (int i = 0; i < 3; ++i)
                    kkt[row][g.first + i] = kkt[g.first + i][row] = Component(g.dirs[k], i);
                rhs[row] = g.values[k];
            }
        std::vector<double> x = Solve(kkt, rhs);
        // Drops the multipliers and keeps the displacements.
        x.resize(n);
        return x;
    }

    // Sums the squares of the first three diagonal entries of each block row, but divides by the
    // number of rows and not by three times that. If these entries are all 2, each row adds 12 and
    // the result is 0.1 * sqrt(12) = 0.346. Rotations in blocks of six do not count.
    static double Penalty(const NestedMatrix& a, int block)
    {
        const size_t rows = a.size() / block;
        double sum = 0.0;
        for (size_t i = 0; i < rows; ++i)
            for (int k = 0; k < 3; ++k)
                sum += a[block * i + k][block * i + k] * a[block * i + k][block * i + k];
        return 0.1 * std::sqrt(sum / static_cast<double>(rows));
    }

    // Applies the fixes to k11 built from (a, f) and checks the result against the dense
    // net effect and the solution against the constrained minimiser.
    void checkAgainstDense(const NestedMatrix& a, const std::vector<double>& f, int block)
    {
        // The entities and fixes must be in place before this call. The groups are collected after
        // k11 is built, because its row count is needed, and before the fixes are applied.
        buildK11(a, f, block);
        const std::vector<group_fix_t> groups = groupFixes(block);
        // Without any group the comparison would pass without testing a fix.
        ASSERT_FALSE(groups.empty());
        if (block == 3)
            ApplyDirichlet();
        else
            ApplyDirichlet6();

        NestedMatrix got_a, want_a;
        std::vector<double> got_f, want_f;
        readK11(block, &got_a, &got_f);
        // The penalty comes from the input matrix, since k11 has been changed by now.
        ExpectedSystem(a, f, groups, Penalty(a, block), &want_a, &want_f);
        const size_t n = f.size();
        // Right-hand sides mix loads with penalty terms, so their error is judged relative to the
        // largest expected entry.
        double f_scale = 0.0;
        for (double v : want_f)
            f_scale = std::max(f_scale, std::fabs(v));
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j)
                EXPECT_NEAR(got_a[i][j], want_a[i][j], 1e-12 * n) << "(" << i << ", " << j << ")";
            EXPECT_NEAR(got_f[i], want_f[i], 1e-6 * f_scale) << "rhs " << i;
        }

        // The projected part is definite on the free directions and the penalty on the fixed ones,
        // so the sum must be definite.
        EXPECT_TRUE(IsPositiveDefinite(got_a));
        const std::vector<double> x = Solve(got_a, got_f);
        const std::vector<double> want_x = ConstrainedSolution(a, f, groups);
        double x_scale = 0.0;
        for (double v : want_x)
            x_scale = std::max(x_scale, std::fabs(v));
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(x[i], want_x[i], 1e-5 * x_scale) << "unknown " << i;
        // The fixed directions carry their prescribed values.
        for (const group_fix_t& g : groups)
            for (size_t k = 0; k < g.dirs.size(); ++k) {
                const Vec3d v{x[g.first], x[g.first + 1], x[g.first + 2]};
                EXPECT_NEAR(v.x * g.dirs[k].x + v.y * g.dirs[k].y + v.z * g.dirs[k].z, g.values[k], 1e-5 * x_scale);
            }
    }

private:
    std::vector<coord_sys_t> saved_systems_;
    int32_t saved_normal_ = -1;
    int32_t saved_model_type_ = -1;
};

// Draws from the caller's generator, so the values depend on what was drawn before. The tests use
// fixed seeds.
std::vector<double> RandomVector(size_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> f(n);
    for (double& v : f)
        v = value(rng);
    return f;
}

TEST_F(DirichletTest, SolidNodesInTheirOwnFrames)
{
    // Node 4 gets no fix, so the system also contains a free node that is coupled to fixed ones.
    setEntities({{0, 0, 0}, {1, 0.2, 0}, {0.3, 1, 0.5}, {1, 1, 1}, {2, 0.5, -1}}, 5);
    const int32_t tilted = tiltedSystem();
    const int32_t cyl = addSystem(CS_CYLINDRICAL, {0.5, 0.5, 0}, {1, 0, 0.2}, {0, 1, 0});
    fix(0, 0, 7, {0.01f, -0.02f, 0.03f});                          // fully fixed, global axes
    fix(1, tilted, 2, {0, 0.05f});                                 // one tilted direction
    fix(2, normal_cs, 4, {0, 0, -0.04f}, Unit({0.3, -0.2, 0.9}));  // along a face normal
    fix(3, cyl, 5, {0.02f, 0, 0.01f});                             // radial and axial
    std::mt19937 rng(5);
    const NestedMatrix a = RandomSpd(15, rng);
    checkAgainstDense(a, RandomVector(15, rng), 3);

    // The fully fixed node keeps only its penalty and its prescribed values.
    const double s = Penalty(a, 3);
    // With three fixed directions P is zero for this node, which leaves s times the identity on
    // its diagonal block and s times the values as its load.
    const SymMat3d& d = k11.diag[0];
    EXPECT_NEAR(d.xx, s, 1e-14 * s);
    EXPECT_NEAR(d.yy, s, 1e-14 * s);
    EXPECT_NEAR(d.zz, s, 1e-14 * s);
    EXPECT_EQ(d.xy, 0.0);
    EXPECT_EQ(d.xz, 0.0);
    EXPECT_EQ(d.yz, 0.0);
    EXPECT_FLOAT_EQ(k11.rhs[0].x, static_cast<float>(s * 0.01f));
    // Node 0 has the lowest number, so its own row stores its couplings to the four other nodes.
    for (int32_t e = k11.xadj[0]; e < k11.xadj[1]; ++e)
        for (double v : k11.offdiag[e].a)
            EXPECT_EQ(v, 0.0);
}

TEST_F(DirichletTest, ZeroValuesProjectTheLoads)
{
    setEntities({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 3);
    // The empty value list makes u zero, so the new load is just P f.
    fix(1, normal_cs, 4, {}, Unit({1, 1, 0}));
    std::mt19937 rng(9);
    const NestedMatrix a = RandomSpd(9, rng);
    const std::vector<double> f = RandomVector(9, rng);
    checkAgainstDense(a, f, 3);
    // Free nodes keep their loads; the fixed one loses its normal component.
    EXPECT_FLOAT_EQ(k11.rhs[0].x, static_cast<float>(f[0]));
    EXPECT_FLOAT_EQ(k11.rhs[2].z, static_cast<float>(f[8]));
    // The normal is (1, 1, 0) / sqrt(2), so x + y is proportional to the removed component, while
    // z lies in the free plane and keeps the load f[5].
    const Vec3d& r = k11.rhs[1];
    EXPECT_NEAR(r.x + r.y, 0.0, 1e-6);
    EXPECT_NEAR(r.z, f[5], 1e-6);
}

TEST_F(DirichletTest, ShellNodesWithRotations)
{
    // Both globals are switched, and setEntities comes after them. Four nodes with six unknowns
    // give the 24 rows used below.
    model_type = MT_6D;
    six_dof_model = true;
    setEntities({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.2}, {0, 1, 0}}, 4);
    const int32_t tilted = tiltedSystem();
    fix(0, 0, 63, {0.01f, 0, 0, 0, 0.002f, 0});                    // clamped
    // 0x2a is binary 101010, so bits 1, 3 and 5 are set and the values sit at the same positions
    // of the list.
    fix(1, tilted, 0x2a, {0, 0.03f, 0, 0.001f, 0, -0.002f});       // y, rotations x and z
    // 28 is binary 011100: the translation along the normal and the rotations about the two
    // tangents.
    fix(2, normal_cs, 28, {0, 0, 0.02f}, Unit({0.1, 0.2, 1.0}));   // edge fix along a normal
    std::mt19937 rng(13);
    checkAgainstDense(RandomSpd(24, rng), RandomVector(24, rng), 6);
}

TEST_F(DirichletTest, MixedModelRotationRowsUseTheRotationFix)
{
    // six_dof_model stays false from SetUp, so rows are blocks of three and a shell node takes two
    // of them.
    model_type = MT_MIXED;
    setEntities({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 3);
    // Entity 1 is a shell node with a translation and a rotation row.
    entity_dof_nodes = {0, -1, 1, 2, 3, -1};
    // The inverse of the table above, which holds a translation row and a rotation row per entity,
    // with -1 for none. Four rows of three give 12 unknowns.
    dof_node_entities = {0, 1, 1, 2};
    const int32_t tilted = tiltedSystem();
    fix(0, normal_cs, 4, {0, 0, 0.01f}, Unit({0, 0.6, 0.8}));
    // 0x0a sets bits 1 and 3. Row 1 takes bit 1 as its y translation, and row 2 takes bit 3 as its
    // x rotation after the shift by three.
    fix(1, tilted, 0x0a, {0, 0.02f, 0, 0.005f, 0, 0});  // translation y, rotation x
    std::mt19937 rng(17);
    checkAgainstDense(RandomSpd(12, rng), RandomVector(12, rng), 3);
}

// Bars between every pair of four nodes: a rigid truss whose six rigid modes the supports
// remove. Supports moved as one rigid body move the whole truss along without strain.
TEST_F(DirichletTest, RigidMotionOfTheSupportsMovesATrussRigidly)
{
    const std::vector<Vec3d> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.3, 1}};
    setEntities(points, 4);
    NestedMatrix a(12, std::vector<double>(12, 0.0));
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            // Each bar adds stiffness only along its own direction, 100 / length times the outer
            // product of n with itself.
            const Vec3d d{points[j].x - points[i].x, points[j].y - points[i].y, points[j].z - points[i].z};
            const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            const Vec3d n = Unit(d);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    const double k = 100.0 / length * Component(n, r) * Component(n, c);
                    a[3 * i + r][3 * i + c] += k;
                    a[3 * j + r][3 * j + c] += k;
                    a[3 * i + r][3 * j + c] -= k;
                    a[3 * j + r][3 * i + c] -= k;
                }
        }
    const Vec3d shift{0.01, -0.02, 0.005};
    const Vec3d omega{0.001, 0.002, -0.003};
    // A small rotation about the origin plus a shift. The displacement difference between two
    // nodes is perpendicular to the bar that joins them, so no bar changes length.
    auto motion = [&](const Vec3d& p) {
        const Vec3d w = Cross(omega, p);
        return Vec3d{shift.x + w.x, shift.y + w.y, shift.z + w.z};
    };
    // The prescribed values are the motion seen in each support's frame.
    auto support = [&](int32_t e, int32_t system, uint32_t mask, Vec3d normal) {
        // The fix is stored first because NodeRotation reads its system and normal. The values
        // follow once the frame is known.
        fix(e, system, mask, {}, normal);
        const Vec3d x = point(e);
        const Mat3d r = *NodeRotation(&node_fixes[e], &x);
        const Vec3d u = motion(x);
        float* values = &node_fix_values[e].tx;
        for (int k = 0; k < 3; ++k)
            if ((mask >> k) & 1u)
                values[k] = static_cast<float>(r.a[3 * k] * u.x + r.a[3 * k + 1] * u.y + r.a[3 * k + 2] * u.z);
    };
    const int32_t cyl = addSystem(CS_CYLINDRICAL, {0.1, 0.1, 0}, {1, 0, 0}, {0, 1, 0.1});
    // The masks fix 3 + 2 + 1 = 6 directions, just as many as there are rigid modes.
    support(0, 0, 7, {});
    support(1, cyl, 6, {});                   // circumferential and axial
    support(2, normal_cs, 4, Unit({0.1, 0.2, 1.0}));

    // The loads are zero, so the displacements come from the supports alone, including those of
    // node 3, which has no support.
    buildK11(a, std::vector<double>(12, 0.0), 3);
    ApplyDirichlet();
    NestedMatrix got;
    std::vector<double> f;
    readK11(3, &got, &f);
    // The matrix before the fixes is singular, so being definite here shows that the supports hold
    // the truss.
    ASSERT_TRUE(IsPositiveDefinite(got));
    const std::vector<double> x = Solve(got, f);
    for (int i = 0; i < 4; ++i) {
        const Vec3d want = motion(point(i));
        // The right-hand side is stored in float.
        EXPECT_NEAR(x[3 * i], want.x, 2e-6) << "node " << i;
        EXPECT_NEAR(x[3 * i + 1], want.y, 2e-6) << "node " << i;
        EXPECT_NEAR(x[3 * i + 2], want.z, 2e-6) << "node " << i;
    }
}

// Three vertex nodes in two graph components, {0, 1} and {2}; node 0 is clamped.
class RigidModeRegistration : public DirichletTest {
protected:
    // The base SetUp has to run first, because it saves and resets the globals that are filled
    // here.
    void SetUp() override
    {
        DirichletTest::SetUp();
        setEntities({{0, 0, 0}, {1, 0, 0}, {5, 0, 0}}, 3);
        fix(0, 0, 7, {});
        std::mt19937 rng(29);
        buildK11(RandomSpd(9, rng), RandomVector(9, rng), 3);
    }

    // node_components points into arrays of this fixture, so it is reset before they go away. The
    // rigid modes are cleared too, or later tests would register fixes with them.
    void TearDown() override
    {
        node_components = component_graph_t{};
        lib3::rigidModes.components.clear();
        lib3::rigidModes.graphComponents = nullptr;
        DirichletTest::TearDown();
    }

    // Labels hold one supercomponent number per component and are not copied here, so the caller's
    // array must outlive ApplyDirichlet. A count of 1 puts the three nodes together; the other
    // tests pass 2, which splits them.
    void components(int32_t count, const int32_t* labels)
    {
        node_components = component_graph_t{};
        node_components.n = count;
        node_components.n_adj = 3;
        node_components.starts = count == 1 ? starts_one_ : starts_two_;
        node_components.vertex = vertex_;
        node_components.label = const_cast<int32_t*>(labels);
        // The rigid modes take the address of the count, so the graph is filled in before this
        // call.
        lib3::rigidModes.init(&node_components.n);
    }

    int32_t held(int32_t component) const { return lib3::rigidModes.components[component].count; }

private:
    // Start offsets into vertex_: {0, 3} is one component with three nodes, {0, 2, 3} is the nodes
    // 0 and 1, then node 2.
    int32_t starts_one_[2] = {0, 3};
    int32_t starts_two_[3] = {0, 2, 3};
    int32_t vertex_[3] = {0, 1, 2};
};

TEST_F(RigidModeRegistration, OneComponentHoldsItsFixes)
{
    const int32_t label[1] = {0};
    components(1, label);
    ApplyDirichlet();
    // The clamped node contributes one fix for each of its three directions.
    EXPECT_EQ(held(0), 3);
}

TEST_F(RigidModeRegistration, OneSupercomponentSharesEveryFix)
{
    // Both components carry label 0, so component 1 must also count the three fixes, although its
    // only node is free.
    const int32_t labels[2] = {0, 0};
    components(2, labels);
    ApplyDirichlet();
    EXPECT_EQ(held(0), 3);
    EXPECT_EQ(held(1), 3);
}

TEST_F(RigidModeRegistration, SeveralSupercomponentsKeepTheirOwnFixes)
{
    // With different labels nothing is shared, and component 1 ends with a count of zero.
    const int32_t labels[2] = {0, 1};
    components(2, labels);
    ApplyDirichlet();
    EXPECT_EQ(held(0), 3);
    EXPECT_EQ(held(1), 0);
}

TEST_F(DirichletTest, WithoutFixesOrRowsNothingChanges)
{
    setEntities({{0, 0, 0}, {1, 0, 0}}, 2);
    std::mt19937 rng(21);
    const NestedMatrix a = RandomSpd(6, rng);
    const std::vector<double> f = RandomVector(6, rng);
    std::free(node_fixes);
    // A null fix array must leave the matrix and the loads bit for bit as they were, hence the
    // exact comparisons.
    node_fixes = nullptr;
    buildK11(a, f, 3);
    ApplyDirichlet();
    NestedMatrix got;
    std::vector<double> got_f;
    readK11(3, &got, &got_f);
    for (size_t i = 0; i < 6; ++i) {
        for (size_t j = 0; j < 6; ++j)
            EXPECT_EQ(got[i][j], a[i][j]);
        EXPECT_EQ(got_f[i], f[i]);
    }
    k11.freeArrays();
    // With no rows and the arrays released, both routines have to return without reading them.
    k11.n = k11.n_adj = 0;
    ApplyDirichlet();
    ApplyDirichlet6();
}

void ApplyWithAnUndefinedSystem()
{
    // Death tests match their pattern against stderr, so the message printed to stdout has to be
    // redirected first.
    StdoutToStderr();
    // Only systems 0 and 1 exist in this test, so index 7 is undefined. The mask must be nonzero
    // to make it a real fix.
    node_fixes[0].flags = NodeFixFlags(7, 1);
    ApplyDirichlet();
}

TEST_F(DirichletTest, UndefinedSystemOfAFixIsFatal)
{
    // In this style GoogleTest starts the test binary again for the child process, which then
    // repeats the setup of this test before it reaches the failing call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setEntities({{0, 0, 0}, {1, 0, 0}}, 2);
    std::mt19937 rng(23);
    buildK11(RandomSpd(6, rng), RandomVector(6, rng), 3);
    EXPECT_EXIT(ApplyWithAnUndefinedSystem(), ::testing::ExitedWithCode(FatalStatus(9)),
                "Fatal error #9: 'Coordinate system 7 is referenced but not defined'");
}

// The edge from vertex 0 to vertex 1 with its mid-point as entity 2.
class EdgeDirichletTest : public DirichletTest {
protected:
    void SetUp() override
    {
        DirichletTest::SetUp();
        // Entity 2 is the exact mid-point of the two vertices, so a linear field takes the mean of
        // its end values there.
        setEntities({{0, 0, 0}, {2, 1, 0}, {1, 0.5, 0}}, 2);
        edge_nodes = static_cast<int32_t(*)[2]>(std::calloc(1, sizeof(int32_t[2])));
        edge_nodes[0][0] = 0;
        edge_nodes[0][1] = 1;
        // At level 0 the edge values are left alone, as a test below shows, so the edge tests need
        // a higher level.
        p_cycle = 1;
    }

    // Every entity fully fixed to the field's value, seen in its own frame.
    template <class Field>
    void prescribe(const Field& field, const int32_t* systems, const Vec3d* normals)
    {
        // The fix comes first so that NodeRotation can use it. Multiplying by the rotation then
        // turns the global field value into the local components that the fix stores.
        for (int32_t e = 0; e < 3; ++e) {
            fix(e, systems[e], 7, {}, normals[e]);
            const Vec3d x = point(e);
            const Mat3d r = *NodeRotation(&node_fixes[e], &x);
            const Vec3d u = field(x);
            float* values = &node_fix_values[e].tx;
            for (int k = 0; k < 3; ++k)
                values[k] = static_cast<float>(r.a[3 * k] * u.x + r.a[3 * k + 1] * u.y + r.a[3 * k + 2] * u.z);
        }
    }
};

TEST_F(EdgeDirichletTest, LinearFieldLeavesNoEdgeMode)
{
    const int32_t tilted = tiltedSystem();
    const int32_t systems[3] = {tilted, 0, normal_cs};
    const Vec3d normals[3] = {{0, 0, 0}, {0, 0, 0}, Unit({0.2, 1.0, 0.4})};
    // At the mid-point the x component is 0.1 + 0.02 = 0.12, the mean of 0.1 and 0.14 at the ends.
    // The three entities use different frames, so the cancellation works only if the values are
    // compared in common axes.
    prescribe([](const Vec3d& x) { return Vec3d{0.1 + 0.02 * x.x, -0.03 * x.y, 0.01 * x.x + 0.02 * x.y}; }, systems,
              normals);
    const int32_t edge = 0;
    ApplyEdgeDirichlet(&edge, 1);
    const Vec6f& v = node_fix_values[2];
    EXPECT_NEAR(v.tx, 0.0, 1e-7);
    EXPECT_NEAR(v.ty, 0.0, 1e-7);
    EXPECT_NEAR(v.tz, 0.0, 1e-7);
}

TEST_F(EdgeDirichletTest, QuadraticFieldGivesTheEdgeModeInTheEdgeFrame)
{
    const int32_t tilted = tiltedSystem();
    const int32_t systems[3] = {0, tilted, normal_cs};
    const Vec3d n = Unit({0.2, 1.0, 0.4});
    const Vec3d normals[3] = {{0, 0, 0}, {0, 0, 0}, n};
    // Along the edge the field bends by (0, 0, 0.05 t (2 - t)) over the parameter t = x.
    auto field = [](const Vec3d& x) { return Vec3d{0.01, 0.02, 0.05 * x.x * (2.0 - x.x)}; };
    prescribe(field, systems, normals);
    const int32_t edge = 0;
    ApplyEdgeDirichlet(&edge, 1);
    // The mid value exceeds the mean of the ends by 0.05 along global z.
    Mat3d frame;
    // Builds the frame of the normal fix directly from n. Entry 3k + 2 is the z component of local
    // axis k, which turns the global z difference into local values.
    FrameFromVector(&frame, &n);
    const Vec6f& v = node_fix_values[2];
    const float got[3] = {v.tx, v.ty, v.tz};
    // Dividing by edge_mode_mid converts the excess at the mid-point to the coefficient of the
    // edge mode.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], 0.05 * frame.a[3 * k + 2] / edge_mode_mid, 1e-7) << k;
}

TEST_F(EdgeDirichletTest, FirstLevelAndFreeEdgesAreLeftAlone)
{
    // Vertex 1 has no fix and counts as zero, so the mean of the ends is (0.05, 0.1, 0.15).
    fix(0, 0, 7, {0.1f, 0.2f, 0.3f});
    fix(2, 0, 1, {0.4f});
    const int32_t edge = 0;
    // This call must not change the 0.4, which the next call takes as its starting value.
    p_cycle = 0;
    ApplyEdgeDirichlet(&edge, 1);
    EXPECT_FLOAT_EQ(node_fix_values[2].tx, 0.4f);
    p_cycle = 1;
    ApplyEdgeDirichlet(&edge, 1);
    // Only the fixed x direction: (0.4 - 0.05) / edge_mode_mid; free directions stay 0.
    EXPECT_NEAR(node_fix_values[2].tx, (0.4 - 0.5 * 0.1f) / edge_mode_mid, 1e-7);
    // The mean of the ends in y is 0.1, but the edge does not fix y, so nothing may be written
    // there.
    EXPECT_EQ(node_fix_values[2].ty, 0.0f);
    // An edge entity without any fix keeps whatever value it holds, even at a higher level.
    node_fixes[2].flags = 0;
    node_fix_values[2] = Vec6f{0.5f, 0, 0, 0, 0, 0};
    ApplyEdgeDirichlet(&edge, 1);
    EXPECT_EQ(node_fix_values[2].tx, 0.5f);
}

TEST_F(DirichletTest, DofFixInGlobalAxes)
{
    model_type = MT_MIXED;
    setEntities({{0, 0, 0}, {1, 0, 0}}, 2);
    // Entity 0 has row 0 only; entity 1 has translation row 1 and rotation row 2.
    entity_dof_nodes = {0, -1, 1, 2};
    dof_node_entities = {0, 1, 1};
    const int32_t tilted = tiltedSystem();
    // A stale value in a free direction must not leak into the result.
    fix(0, tilted, 2, {0.7f, 0.2f});
    // 0x21 sets bits 0 and 5: translation along local x with 0.1 and rotation about local z with
    // 0.3. The 0.9 and 0.8 lie in free directions and must be ignored.
    fix(1, tilted, 0x21, {0.1f, 0.9f, 0, 0.8f, 0, 0.3f});
    const Vec3d x{0, 0, 0};
    // A Cartesian system has the same axes everywhere, so one matrix serves both nodes.
    const Mat3d r = *GetCoordinateSystemRotation(tilted, &x);
    // Expects value times one local axis in the chosen half of the result and zeros in the other
    // half.
    auto expect_along = [&](const Vec6f& got, int axis, double value, bool rotation_half) {
        const float* g = &got.tx;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(g[i], rotation_half ? 0.0 : value * r.a[3 * axis + i], 1e-7);
            EXPECT_NEAR(g[3 + i], rotation_half ? value * r.a[3 * axis + i] : 0.0, 1e-7);
        }
    };
    Vec6f got;
    expect_along(*GetDofFix(&got, 0), 1, 0.2, false);
    // The translation row of the shell node carries both of its halves.
    GetDofFix(&got, 1);
    const float* g = &got.tx;
    // Entries 0 to 2 of the rotation are local x and entries 6 to 8 are local z, the axes of the
    // two fixed directions.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(g[i], 0.1 * r.a[i], 1e-7);
        EXPECT_NEAR(g[3 + i], 0.3 * r.a[6 + i], 1e-7);
    }
    // The rotation row gets its rotation about local z in the first half.
    expect_along(*GetDofFix(&got, 2), 2, 0.3, false);

    model_type = MT_6D;
    // With both tables cleared, row 1 stands for entity 1 directly and the result carries its
    // translations and rotations together.
    entity_dof_nodes.clear();
    dof_node_entities.clear();
    GetDofFix(&got, 1);
    EXPECT_NEAR(got.tx, 0.1 * r.a[0], 1e-7);
    EXPECT_NEAR(got.rz, 0.3 * r.a[8], 1e-7);
}

TEST_F(DirichletTest, FixProjectorOfANormalFix)
{
    setEntities({{0, 0, 0}, {1, 0, 0}}, 2);
    // The unit normal is (1, 2, 2) / 3, so the projector should hold 1/9 for xx, 4/9 for yy and
    // 2/9 for xy.
    const Vec3d n = Unit({1, 2, 2});
    fix(0, normal_cs, 4, {}, n);
    SymMat3d p;
    FixProjector(&p, 0);
    EXPECT_NEAR(p.xx, n.x * n.x, 1e-15);
    EXPECT_NEAR(p.yy, n.y * n.y, 1e-15);
    EXPECT_NEAR(p.zz, n.z * n.z, 1e-15);
    EXPECT_NEAR(p.xy, n.x * n.y, 1e-15);
    EXPECT_NEAR(p.xz, n.x * n.z, 1e-15);
    EXPECT_NEAR(p.yz, n.y * n.z, 1e-15);
    FixProjector(&p, 1);
    // The trace of a projector equals the number of fixed directions, so zero means that the
    // second node, which has no fix, gives none.
    EXPECT_EQ(p.xx + p.yy + p.zz, 0.0);
}

TEST_F(DirichletTest, NonzeroDirichletFromValuesOrLoadingContacts)
{
    lib3::ContactManager manager;
    lib3::ContactManager* saved = lib3::contactManager;
    // The global pointer refers to a local object for the length of this test and is put back
    // before that object is destroyed.
    lib3::contactManager = &manager;
    EXPECT_FALSE(HasNonzeroDirichlet());
    nonzero_prescribed_values = 1;
    EXPECT_TRUE(HasNonzeroDirichlet());
    // Switched off again, so that the next check can succeed only through the contact manager.
    nonzero_prescribed_values = 0;
    manager.hasPrescribedGap = true;
    EXPECT_TRUE(HasNonzeroDirichlet());
    lib3::contactManager = saved;
}

} // namespace
