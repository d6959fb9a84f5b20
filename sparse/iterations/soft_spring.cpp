#include "sparse/iterations/soft_spring.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "elements/block_scatter.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/globals.h"
#include "sparse/level/level_matrices.h"
#include "sparse/level/topology_storage.h"

SoftSpring spring;
int32_t soft_spring_anchor = -1;
double soft_spring_stamp = std::numeric_limits<double>::quiet_NaN();

namespace {
const double escalation_factors[SoftSpring::MAX_STEP + 1] = {1e-12, 5e-11, 5e-9, 5e-7};
}

void SoftSpring::setValue(double v)
{
    if (!std::isnan(v) && v > 0.0)
        _value = v;
}

bool SoftSpring::hasValue() const { return !std::isnan(_value); }

bool SoftSpring::canEscalate() const { return !hasValue() && _step < MAX_STEP; }

void SoftSpring::escalate()
{
    if (canEscalate())
        ++_step;
}

bool SoftSpring::isOff() const { return !hasValue() && _step < 0; }

double SoftSpring::value() const
{
    if (hasValue())
        return _value;
    return _step < 0 ? 0.0 : escalation_factors[_step];
}

namespace {

// What the springs of the current level's matrices add up to since they were assembled:
// the translational sigma of every free dof node and the factor of the rotational
// diagonals.
struct springs_in_matrix_t {
    double sigma = 0.0;
    double rotation_factor = 0.0;
} springs_in_matrix;

bool NodeIsFree(int32_t entity) { return !node_fixes || NodeFixMask(node_fixes[entity].flags) == 0; }

void AddToDiagonal(SymMat3d& d, double x)
{
    d.xx += x;
    d.yy += x;
    d.zz += x;
}

void AddToDiagonal(Mat3d& b, double x)
{
    b.a[0] += x;
    b.a[4] += x;
    b.a[8] += x;
}

// Entry of column col in row row of a compressed-row pattern, -1 when absent.
int32_t FindInRow(const int32_t* xadj, const int32_t* adjncy, int32_t row, int32_t col)
{
    for (int32_t k = xadj[row]; k < xadj[row + 1]; ++k)
        if (adjncy[k] == col)
            return k;
    return -1;
}

// The block (a, b) of k11, and (b, a) too when both triangles are stored.
void AddToVertexPair(int32_t a, int32_t b, double x)
{
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    const int32_t k = FindInRow(k11.xadj, k11.adjncy, lo, hi);
    if (k >= 0)
        AddToDiagonal(k11.offdiag[k], x);
    if (!k11.half) {
        const int32_t t = FindInRow(k11.xadj, k11.adjncy, hi, lo);
        if (t >= 0)
            AddToDiagonal(k11.offdiag[t], x);
    }
}

// The block of vertex row a and the p2 dof e in the first level group of k12, whose rows
// start with the k11 rows.
void AddToVertexMode(int32_t a, int32_t e, double x)
{
    if (!k12.mat || !k12.level_start || k12.group_count < 1 || a >= k12.level_start[1])
        return;
    const int32_t k = FindInRow(k12.xadj, k12.adjncy, a, e);
    if (k >= 0)
        AddToDiagonal(k12.mat[k], x);
}

// On a refined level the spring also holds the value at the midpoint of every free edge,
// u = (u_a + u_b) / 2 + edge_mode_mid c with c the edge's p2 coefficient: sigma |u|^2 over
// the free end nodes couples the end nodes with each other (k11) and with the p2 mode
// (k12), and the p2 mode with itself (k22). A square of the free values, so the spring
// never makes the system indefinite; the higher modes vanish at the midpoint or come with
// later levels and take none. Every translational dof node, vertex or edge, takes the same
// sigma.
void AddEdgeMidpointSprings(double sigma)
{
    const hierarchic_dofs_view_t& h = hierarchic_dofs;
    if (!k22.diag || !h.edge_dofs || h.edge_levels < 1)
        return;
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    if (!edge_nodes)
        return;
    const double mode_coupling = 0.5 * edge_mode_mid * sigma;
    const double mode_spring = edge_mode_mid * edge_mode_mid * sigma;
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t dof = h.edge_dofs[static_cast<int64_t>(e) * h.edge_levels];
        const int32_t i = dof - k11.n;
        if (dof < 0 || i < 0 || i >= k22.diag_count || !NodeIsFree(n_vertex_nodes + e))
            continue;
        int32_t ends[2], free_ends = 0;
        for (int32_t node : edge_nodes[e]) {
            const int32_t a = NodeIsFree(node) ? EntityToDofNode(node, false) : -1;
            if (a >= 0 && a < k11.n)
                ends[free_ends++] = a;
        }
        for (int32_t j = 0; j < free_ends; ++j) {
            AddToDiagonal(k11.diag[ends[j]], 0.25 * sigma);
            AddToVertexMode(ends[j], dof, mode_coupling);
        }
        if (free_ends == 2)
            AddToVertexPair(ends[0], ends[1], 0.25 * sigma);
        LevelDiagBlock& d = k22.diag[i];
        d.xx += mode_spring;
        d.yy += mode_spring;
        d.zz += mode_spring;
    }
}

