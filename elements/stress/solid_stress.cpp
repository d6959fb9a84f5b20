#include <algorithm>
#include <cmath>
#include <limits>

#include "control/model/materials.h"
#include "elements/dense_solve.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"
#include "elements/stress/stress_measures.h"

namespace {

const double ZERO_POINT[3] = {0.0, 0.0, 0.0};
constexpr int32_t NODAL_POINTS = 11;     // centroid, 4 vertices, 6 edge midpoints
constexpr int32_t OUTPUT_POINTS = 35;    // centroid, 4 vertices, 5 points per edge
constexpr int32_t EDGE_OUTPUT_POINTS = 5;
constexpr double CURVED_STRESS_LIMIT = 50.0;  // above: the mid-side nodes are not trusted
constexpr double SPREAD_CHECK_LIMIT = 10.0;   // above: a varying stress lowers the weight
constexpr double UNTRUSTED_WEIGHT = 0.0004;

double LargestPrincipalMagnitude(const SymMat3d& s)
{
    Vec3d e;
    EigenvaluesSymMat3d(&e, &s);
    return std::max({std::fabs(e.x), std::fabs(e.y), std::fabs(e.z)});
}

} // namespace

void ElementIntegrator::stressAtPoint(SymMat3d* stress, SymMat3d* thermal_stress, const Vec3d* coefficients,
                                      const double* point, double parameter, double temperature,
                                      bool thermal_run) const
{
    // Strains exx, eyy, ezz, gamma_xy, gamma_yz, gamma_xz.
    double e[6] = {};
    const int32_t n = _straight_geometry ? _n_vertices : _n_functions;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3d& g = _gradients[i];
        const Vec3d& u = coefficients[i];
        e[0] += g.x * u.x;
        e[1] += g.y * u.y;
        e[2] += g.z * u.z;
        e[3] += g.y * u.x + g.x * u.y;
        e[4] += g.z * u.y + g.y * u.z;
        e[5] += g.z * u.x + g.x * u.z;
    }
    Vec3d shear, diagonal, coupling;
    elasticityAtPoint(&shear, &diagonal, &coupling, point, parameter, temperature);

    if (thermal_run) {
        const double et = freeThermalStrain(point, parameter);
        if (thermal_stress) {
            *thermal_stress = SymMat3d{-et * (diagonal.x + coupling.x + coupling.y),
                                       -et * (coupling.x + diagonal.y + coupling.z),
                                       -et * (coupling.y + coupling.z + diagonal.z), 0.0, 0.0, 0.0};
        } else {
            // What is left of the strain after the free expansion is noise when it is a
            // thousandth of that expansion. Its size is the tensor's norm, which no turn of
            // the model changes (a component taken in global axes would), and a shear beside
            // vanishing normal strains (a heated beam's neutral axis) keeps the whole.
            for (int r = 0; r < 3; ++r)
                e[r] -= et;
            const double size = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] +
                                          0.5 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]));
            if (SnapSmall(size, et) == 0.0)
                std::fill(e, e + 6, 0.0);
        }
    }
    stress->xx = diagonal.x * e[0] + coupling.x * e[1] + coupling.y * e[2];
    stress->yy = coupling.x * e[0] + diagonal.y * e[1] + coupling.z * e[2];
    stress->zz = coupling.y * e[0] + coupling.z * e[1] + diagonal.z * e[2];
    stress->xy = shear.x * e[3];
    stress->xz = shear.y * e[5];
    stress->yz = shear.z * e[4];
}

void ElementIntegrator::extrapolateGaussToNodes(double* out, const double* values, int32_t count, int32_t per_point,
                                                int32_t first_row) const
{
    for (int32_t row = first_row; row < count; ++row) {
        double w[4];
        GaussExtrapolationWeights(quadrature_tables.tet_nodal_points[row], w);
        double* o = out + static_cast<size_t>(row - first_row) * per_point;
        for (int32_t c = 0; c < per_point; ++c)
            o[c] = w[0] * values[c] + w[1] * values[per_point + c] + w[2] * values[2 * per_point + c] +
                   w[3] * values[3 * per_point + c];
    }
}

bool ElementIntegrator::shapeDistorted(double aspect_ratio)
{
    double largest = 0.0, smallest = std::numeric_limits<double>::max();
    for (int32_t k = 1; k < OUTPUT_POINTS; ++k) {
        setOutputPoint(k, _order);
        const double d = std::fabs(determinant());
        largest = std::max(largest, d);
        smallest = std::min(smallest, d);
    }
    return !(largest <= DISTORTION_LIMIT * smallest) || aspect_ratio > DISTORTION_LIMIT;
}

