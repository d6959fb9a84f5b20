/*
 * Reduces packed stress tensors to the single numbers that the stress pass compares and sums,
 * computing in double even where the input is float.
 */
#include "elements/stress/stress_measures.h"

#include <algorithm>
#include <cmath>

#include "control/model/materials.h"

// The comparison is strict, so with b = 0 the value a comes back unchanged.
double SnapSmall(double a, double b) { return std::fabs(a) < 0.001 * std::fabs(b) ? 0.0 : a; }

double TensorNorm(const SymMat3d& s)
{
    return std::sqrt(s.xx * s.xx + s.yy * s.yy + s.zz * s.zz + 2.0 * (s.xy * s.xy + s.xz * s.xz + s.yz * s.yz));
}

double VonMisesStress(const SymMat3f& s)
{
    const double xx = s.xx, yy = s.yy, zz = s.zz, xy = s.xy, xz = s.xz, yz = s.yz;
    return std::sqrt(0.5 * ((xx - yy) * (xx - yy) + (xx - zz) * (xx - zz) + (yy - zz) * (yy - zz)) +
                     3.0 * (xy * xy + xz * xz + yz * yz));
}

double StressEnergyDensity(const SymMat3d& s, const material_t& material, const double* point, double parameter,
                           double temperature)
{
    const double e = std::max(0.0, material.E1.evaluate(point, parameter, temperature));
    const double nu = std::max(0.0, material.nu12.evaluate(point, parameter, temperature));
    if (e == 0.0)
        return 0.0;
    const double normal =
        s.xx * s.xx + s.yy * s.yy + s.zz * s.zz - 2.0 * nu * (s.xx * s.yy + s.xx * s.zz + s.yy * s.zz);
    const double shear = s.xy * s.xy + s.xz * s.xz + s.yz * s.yz;
    // No factor of one half is applied: xx = 100 with E1 = 200000 gives 10000 / 200000 = 0.05.
    // EvaluateElement halves the element's mean when it stores it.
    return normal / e + shear / (e / (2.0 * (1.0 + nu)));
}

SymMat3d Widened(const SymMat3f& s) { return SymMat3d{s.xx, s.yy, s.zz, s.xy, s.xz, s.yz}; }