// f(a, c) for every vertex node without a fixed direction: a its translational dof node, c
// its rotational one in a mixed model (-1 without).
template <class F>
void ForEachFreeVertex(F f)
{
    for (int32_t node = 0; node < n_vertex_nodes; ++node) {
        if (!NodeIsFree(node))
            continue;
        const int32_t a = EntityToDofNode(node, false);
        if (a < 0 || a >= k11.n)
            continue;
        const int32_t c = EntityToDofNode(node, true);
        f(a, c >= 0 && c < k11.n && c != a ? c : -1);
    }
}

// The spring's energy sigma |u|^2 at the free edge midpoints, u as in AddEdgeMidpointSprings.
double EdgeMidpointSpringEnergy(const Vec3d* x, double sigma)
{
    const hierarchic_dofs_view_t& h = hierarchic_dofs;
    if (!h.edge_dofs || h.edge_levels < 1)
        return 0.0;
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    if (!edge_nodes)
        return 0.0;
    double energy = 0.0;
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t dof = h.edge_dofs[static_cast<int64_t>(e) * h.edge_levels];
        if (dof < k11.n || dof >= k11.n + k22.diag_count || !NodeIsFree(n_vertex_nodes + e))
            continue;
        Vec3d u{edge_mode_mid * x[dof].x, edge_mode_mid * x[dof].y, edge_mode_mid * x[dof].z};
        for (int32_t node : edge_nodes[e]) {
            const int32_t a = NodeIsFree(node) ? EntityToDofNode(node, false) : -1;
            if (a >= 0 && a < k11.n)
                u = Vec3d{u.x + 0.5 * x[a].x, u.y + 0.5 * x[a].y, u.z + 0.5 * x[a].z};
        }
        energy += sigma * (u.x * u.x + u.y * u.y + u.z * u.z);
    }
    return energy;
}

void AddSoftSpring3(double s)
{
    const Resident<parked_node_fixes_t> fixes(level_staging.node_fixes);
    // The spring holds the nodal values at the vertices and edge midpoints only.
    LowerLevelCount({2, "models with a soft spring"});
    const double sigma = s * K11DiagonalRms();
    // A matrix assembled since the last spring holds none of the earlier ones.
    if (soft_spring_anchor < 0 || k11.diag[soft_spring_anchor].xx != soft_spring_stamp)
        springs_in_matrix = springs_in_matrix_t{};
    springs_in_matrix.sigma += sigma;
    springs_in_matrix.rotation_factor += s;
    ForEachFreeVertex([&](int32_t a, int32_t c) {
        if (soft_spring_anchor < 0)
            soft_spring_anchor = a;
        AddToDiagonal(k11.diag[a], sigma);
        // The rotations of a shell node of a mixed model take their own diagonal times s.
        if (c >= 0) {
            SymMat3d& r = k11.diag[c];
            r.xx += s * r.xx;
            r.yy += s * r.yy;
            r.zz += s * r.zz;
        }
    });
    if (p_cycle > 0)
        AddEdgeMidpointSprings(sigma);
    if (soft_spring_anchor >= 0)
        soft_spring_stamp = k11.diag[soft_spring_anchor].xx;
}

