#include "dynamic/eigen_driver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "control/staging/level_staging.h"
#include "dynamic/buckling_iteration.h"
#include "dynamic/dynamic_levels.h"
#include "dynamic/eigen_state.h"
#include "dynamic/eigen_stiffness_preparation.h"
#include "dynamic/eigen_vectors.h"
#include "dynamic/found_mode_ritz.h"
#include "dynamic/level_eigen_operators.h"
#include "dynamic/modal_vectors.h"
#include "dynamic/prestress_state.h"
#include "dynamic/rayleigh_quotient_iteration.h"
#include "dynamic/response_rhs.h"
#include "dynamic/thin_wall_warning.h"
#include "sparse/level/topology_storage.h"

lib3::mode_summary_t* output_modes = nullptr;
lib6::mode_summary_t* output_modes6 = nullptr;
std::vector<std::vector<double>> rhs_projections;

namespace {

constexpr double TWO_PI = 6.283185307179586;

// What differs between the two paths of the driver.
struct path3 {
    using V = Vec3d;
    using row_t = lib3::mode_summary_t;
    using ops_t = LevelOperators3;
    static constexpr bool SIGNED_CUT = false;
    static constexpr bool PROGRESS = true;
    static found_mode_list_of<V>& modes() { return found_modes; }
    static row_t*& table() { return mode_table; }
    static row_t*& output() { return output_modes; }
    static lib3::RigidModes& rigid() { return lib3::rigidModes; }
    static V* randomStart(int32_t draw) { return lib3::RandomStartVector(draw); }
    static void storeMode(const V* x, double lambda) { lib3::StoreMode(x, lambda); }
    static void participation(const V* x, float* factors) { lib3::ComputeMassParticipation(x, factors); }
    static std::vector<std::vector<double>> project(const row_t* rows, int32_t count)
    {
        return lib3::ProjectRhsOnModes(response_rhs, rows, count);
    }
    static void freeRigidVectors() { lib3::FreeRigidModeVectors(); }
    static void addRigidModes() { lib3::AddAnalyticRigidModes(); }
    static void masks(int32_t n, V* v) { lib3::ApplyConstraintMasks(n, v); }
    static mode_iteration_t iterate(ops_t& ops, V* x, double eps)
    {
        if (solution_type == ST_BUCKLING)
            return ComputeBucklingModePCG(ops, x, eps);
        return ComputeModePCG(ops, x, eps);
    }
    static double tolerance(int32_t number)
    {
        if (epsfreq > 0.0)
            return epsfreq;
        return accurate_first_modes && number < 3 ? 1e-4 : 1e-3;
    }
};

struct path6 {
    using V = Vec6d;
    using row_t = lib6::mode_summary_t;
    using ops_t = LevelOperators6;
    static constexpr bool SIGNED_CUT = true;
    static constexpr bool PROGRESS = false;
    static found_mode_list_of<V>& modes() { return found_modes6; }
    static row_t*& table() { return mode_table6; }
    static row_t*& output() { return output_modes6; }
    static lib6::RigidModes& rigid() { return lib6::rigidModes; }
    static V* randomStart(int32_t draw) { return lib6::RandomStartVector(draw); }
    static void storeMode(const V* x, double lambda) { lib6::StoreMode(x, lambda); }
    static void participation(const V* x, float* factors) { lib6::ComputeMassParticipation(x, factors); }
    static std::vector<std::vector<double>> project(const row_t* rows, int32_t count)
    {
        return lib6::ProjectRhsOnModes(response_rhs6, rows, count);
    }
    static void freeRigidVectors() { lib6::FreeRigidModeVectors(); }
    static void addRigidModes() { lib6::AddAnalyticRigidModes(); }
    static void masks(int32_t n, V* v) { lib6::ApplyConstraintMasks(n, v); }
    static mode_iteration_t iterate(ops_t& ops, V* x, double eps)
    {
        if (solution_type == ST_BUCKLING)
            return ComputeBucklingModePCG6(ops, x, eps);
        return ComputeModePCG6(ops, x, eps);
    }
    static double tolerance(int32_t) { return epsfreq > 0.0 ? epsfreq : 1e-5; }
};

template <class V>
V* AllocVector(int32_t n)
{
    if (n <= 0)
        OutOfMemory(nullptr, static_cast<size_t>(-1));
    return static_cast<V*>(Allocate(sizeof(V) * static_cast<size_t>(n), nullptr));
}

// The unknowns that carry mass, the held directions left out: the sum over the rows of the
// rank of each row's constraint mask, read off as the trace of the masked unit fields.
template <class P>
int64_t FreeUnknowns(int32_t n)
{
    using V = typename P::V;
    std::vector<V> unit(static_cast<size_t>(n));
    double trace = 0.0;
    for (int k = 0; k < NodalComponents<V>; ++k) {
        std::fill(unit.begin(), unit.end(), V{});
        for (V& v : unit)
            ComponentsOf(&v)[k] = 1.0;
        P::masks(n, unit.data());
        for (const V& v : unit)
            trace += ComponentsOf(&v)[k];
    }
    return std::llround(trace);
}

// The printed value of a mode: its frequency in Hz, or its load factor in buckling.
double ModeValue(double lambda)
{
    return solution_type == ST_BUCKLING ? lambda : std::sqrt(lambda) / TWO_PI;
}

constexpr int64_t BELOW_WINDOW_FACTOR = 20;

// A mode given up is no answer: the run ends rather than report it.
[[noreturn]] void ModeNotConverged(int32_t number, const mode_iteration_t& mode, double tolerance)
{
    FatalError(FATAL_LINEAR_SOLVE,
               "Diverging CGM: mode %d did not converge in %d steps (lambda %.6g, ratio %.3g for %.3g, residual %.3g "
               "for %.3g)",
               number, mode.steps, mode.lambda - k_shift, mode.ratio, tolerance, mode.residual,
               ResidualBound(tolerance));
}

template <class P>
int32_t ListLength()
{
    int32_t length = 0;
    for (auto* mode = P::modes().head; mode; mode = mode->next)
        ++length;
    return length;
}

// The value the output range ends with: its last mode when the list fills it, else fMax
// (every mode below fMax belongs to the output then). The list's modes after the first
// `hidden`, as the table will take them.
template <class P>
double OutputTop(int32_t hidden)
{
    std::vector<double> values;
    int32_t position = 0;
    for (auto* mode = P::modes().head; mode; mode = mode->next, ++position)
        if (position >= hidden)
            values.push_back(std::fabs(ModeValue(mode->lambda)));
    std::sort(values.begin(), values.end());
    const auto start = std::lower_bound(values.begin(), values.end(), static_cast<double>(fMin));
    const auto end = std::upper_bound(values.begin(), values.end(), static_cast<double>(fMax));
    if (end - start >= nModesOutput)
        return *(start + (nModesOutput - 1));
    return fMax;
}

// The computed modes (the list's after the first `kept`) replaced by the Ritz vectors of
// their span, their values by the Ritz values.
template <class P>
void RefineComputedModes(typename P::ops_t& ops, int32_t kept, int32_t n)
{
    const std::vector<double> values = RefineFoundModes(ops, P::modes(), kept, n);
    if (values.empty())
        return;
    int32_t position = 0, k = 0;
    for (auto* mode = P::modes().head; mode; mode = mode->next, ++position)
        if (position >= kept) {
            mode->lambda = CorrectEigenvalue(values[k], P::tolerance(k));
            ++k;
        }
    Message("Rayleigh-Ritz on the %d computed modes: the lowest %.6g, the highest %.6g\n", k,
            ModeValue(std::max(values.front() - k_shift, 0.0)), ModeValue(std::max(values.back() - k_shift, 0.0)));
}

// The modes of the range, one at a time, each from its own start vector; returns the number
// computed.
template <class P>
int32_t ComputeModes(typename P::V* x, int32_t vertex_rows, int32_t n, int32_t nRigid, int32_t hidden)
{
    using V = typename P::V;
    typename P::ops_t ops;
    const int32_t kept = ListLength<P>();
    // A range above the spectrum is never reached; nor can more modes be found than the free
    // unknowns (the held ones carry no mass) left beside the analytic rigid modes.
    const int64_t unknowns = FreeUnknowns<P>(n) - nRigid;
    // More modes than unknowns cannot be asked for; a larger request would overflow scaled.
    int32_t toCompute = ModesToCompute(
        static_cast<int32_t>(std::min<int64_t>(nModesOutput, std::max<int64_t>(unknowns + nRigid, 1))));
    const int32_t limit = static_cast<int32_t>(
        std::min<int64_t>(std::max<int32_t>(toCompute, MAX_COMPUTED_MODES), std::max<int64_t>(unknowns, 1)));
    // Modes come from the bottom of the spectrum one by one: below a window of /fmin the run
    // computes up to BELOW_WINDOW_FACTOR times as many as it was asked for in the window (as
    // many again did not reach the fifth mode of a cantilever for /f:3), within the limit.
    const int32_t below =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(toCompute) * BELOW_WINDOW_FACTOR, limit));
    int32_t count = fMin <= 0.0f ? nRigid : 0;
    bool inRange = false, capped = false;
    int32_t number = 0;
    double highest = 0.0;
    // One more mode, deflated against all found; returns its value (Hz, or the load factor's
    // magnitude).
    auto computeMode = [&] {
        indicator.checkCancel();
        // Each mode starts from a vector of its own, zero on the hierarchic dofs: from one
        // vector for all, a mode repeating one just found keeps only that mode's error and
        // was passed over.
        V* start = P::randomStart(number);
        std::memcpy(x, start, sizeof(V) * static_cast<size_t>(vertex_rows));
        std::memset(static_cast<void*>(x + vertex_rows), 0, sizeof(V) * static_cast<size_t>(n - vertex_rows));
        std::free(start);
        Message("\nMode number %d:\n", number);
        std::fflush(stdout);
        const double tolerance = P::tolerance(number);
        const mode_iteration_t mode = P::iterate(ops, x, tolerance);
        if (!mode.converged)
            ModeNotConverged(number, mode, tolerance);
        const double lambda = CorrectEigenvalue(mode.lambda, tolerance);
        P::storeMode(x, lambda);
        double v;
        if (solution_type == ST_BUCKLING) {
            v = std::fabs(lambda);
            Message("corrected lambda = %.6g\n", lambda);
        } else {
            v = std::sqrt(lambda) / TWO_PI;
            Message("corrected lambda = %.6g    frequency = %.6g\n", lambda, v);
        }
        highest = std::max(highest, v);
        ++number;
        return v;
    };
    while (count < toCompute) {
        if (!inRange && (number >= below || number >= limit))
            FatalError(FATAL_INTERNAL,
                       "The frequency range from fMin = %.4g was not reached: %d modes computed below it, the "
                       "highest %.4g; ask for more modes (option f) or a lower fMin",
                       fMin, number, highest);
        if (number >= limit) {
            Warning(1, "Stopped after %d computed modes: no more modes reach the frequency range", number);
            break;
        }
        const double v = computeMode();
        if (v >= fMin) {
            if (!inRange && fMin > 0.0f)
                Message("The frequency range from fMin = %.4g is reached after %d modes below it\n", fMin,
                        number - 1);
            inRange = true;
            ++count;
        } else if (inRange) {
            ++count;
        }
        if (v > fMax && !capped) {
            toCompute = ModesToCompute(std::min(count, nModesOutput));
            capped = true;
        }
        if (P::PROGRESS)
            indicator.reportProgress(static_cast<double>(count) / toCompute);
    }
    if (solution_type == ST_BUCKLING)
        return number;
    // The modes come one at a time from the bottom of what deflation leaves, and one taken
    // with a trace of a lower mode still in it can hide that mode from the next few: the
    // span of all is sorted out, and one more mode is computed against it. Found below the
    // end of the output range, it was passed over: it joins, and the check goes on.
    RefineComputedModes<P>(ops, kept, n);
    while (number < limit && count >= toCompute) {
        const double top = OutputTop<P>(hidden);
        Message("\nChecking that no mode below %.6g was passed over\n", top);
        const double v = computeMode();
        RefineComputedModes<P>(ops, kept, n);
        if (v >= top)
            break;
        Message("Mode %d (%.6g) lies below the end of the output range: it had been passed over\n", number - 1, v);
    }
    return number;
}

