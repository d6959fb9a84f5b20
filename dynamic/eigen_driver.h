#pragma once

// The eigen driver: the stiffness prepared, then one eigenpair at a time, each from a random
// start vector of its own and deflated against the modes found, until enough modes of the
// range exist (a range of fMin not reached within as many modes below it as the modes to
// compute ends the run with fatal 1); then the mode table sorted by |value|, the modes below the highest jump of four
// orders of magnitude cut as rigid (set to 0), the output range fixed, the participation
// factors (modal runs) or the projections of the response right-hand sides (frequency
// response) computed, the level released and the number of output modes reported to the
// host. nModesOutput, fMin and fMax come back narrowed to the output range.

#include <cmath>
#include <cstdint>
#include <vector>

#include "dynamic/found_modes.h"

struct level_solution_t;

// First row of the output range in mode_table / mode_table6.
extern lib3::mode_summary_t* output_modes;
extern lib6::mode_summary_t* output_modes6;
// Frequency response: per response right-hand side its projection on each output mode.
extern std::vector<std::vector<double>> rhs_projections;

// The 3-dof and mixed path; level's values are the iteration vector (allocated and freed).
void SolveEigenProblem(level_solution_t& level);
// The shell-only path.
void SolveEigenProblem6();

// Without a positive count: one mode over [0, FLT_MAX] when the range is open or empty,
// else up to 100 modes of the range; a negative low becomes 0 and a high below low
// FLT_MAX. Prints the corrected range.
void CorrectFrequencyRange(float& low, float& high, int& count);
// 1 + trunc(1.1 n).
int ModesToCompute(int n);
// -1, 0 or 1 by |a.value| - |b.value| in single precision.
template <class Row>
int CompareModesByAbsValue(const Row* a, const Row* b)
{
    const float d = std::fabs(a->value) - std::fabs(b->value);
    return d > 0.0f ? 1 : (d == 0.0f ? 0 : -1);
}

// Modes are computed while fewer than the modes to compute are counted; after this many
// computed modes (or the modes to compute, if more), and at the latest when every unknown
// of the level has its mode, the loop ends with a warning.
constexpr int MAX_COMPUTED_MODES = 1000;

// A computed eigenvalue lambda made the one the run reports: a negative one of a modal run
// is warning 8 and 0, or fatal 40 with a prestress; then k_shift is taken off, and what
// falls below the shift's rounding is 0. A value that the shift's rounding leaves known to
// less than the tolerance ends the run with fatal 40.
double CorrectEigenvalue(double lambda, double tolerance);

// The rigid cut on values sorted by |value|: the number of leading values set to 0.
// signed_values: the shell-only path's test on the signed values.
int32_t RigidCutCount(const std::vector<float>& values, bool signed_values);