void AddSoftSpring6(double s)
{
    double sum_t = 0.0, sum_r = 0.0;
    for (int32_t i = 0; i < k11.n; ++i) {
        const double* a = k11.diag6[i].a;
        sum_t += a[0] * a[0] + a[6] * a[6] + a[11] * a[11];
        sum_r += a[15] * a[15] + a[18] * a[18] + a[20] * a[20];
    }
    const double rt = k11.n ? std::sqrt(sum_t / (3.0 * k11.n)) : 0.0;
    const double rr = k11.n ? std::sqrt(sum_r / (3.0 * k11.n)) : 0.0;
    for (int32_t node = 0; node < k11.n; ++node) {
        if (!NodeIsFree(node))
            continue;
        if (soft_spring_anchor < 0)
            soft_spring_anchor = node;
        double* a = k11.diag6[node].a;
        for (int d : {0, 6, 11})
            a[d] += s * rt;
        for (int d : {15, 18, 20})
            a[d] += s * rr;
    }
    if (soft_spring_anchor >= 0)
        soft_spring_stamp = k11.diag6[soft_spring_anchor].a[0];
}

} // namespace

void AddSoftSpring(double s)
{
    if (six_dof_model)
        AddSoftSpring6(s);
    else
        AddSoftSpring3(s);
}

bool SoftSpringNeedsReapply()
{
    if (spring.isOff() || std::isnan(soft_spring_stamp) || soft_spring_anchor < 0)
        return false;
    const double current = six_dof_model ? k11.diag6[soft_spring_anchor].a[0] : k11.diag[soft_spring_anchor].xx;
    return current != soft_spring_stamp;
}

void PreconditionerFailure()
{
    int code;
    if (solution_type == ST_DYNAMIC && prestress != 0)
        code = FATAL_DYNAMIC_SOLVE;
    else
        code = solve_mode < 3 ? FATAL_LINEAR_SOLVE : FATAL_NONLINEAR_SOLVE;
    FatalError(code, "Non positive definite preconditioner");
}

double SoftSpringEnergy(const Vec3d* x)
{
    if (six_dof_model || spring.isOff() || springs_in_matrix.sigma == 0.0 || !k11.diag)
        return 0.0;
    const Resident<parked_node_fixes_t> fixes(level_staging.node_fixes);
    double energy = 0.0;
    ForEachFreeVertex([&](int32_t a, int32_t c) {
        energy += springs_in_matrix.sigma * (x[a].x * x[a].x + x[a].y * x[a].y + x[a].z * x[a].z);
        if (c >= 0) {
            const SymMat3d& r = k11.diag[c];
            energy += springs_in_matrix.rotation_factor * (r.xx * x[c].x * x[c].x + r.yy * x[c].y * x[c].y + r.zz * x[c].z * x[c].z);
        }
    });
    if (p_cycle > 0)
        energy += EdgeMidpointSpringEnergy(x, springs_in_matrix.sigma);
    return energy;
}

bool ModelNeedsNoSpring()
{
    return node_components.componentCount() < 2 && lib3::rigidModes.activeCount() == 0 &&
           lib6::rigidModes.activeCount() == 0;
}

bool ModelIsSupported() { return spring.isOff() && ModelNeedsNoSpring(); }

int32_t DivergingCGM()
{
    // A supported model's iteration diverges from numerical trouble, which a spring would
    // only hide by carrying the load.
    if ((solution_type == ST_STRESS || solution_type == ST_THERMAL) && !ModelIsSupported() && spring.canEscalate()) {
        spring.escalate();
        return 0x10000;
    }
    FatalError(solve_mode < 3 ? FATAL_LINEAR_SOLVE : FATAL_NONLINEAR_SOLVE, "Diverging CGM");
}