// Steps 7 to 11: the table, sorted, cut, its output range and what the run reports of it.
template <class P>
void BuildModeTable(int32_t total, int32_t hidden)
{
    using row_t = typename P::row_t;
    row_t*& table = P::table();
    FreeArray(table);
    table = static_cast<row_t*>(Allocate(sizeof(row_t) * static_cast<size_t>(std::max(total, 1)), nullptr));
    int32_t rows = 0;
    auto* first = P::modes().head;
    for (int32_t i = 0; first && i < hidden; ++i)
        first = first->next;
    for (auto* mode = first; mode && rows < total; mode = mode->next, ++rows) {
        row_t& row = table[rows];
        row = row_t{};
        row.value = static_cast<float>(ModeValue(mode->lambda));
        row.x = mode->x;
        if (solution_type == ST_DYNAMIC)
            P::participation(row.x, row.participation);
    }
    total = rows;
    // Equal magnitudes keep the order found, so that a run repeats itself.
    std::stable_sort(table, table + total,
                     [](const row_t& a, const row_t& b) { return CompareModesByAbsValue(&a, &b) < 0; });

    std::vector<float> values(static_cast<size_t>(total));
    for (int32_t i = 0; i < total; ++i)
        values[i] = table[i].value;
    const int32_t cut = RigidCutCount(values, P::SIGNED_CUT);
    if (cut > 0) {
        Message("Modes 0 - %d are considered rigid and set to zero\n", cut - 1);
        for (int32_t i = 0; i < cut; ++i)
            table[i].value = 0.0f;
    }

    int32_t start = 0, end = total;
    for (int32_t i = 0; i < total; ++i)
        if (std::fabs(table[i].value) >= fMin) {
            start = i;
            break;
        }
    for (int32_t i = 0; i < total; ++i)
        if (std::fabs(table[i].value) > fMax) {
            end = i;
            break;
        }
    P::output() = table + start;
    nModesOutput = std::min(std::max(end - start, 1), nModesOutput);
    // The output range never reaches past the table.
    nModesOutput = std::min(nModesOutput, std::max(total - start, 0));
    Message("\nOutput range: startRange = %d   n_modes_output = %d\n", start, nModesOutput);
    if (solution_type == ST_FREQUENCY_RESPONSE)
        rhs_projections = P::project(P::output(), nModesOutput);
}

