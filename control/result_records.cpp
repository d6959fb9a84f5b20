/*
 * Breaks vectors, stresses and thermal points into floats in a fixed component order, and derives
 * from a stress its elastic strain and two safety factors. The Put functions append to the writer
 * they are given, and the composite ones put the stress before the displacement. A change of order
 * here changes the layout of the results file.
 */
#include "control/result_records.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "control/model/materials.h"
#include "control/model/thermal_load.h"
#include "elements/dense_solve.h"

namespace {

constexpr double SMALL_STRESS = 1.1920929e-7; // 2^-23

// Every attribute is evaluated with the same fixed arguments, so nothing about the entity being
// written reaches the moduli or strengths.
double Evaluate(const AttrEntry& entry) { return entry.evaluate(nullptr, 0.0, 0.0); }

// The sign of the stress does not matter: strength 250 over -100 gives 2.5. The cap keeps the
// quotient within the range of a float before the cast.
float SafetyFactor(double strength, double equivalent)
{
    if (std::isnan(equivalent))
        return 0.0f;
    if (std::fabs(equivalent) <= SMALL_STRESS)
        return FLT_MAX;
    // A large strength over a small stress is as safe as no stress.
    return static_cast<float>(std::min(std::fabs(strength / equivalent), static_cast<double>(FLT_MAX)));
}

} // namespace

void PutVec3f(ResultWriter& w, const Vec3f& v) { w.putFloat(v.x).putFloat(v.y).putFloat(v.z); }

void PutVec3d(ResultWriter& w, const Vec3d& v)
{
    w.putFloat(static_cast<float>(v.x)).putFloat(static_cast<float>(v.y)).putFloat(static_cast<float>(v.z));
}

void PutVec6d(ResultWriter& w, const Vec6d& v)
{
    for (double c : {v.tx, v.ty, v.tz, v.rx, v.ry, v.rz})
        w.putFloat(static_cast<float>(c));
}

void PutSymMat3f(ResultWriter& w, const SymMat3f& s)
{
    w.putFloat(s.xx).putFloat(s.xy).putFloat(s.xz).putFloat(s.yy).putFloat(s.yz).putFloat(s.zz);
}

void PutStressDisplacement(ResultWriter& w, const SymMat3f& stress, const Vec3d& displacement)
{
    PutSymMat3f(w, stress);
    PutVec3d(w, displacement);
}

void PutShellStressDisplacement(ResultWriter& w, const SymMat3f& surface1, const SymMat3f& surface2,
                                const Vec6d& displacement)
{
    PutSymMat3f(w, surface1);
    PutSymMat3f(w, surface2);
    PutVec6d(w, displacement);
}

SymMat3f StrainFromStress(const material_t& m, const SymMat3f& s)
{
    const double E1 = Evaluate(m.E1), E2 = Evaluate(m.E2), E3 = Evaluate(m.E3);
    const double nu12 = Evaluate(m.nu12), nu13 = Evaluate(m.nu13), nu23 = Evaluate(m.nu23);
    const double G12 = Evaluate(m.G12), G13 = Evaluate(m.G13), G23 = Evaluate(m.G23);
    const double xx = s.xx, yy = s.yy, zz = s.zz;
    SymMat3f e;
    // Each Poisson term divides by the modulus of its lower-numbered axis, which keeps the
    // compliance symmetric. With E = 200000, nu = 0.3 and xx = 100 alone, e.xx is 0.0005 and e.yy
    // and e.zz are -0.00015.
    e.xx = static_cast<float>(xx / E1 - nu12 * yy / E1 - nu13 * zz / E1);
    e.yy = static_cast<float>(yy / E2 - nu12 * xx / E1 - nu23 * zz / E2);
    e.zz = static_cast<float>(zz / E3 - nu13 * xx / E1 - nu23 * yy / E2);
    e.xy = static_cast<float>(0.5 * s.xy / G12);
    e.xz = static_cast<float>(0.5 * s.xz / G13);
    e.yz = static_cast<float>(0.5 * s.yz / G23);
    return e;
}

float VonMisesSafetyFactor(const material_t& m, const SymMat3f& s)
{
    // Differences and shears in single precision, as the stored stresses are.
    const float dxy = s.xx - s.yy, dxz = s.xx - s.zz, dyz = s.yy - s.zz;
    const float shear = s.xy * s.xy + s.xz * s.xz + s.yz * s.yz;
    // A pure xx = 100 gives differences 100, 100 and 0, hence the root of 0.5 * 20000, which is
    // 100 again.
    const float vm = std::sqrt(0.5f * (dxy * dxy + dxz * dxz + dyz * dyz) + 3.0f * shear);
    return SafetyFactor(Evaluate(m.yield_strength), vm);
}

float PrincipalSafetyFactor(const material_t& m, const SymMat3f& s)
{
    Vec3d principal;
    EigenvaluesSymMat3f(&principal, &s);
    // Needs the eigenvalues in descending order. Principal stresses 80 and -20 give the span 100,
    // 80 and 10 give 80, and -5 and -60 give -60, whose sign SafetyFactor drops.
    const double s1 = principal.x, s3 = principal.z;
    double v;
    if (s1 > 0.0)
        v = s3 < 0.0 ? s1 - s3 : s1;
    else
        v = s3;
    return SafetyFactor(Evaluate(m.principal_strength), v);
}

void PutThermalPoint(ResultWriter& w, const thermal_point_t& t)
{
    w.putFloat(t.xyz[0]).putFloat(t.xyz[1]).putFloat(t.xyz[2]).putFloat(t.temperature);
}
