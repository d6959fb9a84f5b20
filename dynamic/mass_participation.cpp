// What the modes say about the mass and the loads: participation factors and the
// projections of the frequency response's right-hand sides.

#include <cstdlib>
#include <cstring>

#include "control/base/messages.h"
#include "dynamic/modal_path.h"

namespace {

template <class P, class V = typename P::value_t>
void ComputeMassParticipationOf(const V* x, float* factors)
{
    const int32_t n = P::length();
    RequireMasses<P>(n);
    // factors must have room for P::N values; those past the third are zeroed here and not filled
    // afterwards.
    for (int k = 0; k < P::N; ++k)
        factors[k] = 0.0f;
    // The mask and the nodal transform work in place, so they get a copy and the caller's mode
    // stays as it was.
    V* t = AllocField<V>(n);
    std::memcpy(t, x, sizeof(V) * static_cast<size_t>(n));
    // The mass of held directions is no part of the mass operator the modes are normal in.
    P::constraintMasks(n, t);
    // mass_diag belongs to nodal values, while an edge mode's entry is an amplitude. Masking
    // before transforming is the order the mass operator uses as well.
    P::toNodal(t);
    double mass = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3d weighted = MulSymMat3dVec3d(mass_diag[i], P::translation(t[i]));
        factors[0] += static_cast<float>(weighted.x);
        factors[1] += static_cast<float>(weighted.y);
        factors[2] += static_cast<float>(weighted.z);
        mass += mass_diag[i].xx;
    }
    // The concentrated masses move with the mode as the mass operator moves them: their
    // share is x' Mc e_k for the unit translation e_k, and their masses count in the total.
    if (!concentrated_masses.empty()) {
        V* unit = AllocField<V>(n);
        for (int k = 0; k < 3; ++k) {
            // Cleared for each axis; otherwise the ones of the previous axis would remain and mix
            // two translations.
            std::memset(static_cast<void*>(unit), 0, sizeof(V) * static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                Components(&unit[i])[k] = 1.0;
            for (const ConcentratedMass& c : concentrated_masses)
                factors[k] += static_cast<float>(P::concentratedInner(c, t, unit));
        }
        std::free(unit);
        // A concentrated mass attached to nothing is left out of the total, so it does not lower
        // the factors.
        for (const ConcentratedMass& c : concentrated_masses)
            if (!c.attached.empty())
                mass += c.mass;
    }
    std::free(t);
    for (int k = 0; k < 3; ++k)
        factors[k] = static_cast<float>(factors[k] * factors[k] / mass);
    Message("Total Mass = %.3g Mass Participation Factor:(%.3g, %.3g, %.3g )\n", mass, factors[0], factors[1],
            factors[2]);
}

// Entry [j][k] of the result is the dot product of right-hand side j with mode k, over all
// components of the entries both have. A single entry (1, 2, 0) against (3, 0.5, 7) gives 3 + 1 +
// 0 = 4.
template <class P, class V = typename P::value_t, class F = typename P::float_t>
std::vector<std::vector<double>> ProjectRhsOnModesOf(std::vector<WorkFileArray<F>>& rhs,
                                                     const typename P::summary_t* modes, int32_t count)
{
    std::vector<std::vector<double>> table(rhs.size(), std::vector<double>(static_cast<size_t>(count), 0.0));
    const size_t length = static_cast<size_t>(std::max(P::length(), 0));
    for (size_t j = 0; j < rhs.size(); ++j) {
        WorkFileArray<F>& r = rhs[j];
        // Noted before restore fills the array, so that the end of the loop can tell what this
        // call loaded from what the caller already held.
        const bool empty = r.items.empty();
        r.restore();
        // A right-hand side shorter than the field counts as zero in the missing entries; a longer
        // one is cut at the field's length.
        const size_t entries = std::min(r.items.size(), length);
        for (int32_t k = 0; k < count; ++k) {
            // A mode with value zero is skipped before its vector is touched, and its column keeps
            // the initial 0.0.
            if (modes[k].value == 0.0f)
                continue;
            // Summed in double although the right-hand sides are float, which limits rounding over
            // long fields.
            double sum = 0.0;
            for (size_t i = 0; i < entries; ++i) {
                const float* a = Components(&r.items[i]);
                const double* b = Components(&modes[k].x[i]);
                for (int c = 0; c < P::N; ++c)
                    sum += static_cast<double>(a[c]) * b[c];
            }
            table[j][static_cast<size_t>(k)] = sum;
        }
        // Arrays that came in empty go back to empty with their memory freed, so those loaded here
        // are held one at a time.
        if (empty)
            std::vector<F>().swap(r.items);
    }
    return table;
}

} // namespace

namespace lib3 {

void ComputeMassParticipation(const Vec3d* x, float* factors) { ComputeMassParticipationOf<modal_path<3>>(x, factors); }

std::vector<std::vector<double>> ProjectRhsOnModes(std::vector<WorkFileArray<Vec3f>>& rhs,
                                                   const mode_summary_t* modes, int32_t count)
{
    return ProjectRhsOnModesOf<modal_path<3>>(rhs, modes, count);
}

} // namespace lib3

namespace lib6 {

void ComputeMassParticipation(const Vec6d* x, float* factors) { ComputeMassParticipationOf<modal_path<6>>(x, factors); }

std::vector<std::vector<double>> ProjectRhsOnModes(std::vector<WorkFileArray<Vec6f>>& rhs,
                                                   const mode_summary_t* modes, int32_t count)
{
    return ProjectRhsOnModesOf<modal_path<6>>(rhs, modes, count);
}

} // namespace lib6
