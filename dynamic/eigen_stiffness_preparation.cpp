#include "dynamic/edge_transforms.h"
#include "dynamic/eigen_stiffness_preparation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "dynamic/dynamic_assembly.h"
#include "dynamic/eigen_state.h"
#include "dynamic/mass_diagonal.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/coarse_model_storage.h"
#include "sparse/coarse/coarse_ordering.h"
#include "sparse/coarse/direct_solver.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/diagonal_shift.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"

namespace {

// The k11 row behind position i of b2 (b1 holds the leading positions of the split).
int32_t CoarseRow(int32_t i) { return coarse_perm ? coarse_perm[b1.n + i] : i; }

// Statistics of the vertex diagonal of k11 and of the lumped mass, over the three
// translational entries of every vertex node.
struct diagonal_statistics_t {
    double kMin = DBL_MAX, kMax = -DBL_MAX, kScale = 0.0, mScale = 0.0;
};

diagonal_statistics_t DiagonalStatistics()
{
    diagonal_statistics_t s;
    double k2 = 0.0, m2 = 0.0;
    for (int32_t i = 0; i < n_vertex_nodes; ++i) {
        // The mass block of the node's own dof node: in a mixed model the two numberings differ.
        const int32_t row = six_dof_model ? i : EntityToDofNode(i, false);
        if (row < 0 || row >= k11.n)
            continue;
        double k[3];
        if (six_dof_model) {
            const double* a = k11.diag6[row].a;
            k[0] = a[0], k[1] = a[6], k[2] = a[11];
        } else {
            const SymMat3d& d = k11.diag[row];
            k[0] = d.xx, k[1] = d.yy, k[2] = d.zz;
        }
        const SymMat3d& node_mass = mass_diag[row];
        for (double v : k) {
            s.kMin = std::min(s.kMin, v);
            s.kMax = std::max(s.kMax, v);
            k2 += v * v;
        }
        m2 += node_mass.xx * node_mass.xx + node_mass.yy * node_mass.yy + node_mass.zz * node_mass.zz;
    }
    const double count = 3.0 * std::max(n_vertex_nodes, 1);
    s.kScale = std::sqrt(k2 / count);
    s.mScale = std::sqrt(m2 / count);
    return s;
}

void AddScaled(SymMat3d& to, double s, const SymMat3d& mass)
{
    to.xx += s * mass.xx, to.yy += s * mass.yy, to.zz += s * mass.zz;
    to.xy += s * mass.xy, to.xz += s * mass.xz, to.yz += s * mass.yz;
}

Mat3d Full(double s, const SymMat3d& mass)
{
    return Mat3d{{s * mass.xx, s * mass.xy, s * mass.xz,
                  s * mass.xy, s * mass.yy, s * mass.yz,
                  s * mass.xz, s * mass.yz, s * mass.zz}};
}

// The lumped mass of every mid-edge node, moved to the unknowns that carry it: its value
// is (u_a + u_b) / 2 + edge_mode_mid u_d.
void ShiftEdgeMasses(double sigma, const SymMat3d* mass)
{
    const double s = edge_mode_mid;
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t d = lib3::EdgeModeRow(e);
        const int32_t a = EntityToDofNode(edge_nodes[e][0], false);
        const int32_t b = EntityToDofNode(edge_nodes[e][1], false);
        if (d < 0 || a < 0 || b < 0)
            continue;
        const SymMat3d& edge_mass = mass[d];
        AddToStiffnessMatrix(a, a, Full(0.25 * sigma, edge_mass));
        AddToStiffnessMatrix(b, b, Full(0.25 * sigma, edge_mass));
        AddToStiffnessMatrix(a, b, Full(0.25 * sigma, edge_mass));
        AddToStiffnessMatrix(a, d, Full(0.5 * s * sigma, edge_mass));
        AddToStiffnessMatrix(b, d, Full(0.5 * s * sigma, edge_mass));
        AddToStiffnessMatrix(d, d, Full(s * s * sigma, edge_mass));
    }
}

// A shell region lying flat on solids keeps the membrane's drilling mode (equal turns about
// the normal, no translation): no solid holds it and it carries no mass, so the stiffness is
// singular in a direction the pencil does not see. The coarse factor of it either fails (no
// mass shift reaches a massless direction) or divides by a rounding error there, and the
// modes then carry turns of hundreds of radians along it. The coarse model of a mixed model
// is therefore shifted on its diagonal, as for analytic rigid modes; the stiffness itself
// stays as it is, and so do its eigenvalues.
bool FreeDrillingRotations() { return model_type == MT_MIXED && num6Dnodes > 0; }

// The coarse model of the current stiffness, shifted on its diagonal where drilling rotations
// would leave it singular.
void SetUpCoarseModel()
{
    SetUpSolverForEigen();
    if (FreeDrillingRotations()) {
        Message("Add spring to the preconditioner\n");
        ShiftDiagonals();
    }
}