template <class P>
void SolveWith(typename P::V* x, int32_t vertex_rows, int32_t n)
{
    // Rigid motions handled analytically are the first modes found, of eigenvalue 0.
    if (PrepareStiffnessForEigen())
        P::addRigidModes();
    const int32_t nRigid = P::rigid().activeCount();
    Message("nRigidTotal = %d\n", nRigid);
    // The rigid motions a buckling run deflates are no buckling modes: the table leaves them out.
    int32_t hidden = -nRigid;
    for (auto* mode = P::modes().head; mode; mode = mode->next)
        ++hidden;
    CorrectFrequencyRange(fMin, fMax, nModesOutput);
    const double iterations = GetTime(0);
    const int32_t number = ComputeModes<P>(x, vertex_rows, n, nRigid, hidden);
    solver_log.solve.add(GetTime(0) - iterations);
    BuildModeTable<P>(nRigid + number, hidden);
    if (P::rigid().activeCount() > 0 && P::rigid().useVectors)
        P::freeRigidVectors();
}

// Step 12's release and step 13's report, common to both paths.
void FinishEigenSolve()
{
    FreeModelArrays();
    FreeNodeFixes();
    FreeLevelMatrices();
    std::fflush(stdout);
    AddLogRecord(&indicator, NUMBER_OF_COMPUTED_MODES, "%d", nModesOutput);
}

} // namespace

