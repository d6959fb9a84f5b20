#pragma once

// The small diagonal shift that makes a singular coarse model factorisable: each kind of
// diagonal entry (translations, rotations) gets 1e-6 times the RMS of the entries of its
// kind, 0 for a kind that has none.

#include <cmath>
#include <utility>

// each(f) calls f(double& entry, bool rotational) once for every diagonal entry; returns
// the two shifts (translational, rotational) after adding them.
template <class Each>
std::pair<double, double> ShiftDiagonalEntries(const Each& each)
{
    double sum[2] = {0.0, 0.0};
    double count[2] = {0.0, 0.0};
    each([&](double& entry, bool rotational) {
        sum[rotational] += entry * entry;
        count[rotational] += 1.0;
    });
    double shift[2];
    for (int k = 0; k < 2; ++k)
        shift[k] = count[k] > 0.0 ? 1e-6 * std::sqrt(sum[k] / count[k]) : 0.0;
    each([&](double& entry, bool rotational) { entry += shift[rotational]; });
    return {shift[0], shift[1]};
}