template <class Manager>
bool Prepare(Manager& manager)
{
    auto& rigid = RigidModesOf(manager);
    // The iterations work on u = C v: the contacts join the parts, the fixes of their nodes
    // hold through C.
    if (manager.hasContacts(false))
        manager.BuildConstraintsMatrix(p_cycle > 0);
    const int32_t supercomponents = node_components.componentCount();
    k_shift = 0.0;
    bool factored = false;
    if (solution_type == ST_BUCKLING) {
        if (rigid.countModes() > 0) {
            rigid.useVectors = 1;
            rigid.activeCount();
        } else {
            Message("No analytical RBMs, try to invert without the spring\n");
            SetUpCoarseModel();
            factored = FactorStiffnessForEigen();
        }
        if (!factored) {
            SetUpSolverForEigen();
            Message("Add spring to the preconditioner\n");
            ShiftDiagonals();
            if (!FactorStiffnessForEigen())
                PreconditionerFailure();
        }
    } else if (supercomponents == 1 && rigid.countModes() > 0) {
        Message("Sole supercomponent with RBMs, handle the RBMs analytically\n");
        rigid.useVectors = 1;
        rigid.activeCount();
        SetUpSolverForEigen();
        ShiftDiagonals();
        if (!FactorStiffnessForEigen())
            PreconditionerFailure();
    } else {
        rigid.useVectors = 0;
        const diagonal_statistics_t s = DiagonalStatistics();
        Message("kMin = %.3g  kMax = %.3g  kRatio = %.3g  kScale = %.3g  mScale = %.3g\n", s.kMin, s.kMax,
                s.kMin / s.kMax, s.kScale, s.mScale);
        const double ratio = s.kScale / s.mScale;
        const bool thin_shell = six_dof_model && s.kMax * 1e-5 > s.kMin;
        if (thin_shell)
            Message("Thin shell is detected\n");
        if (supercomponents == 1 && spring.isOff() && !thin_shell) {
            Message("First try to invert without the spring\n");
            SetUpCoarseModel();
            factored = FactorStiffnessForEigen();
        }
        if (!factored) {
            if (supercomponents > 1)
                AddLogRecord(&indicator, SOFT_SPRING_ADDED, nullptr);
            // Each shift lands on a stiffness already shifted: the eigenvalues carry the sum.
            auto shift = [&] {
                const double r = spring.value();
                const double sigma = r * ratio;
                k_shift += sigma;
                Warning(3, "Shifting the K matrix by %.3g, relative shift = %.3g", sigma, r);
                ShiftStiffnessMatrix(sigma, r, mass_diag.data(), mass_diag6.data());
                SetUpCoarseModel();
            };
            if (spring.hasValue()) {
                shift();
                if (!FactorStiffnessForEigen())
                    PreconditionerFailure();
            } else {
                do {
                    if (!spring.canEscalate())
                        PreconditionerFailure();
                    spring.escalate();
                    shift();
                } while (!FactorStiffnessForEigen());
            }
        }
    }
    if (p_stage != 0) {
        StoreBMatrix(&b1, true);
        StoreBMatrix(&b2, true);
    }
    return rigid.storedCount() > 0 && rigid.useVectors;
}

} // namespace

bool PrepareStiffnessForEigen()
{
    return WithActiveManager([](auto& manager) { return Prepare(manager); });
}

void SetUpSolverForEigen() { FillB1B2(); }

bool FactorStiffnessForEigen()
{
    const double start = GetTime(0);
    const bool factored = solver == 1 ? FactorCourseBlocks() : direct_solver->factor() == 0;
    solver_log.factor_b1b2_time.add(GetTime(0) - start);
    return factored;
}

void ShiftDiagonals()
{
    if (solver != 1)
        direct_solver->shiftDiag();
    else if (six_dof_model)
        ShiftDiag6(static_cast<double*>(b2.diag6), b2.n);
    else
        ShiftDiag(static_cast<double*>(b2.diag), b2.n);
}

void ShiftDiag(double* blocks, int32_t n)
{
    const auto shifts = ShiftDiagonalEntries([&](const auto& f) {
        for (int32_t i = 0; i < n; ++i) {
            const bool rotational = DofNodeToEntity(CoarseRow(i)).rotational;
            for (int d = 0; d < 3; ++d)
                f(blocks[6 * i + d], rotational);
        }
    });
    Message("ShiftDiag: shiftU = %.4g  shiftR = %.4g\n", shifts.first, shifts.second);
}

void ShiftDiag6(double* blocks, int32_t n)
{
    const auto shifts = ShiftDiagonalEntries([&](const auto& f) {
        for (int32_t i = 0; i < n; ++i)
            for (int d = 0; d < 6; ++d)
                f(blocks[21 * i + SYM6_INDEX[d][d]], d >= 3);
    });
    Message("ShiftDiag: shiftU = %.4g  shiftR = %.4g\n", shifts.first, shifts.second);
}

void ShiftStiffnessMatrix(double sigma, double r, const SymMat3d* mass, const SymMat3d* mass6)
{
    if (six_dof_model) {
        for (int32_t k = 0; k < k11.n; ++k) {
            double* a = k11.diag6[k].a;
            for (int d = 3; d < 6; ++d)
                a[SYM6_INDEX[d][d]] *= 1.0 + 20.0 * r;
            const SymMat3d* halves[2] = {&mass[k], &mass6[k]};
            for (int h = 0; h < 2; ++h) {
                const SymMat3d& half = *halves[h];
                const double v[3][3] = {
                    {half.xx, half.xy, half.xz}, {half.xy, half.yy, half.yz}, {half.xz, half.yz, half.zz}};
                for (int i = 0; i < 3; ++i)
                    for (int j = i; j < 3; ++j)
                        a[SYM6_INDEX[3 * h + i][3 * h + j]] += sigma * v[i][j];
            }
        }
        return;
    }
    for (int32_t i = 0; i < k11.n; ++i)
        AddScaled(k11.diag[i], sigma, mass[i]);
    if (p_cycle >= 1)
        ShiftEdgeMasses(sigma, mass);
}