void CorrectFrequencyRange(float& low, float& high, int& count)
{
    bool open = false;
    if (count <= 0) {
        if (high < 0.0f || low > high) {
            count = 1;
            low = 0.0f;
            high = FLT_MAX;
            open = true;
        } else {
            count = 100;
        }
    }
    if (!open) {
        if (low < 0.0f)
            low = 0.0f;
        if (high < low)
            high = FLT_MAX;
    }
    Message("Frequency range after correction: nModesOutput = %d   fMin = %.4g   fMax = %.4g\n", count, low, high);
}

double CorrectEigenvalue(double lambda, double tolerance)
{
    const bool buckling = solution_type == ST_BUCKLING;
    if (!buckling && lambda < 0.0) {
        if (prestress)
            FatalError(FATAL_DYNAMIC_SOLVE, "Negative eigenvalue");
        Warning(8, "Negative eigenvalue %.3g", lambda);
        lambda = 0.0;
    }
    if (k_shift != 0.0) {
        const double rounding = SHIFT_ROUNDING * std::fabs(lambda);
        const double corrected = lambda - k_shift;
        if (corrected <= rounding)
            return 0.0;
        if (rounding > tolerance * corrected)
            FatalError(FATAL_DYNAMIC_SOLVE,
                       "The stiffness shift of %.3g is too large for the tolerance asked: it leaves the eigenvalue "
                       "%.4g known to %.3g only (tolerance %.3g); give a smaller spring",
                       k_shift, corrected, rounding / corrected, tolerance);
        lambda = corrected;
    }
    return lambda;
}

int ModesToCompute(int n) { return 1 - static_cast<int>(n * -1.1); }

int32_t RigidCutCount(const std::vector<float>& values, bool signed_values)
{
    for (int32_t i = static_cast<int32_t>(values.size()) - 1; i >= 1; --i) {
        const float a = values[i], b = values[i - 1];
        const bool jump = signed_values ? (b > 0.0f && a > 1e4f * b)
                                        : (b != 0.0f && std::fabs(a) > 1e4f * std::fabs(b));
        if (jump)
            return i;
    }
    return 0;
}

void SolveEigenProblem(level_solution_t& level)
{
    AllocModelArrays();
    RestoreModelArrays();
    WarnOfThinSolidWalls();
    AllocNodeFixes();
    RestoreNodeFixes();
    {
        TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
        level.n = n_unknown_nodes;
        level.values = AllocVector<Vec3d>(level.n);
        SolveWith<path3>(level.values, std::min(DofNodeCount(false), level.n), level.n);
        std::free(level.values);
        level.values = nullptr;
    }
    std::vector<int32_t>().swap(class_index_map);
    FinishEigenSolve();
}

void SolveEigenProblem6()
{
    RestoreModelArrays();
    AllocNodeFixes();
    RestoreNodeFixes();
    Vec6d* x = AllocVector<Vec6d>(n_vertex_nodes);
    SolveWith<path6>(x, n_vertex_nodes, n_vertex_nodes);
    std::free(x);
    FinishEigenSolve();
}