double ElementIntegrator::solidStress(SymMat3d* nodal, SymMat3d* gauss, double* thermal_gauss,
                                      const solid_stress_input_t& in, double* energy, int32_t* distorted)
{
    const material_t& material = *_info.material;
    const bool point_argument = material.needsPointArgument();
    const bool point_temperature = material.needsPointTemperature(in.thermal);
    const double reference_temperature =
        point_temperature ? material.alpha_offset.evaluate(ZERO_POINT, 0.0, 0.0) : 0.0;
    // Point argument and temperature at the current point, from the vertex functions.
    auto point_state = [&](Vec3d* x, double* temperature) {
        interpolateVector(x, in.point_values, 4, point_argument, 1);
        *temperature = 0.0;
        if (point_temperature) {
            *temperature = reference_temperature;
            for (int32_t v = 0; v < 4; ++v)
                *temperature += _values[v] * _info.temperatures[v];
        }
    };

    // Only the shape makes an element distorted: one under a face load rises and shows its
    // whole field like any other, or its loaded face would stay near the p2 answer.
    if (in.first_level)
        *distorted = shapeDistorted(in.aspect_ratio) ? 1 : 0;

    // The stress at Gauss point g of the 4-point rule and its energy density; with
    // thermal_stress also the free thermal strain there.
    auto gauss_point = [&](int32_t g, SymMat3d* stress, SymMat3d* thermal_stress, double* free_strain) {
        setIntegrationPoint4(g);
        computeJacobian();
        Vec3d x;
        double temperature;
        point_state(&x, &temperature);
        stressAtPoint(stress, thermal_stress, in.coefficients, &x.x, in.parameter, temperature, in.thermal);
        if (thermal_stress && in.thermal)
            *free_strain = freeThermalStrain(&x.x, in.parameter);
        return StressEnergyDensity(*stress, material, &x.x, in.parameter, temperature);
    };

    if (_order >= 3 && !*distorted) {
        SymMat3d at[OUTPUT_POINTS];
        for (int32_t k = 0; k < OUTPUT_POINTS; ++k) {
            setOutputPoint(k, _order);
            computeJacobian();
            Vec3d x;
            double temperature;
            point_state(&x, &temperature);
            stressAtPoint(&at[k], nullptr, in.coefficients, &x.x, in.parameter, temperature, in.thermal);
        }
        for (int32_t k = 0; k < 5; ++k)
            nodal[k] = at[k];
        // An edge shows the largest stress along it, the first of equal ones; the size is the
        // tensor's norm, so that the point chosen turns with the model.
        for (int32_t edge = 0; edge < 6; ++edge) {
            const SymMat3d* points = &at[5 + EDGE_OUTPUT_POINTS * edge];
            int32_t pick = 0;
            double largest = TensorNorm(points[0]);
            for (int32_t k = 1; k < EDGE_OUTPUT_POINTS; ++k) {
                const double norm = TensorNorm(points[k]);
                if (norm > largest) {
                    largest = norm;
                    pick = k;
                }
            }
            nodal[5 + edge] = points[pick];
        }
        return 1.0;
    }

    // The quadratic part of a higher-order element, from the 4-point rule.
    const int32_t n_functions = _n_functions;
    const bool was_straight = _straight_geometry;
    _n_functions = std::min(_n_functions, TET_FUNCTIONS[2]);
    const double ratio = jacobianRatio();
    if (ratio > CURVED_STRESS_LIMIT)
        _straight_geometry = true;
    double e = 0.0;
    double largest = 0.0, smallest = std::numeric_limits<double>::max();
    for (int32_t g = 0; g < 4; ++g) {
        SymMat3d t;
        double free_strain = 0.0;
        e += gauss_point(g, &gauss[g], thermal_gauss ? &t : nullptr, &free_strain);
        if (thermal_gauss && in.thermal) {
            thermal_gauss[3 * g] = t.xx;
            thermal_gauss[3 * g + 1] = t.yy;
            thermal_gauss[3 * g + 2] = t.zz;
            thermal_gauss[12 + g] = free_strain;
        }
        if (ratio > SPREAD_CHECK_LIMIT) {
            const double principal = LargestPrincipalMagnitude(gauss[g]);
            largest = std::max(largest, principal);
            smallest = std::min(smallest, principal);
        }
    }
    *energy = e / 4.0;
    extrapolateGaussToNodes(&nodal[0].xx, &gauss[0].xx, NODAL_POINTS, 6, 0);
    _n_functions = n_functions;
    _straight_geometry = was_straight;

    if (ratio > CURVED_STRESS_LIMIT)
        return UNTRUSTED_WEIGHT;
    if (ratio > SPREAD_CHECK_LIMIT && 5.0 * smallest < largest)
        return 1.0 / (ratio * ratio);
    return 1.0;
}
