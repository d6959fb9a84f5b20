/*
 * Integrates the stiffness and load vectors of a tetrahedral solid element and eliminates the
 * interior function of order 4. solidMatrices drives the work: at each quadrature point
 * setTetRulePoint sets the function values and gradients held in the integrator, and the add
 * methods then read them, so it has to run first. The material stiffness gathers in
 * _stiffness_kernel and reaches the element matrix only after the last point. Condensation comes
 * after that, because it reads the finished blocks. Matrices are packed upper triangles of 3x3
 * blocks, row by row.
 */
#include <algorithm>
#include <limits>

#include "control/base/fatal_error.h"
#include "control/model/body_loads.h"
#include "control/model/materials.h"
#include "elements/assembly_state.h"
#include "elements/dense_solve.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"
#include "elements/vector_ops.h"

namespace {

// Starting value for the smallest Jacobian determinant, and the ratio reported when that
// determinant is zero.
constexpr double LARGEST = std::numeric_limits<double>::max();
const double ZERO_POINT[3] = {0.0, 0.0, 0.0};

// Block (i, j), i <= j, of the packed upper triangle over n functions.
inline int32_t BlockIndex(int32_t i, int32_t j, int32_t n) { return i * (n - 1) - i * (i - 1) / 2 + j; }

} // namespace

// loads[0] takes the thermal load, loads[1] the forces of the stored stresses, and loads[2]
// onwards one vector per body load. Contributions are added to what k and the vectors already
// hold.
void ElementIntegrator::solidMatrices(Mat3d* k, Vec3d* const* loads, const assembly_state_t& state,
                                      const element_inputs_t& inputs)
{
    Vec3d* f = loads[0];
    Vec3d* r = loads[1];
    Vec3d* const* body_vectors = loads + 2;
    const material_t& material = *_info.material;
    const double parameter = state.load_factor;
    const bool loads_only = state.rhs_only != 0;
    const int32_t n = _n_functions;
    // The density is taken once, at the origin and temperature 0, and holds for the whole element.
    const double rho = material.density.evaluate(ZERO_POINT, parameter, 0.0);
    _volume = 0.0;

    // Orders above 4 get no points: the loop is skipped, the volume stays 0 and nothing is added.
    int32_t points = _order > 4 ? 0 : TetRulePoints(_order, curved(), inputs.levels);
    // The 4-point rule evaluates the functions of order 2 only.
    if (points == 4 && n > TET_FUNCTIONS[2])
        points = _order == 4 ? 45 : 15;

    // The stored states hold four records per element, one for each point of the 4-point rule, so
    // no other rule can use them.
    const bool large_deformation = inputs.nonlinear_stage != 0 && points == 4;
    const SymMat3f* stored = nullptr;
    const SymMat3f* stored_thermal = nullptr;
    if (large_deformation) {
        const size_t first = static_cast<size_t>(_element_number - 1) * 4;
        // Element 3 reads records 8 to 11 and needs a count of at least 12. Element number 0 would
        // wrap the unsigned index so that first + 4 becomes 0, which the count test alone would
        // let pass; hence the separate test of the number.
        if (_element_number < 1 || !inputs.solid_stresses || inputs.solid_stress_count < first + 4)
            InternalError("No stored stresses for element %d\n", _element_number);
        stored = &inputs.solid_stresses[first];
        if (inputs.solid_thermal_stresses)
            stored_thermal = &inputs.solid_thermal_stresses[first];
    }

    const bool point_argument = material.needsPointArgument();
    const bool point_temperature = material.needsPointTemperature(inputs.thermal);
    // The element loop fills the temperatures as changes from the material's reference.
    const double reference_temperature =
        point_temperature ? material.alpha_offset.evaluate(ZERO_POINT, 0.0, 0.0) : 0.0;

    // A material that varies neither over the points nor with the temperature is evaluated
    // once for the element.
    const bool uniform = !point_argument && !point_temperature;
    Vec3d shear0{}, diagonal0{}, coupling0{};
    if (uniform)
        elasticityAtPoint(&shear0, &diagonal0, &coupling0, ZERO_POINT, parameter, 0.0);

    // A loads-only pass needs no stiffness except at order 4, where condensing the loads takes the
    // interior column.
    const bool stiffness = points > 0 && (!loads_only || _order == 4);
    if (stiffness)
        _stiffness_kernel.start(n);
    double largest = 0.0, smallest = LARGEST;
    for (int32_t i = 0; i < points; ++i) {
        double d;
        // The weight already contains the Jacobian determinant, so the weights of all points add
        // up to the element volume.
        const double w = setTetRulePoint(points, i, &d);
        largest = std::max(largest, d);
        smallest = std::min(smallest, d);

        Vec3d x;
        interpolateVector(&x, state.displacements, 4, point_argument, 1);
        Vec3d shear = shear0, diagonal = diagonal0, coupling = coupling0;
        if (!uniform) {
            double temperature = 0.0;
            if (point_temperature) {
                // Adds the interpolated change to the reference. With vertex values of 0.25 each,
                // changes of 4, 8, 12 and 16 on a reference of 20 give 30.
                temperature = reference_temperature;
                for (int32_t v = 0; v < 4; ++v)
                    temperature += _values[v] * _info.temperatures[v];
            }
            elasticityAtPoint(&shear, &diagonal, &coupling, &x.x, parameter, temperature);
        }
        // From here on the moduli carry the integration weight. The kernel and addThermalLoad
        // therefore take no weight, and passing one as well would count it twice.
        shear = Scaled(shear, w);
        diagonal = Scaled(diagonal, w);
        coupling = Scaled(coupling, w);

        // The stress forces are needed in every pass, the geometric stiffness only when k is
        // wanted.
        if (large_deformation) {
            if (!loads_only)
                addGeometricStiffness(k, w, stored[i]);
            addStressForce(r, w, stored[i]);
            if (stored_thermal)
                addStressForce(r, w, stored_thermal[i]);
        }
        if (stiffness)
            _stiffness_kernel.addPoint(_gradients, shear, diagonal, coupling);
        _volume += w;
        for (int32_t b = 0; b < inputs.n_body_loads; ++b)
            addBodyLoad(w * rho, inputs.body_loads[b], body_vectors[b]);
        // In large deformation the stored thermal stresses load the element.
        if (inputs.thermal && !large_deformation)
            addThermalLoad(f, diagonal, coupling, &x.x, parameter);
    }
    // The interior column alone serves the condensation of a loads-only pass.
    if (stiffness)
        _stiffness_kernel.addStiffness(k, loads_only);
    // Nothing measured on an element that is not integrated.
    _jacobian_ratio = points == 0 ? 1.0 : (smallest == 0.0 ? LARGEST : largest / smallest);

    if (_order == 4 && points > 0) {
        // All the load vectors are condensed together, the two fixed ones and the body loads, so
        // that each matches the reduced stiffness.
        const bool condensed = condenseInteriorFunction(k, loads, 2 + inputs.n_body_loads, loads_only);
        // The interior column only served the loads: a loads-only pass hands back no stiffness.
        // An interior block that is not positive definite cannot be eliminated: the element
        // then keeps the space of its other functions, with the interior column cleared the
        // same way (the scatter passes over the last function).
        if (loads_only || !condensed)
            for (int32_t i = 0; i < n; ++i)
                k[BlockIndex(i, n - 1, n)] = Mat3d{};
    }
    checkAspectRatio();
}

// Moves the integrator to point i of the chosen rule and returns its weight in real volume. The
// Jacobian is computed after the point is set because it belongs to that point. A count other than
// 4 or 15 selects the 45-point rule.
double ElementIntegrator::setTetRulePoint(int32_t points, int32_t i, double* det)
{
    double weight;
    if (points == 4) {
        setIntegrationPoint4(i);
        weight = quadrature_tables.tet4.weights[i];
    } else if (points == 15) {
        setIntegrationPoint15(i);
        weight = quadrature_tables.tet15.weights[i];
    } else {
        setIntegrationPoint45(i);
        weight = quadrature_tables.tet45.weights[i];
    }
    *det = computeJacobian();
    return weight * TET_VOLUME * *det;
}

// Gives the stiffness of an orthotropic material: shear holds G12, G13, G23, diagonal the three
// normal terms, and coupling the 12, 13 and 23 terms in that order, which addThermalLoad relies
// on.
void ElementIntegrator::elasticityAtPoint(Vec3d* shear, Vec3d* diagonal, Vec3d* coupling, const double* point,
                                          double parameter, double temperature) const
{
    const material_t& m = *_info.material;
    const double e1 = m.E1.evaluate(point, parameter, temperature);
    const double e2 = m.E2.evaluate(point, parameter, temperature);
    const double e3 = m.E3.evaluate(point, parameter, temperature);
    const double nu12 = m.nu12.evaluate(point, parameter, temperature);
    const double nu13 = m.nu13.evaluate(point, parameter, temperature);
    const double nu23 = m.nu23.evaluate(point, parameter, temperature);
    *shear = Vec3d{m.G12.evaluate(point, parameter, temperature), m.G13.evaluate(point, parameter, temperature),
                   m.G23.evaluate(point, parameter, temperature)};

    // With equal moduli and ratios the closed isotropic form applies. For E = 200 and nu = 0.25, c
    // = 200 / (0.5 * 1.25) = 320, so the diagonal is 240 and the coupling 80. The ratio must stay
    // off 0.5, where c divides by zero. The shear moduli are still the material's own G values,
    // not derived from E and nu.
    if (e1 == e2 && e2 == e3 && nu12 == nu13 && nu13 == nu23) {
        const double nu = nu12;
        const double c = e1 / ((1.0 - 2.0 * nu) * (1.0 + nu));
        *diagonal = Vec3d{c * (1.0 - nu), c * (1.0 - nu), c * (1.0 - nu)};
        *coupling = Vec3d{c * nu, c * nu, c * nu};
        return;
    }
    // The inverse of the orthotropic compliance, nu21 = nu12 E2/E1, nu31 = nu13 E3/E1,
    // nu32 = nu23 E3/E2.
    const double f = (1.0 - e2 * nu12 * nu12 / e1 - e3 * nu23 * nu23 / e2 - e3 * nu13 * nu13 / e1 -
                      2.0 * e3 * nu12 * nu13 * nu23 / e1) /
                     (e1 * e2 * e3);
    *diagonal = Vec3d{(1.0 - e3 * nu23 * nu23 / e2) / (f * e2 * e3), (1.0 - e3 * nu13 * nu13 / e1) / (f * e1 * e3),
                      (1.0 - e2 * nu12 * nu12 / e1) / (f * e1 * e2)};
    *coupling = Vec3d{(e2 * nu12 / e1 + e3 * nu13 * nu23 / e1) / (f * e2 * e3),
                      (e3 * nu13 / e1 + e3 * nu12 * nu23 / e1) / (f * e2 * e3),
                      (e3 * nu23 / e2 + e3 * nu12 * nu13 / e1) / (f * e1 * e3)};
}

// Adds weight * (grad_i . S grad_j) times the identity to each block, which is why only entries 0,
// 4 and 8 of a block change. With s.xx = 2 alone, x gradients 3 and 4 and weight 0.5, each of them
// grows by 12.
void ElementIntegrator::addGeometricStiffness(Mat3d* k, double weight, const SymMat3f& s) const
{
    const int32_t n = _n_functions;
    Mat3d* block = k;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3d& a = _gradients[i];
        const Vec3d sa{s.xx * a.x + s.xy * a.y + s.xz * a.z, s.xy * a.x + s.yy * a.y + s.yz * a.z,
                       s.xz * a.x + s.yz * a.y + s.zz * a.z};
        // The running pointer visits the blocks in BlockIndex order: for n = 3, row 0 takes 0 to
        // 2, row 1 takes 3 and 4, and row 2 takes 5. The inner loop must therefore not skip a j.
        for (int32_t j = i; j < n; ++j, ++block) {
            const Vec3d& b = _gradients[j];
            const double g = weight * (sa.x * b.x + sa.y * b.y + sa.z * b.z);
            block->a[0] += g;
            block->a[4] += g;
            block->a[8] += g;
        }
    }
}

// Adds weight * S grad_i, the nodal forces equivalent to the stress s at the current point. With
// s.xx = 4 alone, an x gradient of 2 and weight 0.5, the x force is 4.
void ElementIntegrator::addStressForce(Vec3d* r, double weight, const SymMat3f& s) const
{
    for (int32_t i = 0; i < _n_functions; ++i) {
        const Vec3d& g = _gradients[i];
        r[i].x += weight * (s.xx * g.x + s.xy * g.y + s.xz * g.z);
        r[i].y += weight * (s.xy * g.x + s.yy * g.y + s.yz * g.z);
        r[i].z += weight * (s.xz * g.x + s.yz * g.y + s.zz * g.z);
    }
}

// Expects moduli already scaled by the point weight. The free strain is equal in the three
// directions and has no shear, so only normal stresses arise: a diagonal of 240, couplings of 80
// and a strain of 0.001 give 0.4 in each direction.
void ElementIntegrator::addThermalLoad(Vec3d* f, const Vec3d& diagonal, const Vec3d& coupling, const double* point,
                                       double parameter) const
{
    const double e = freeThermalStrain(point, parameter);
    const Vec3d s{e * (diagonal.x + coupling.x + coupling.y), e * (coupling.x + diagonal.y + coupling.z),
                  e * (coupling.y + coupling.z + diagonal.z)};
    for (int32_t i = 0; i < _n_functions; ++i) {
        const Vec3d& g = _gradients[i];
        f[i].x += s.x * g.x;
        f[i].y += s.y * g.y;
        f[i].z += s.z * g.z;
    }
}

// The stored temperatures are changes from the reference, but alpha is looked up at the full
// temperature. With a reference of 20 and a change of 80, the result is alpha(100) * 80.
double ElementIntegrator::freeThermalStrain(const double* point, double parameter) const
{
    const material_t& m = *_info.material;
    double t = 0.0;
    for (int32_t i = 0; i < _n_functions; ++i)
        t += _values[i] * _info.temperatures[i];
    const double t0 = m.alpha_offset.evaluate(ZERO_POINT, 0.0, 0.0);
    return m.alpha.evaluate(point, parameter, t0 + t) * t;
}

// Position of the current point from the geometry nodes; a straight element needs its vertices
// only.
Vec3d ElementIntegrator::geometricPoint() const
{
    const int32_t n = _straight_geometry ? _n_vertices : _n_geometry_nodes;
    Vec3d x{0.0, 0.0, 0.0};
    for (int32_t i = 0; i < n; ++i) {
        const Vec3d& c = _info.geometry[i];
        x.x += _values[i] * c.x;
        x.y += _values[i] * c.y;
        x.z += _values[i] * c.z;
    }
    return x;
}

// The factor is weight times density, so each function receives its share of mass times
// acceleration. Records without rotation or acceleration, or not meant for this element, add
// nothing.
void ElementIntegrator::addBodyLoad(double factor, const body_load_t& record, Vec3d* vector) const
{
    if ((!record.has_rotation && !record.has_acceleration) ||
        !record.appliesTo(_element_number - 1, _kind == ET_SHELL_TRIANGLE))
        return;
    const Vec3d acc = record.accelerationAt(geometricPoint());
    for (int32_t i = 0; i < _n_functions; ++i) {
        const double s = factor * _values[i];
        vector[i].x += s * acc.x;
        vector[i].y += s * acc.y;
        vector[i].z += s * acc.z;
    }
}

// Eliminates the last function, the interior one, from the loads and, in a full pass, from the
// stiffness. As a scalar example, K_im = K_jm = 2, K_mm = 4 and f_m = 8 lower f_i by 4 and K_ij by
// 1. It returns false when K_mm cannot be factored, and k and the loads are then unchanged.
bool ElementIntegrator::condenseInteriorFunction(Mat3d* k, Vec3d* const* loads, int32_t n_loads, bool loads_only)
{
    const int32_t n = _n_functions, m = n - 1;
    // Cleared first and set only at the very end, so a nonzero count means that a full
    // condensation of this element is stored.
    _interior.functions = 0;
    if (m > MAX_CONDENSED_FUNCTIONS)
        InternalError("An interior mode condensed from %d functions", m);
    const Mat3d& kmm = k[BlockIndex(m, m, n)];
    // Picks the upper entries of the symmetric block in the order xx, yy, zz, xy, xz, yz.
    const SymMat3d packed{kmm.a[0], kmm.a[4], kmm.a[8], kmm.a[1], kmm.a[2], kmm.a[5]};
    const SymMat3d* factor = LdltSymMat3dTmp(&packed);
    if (!factor)
        return false;
    const SymMat3d l = *factor;

    // y_i = K_mm^-1 K_im^T, the interior response to a unit value of function i; the
    // column blocks K_im themselves are never overwritten.
    Mat3d* y = _interior.response;
    for (int32_t i = 0; i < m; ++i) {
        // Kept along with the response because loadChange and blockChange work from these stored
        // blocks.
        _interior.coupling[i] = k[BlockIndex(i, m, n)];
        Mat3d t = _interior.coupling[i];
        t.transpose();
        y[i] = *LdltSolveSymMat3dMat3dTmp(&l, &t);
    }

    // f_i -= K_im K_mm^-1 f_m = y_i^T f_m
    for (int32_t c = 0; c < n_loads; ++c) {
        Vec3d* f = loads[c];
        const Vec3d fm = f[m];
        for (int32_t i = 0; i < m; ++i) {
            const Vec3d d = _interior.loadChange(i, fm);
            f[i] = Vec3d{f[i].x + d.x, f[i].y + d.y, f[i].z + d.z};
        }
    }
    // The stiffness blocks stay uncondensed here and _interior.functions stays 0.
    if (loads_only)
        return true;

    // K_ij -= K_im y_j
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = i; j < m; ++j) {
            const Mat3d d = _interior.blockChange(i, j);
            double* out = k[BlockIndex(i, j, n)].a;
            for (int e = 0; e < 9; ++e)
                out[e] += d.a[e];
        }
    _interior.functions = m;
    _interior.curved = curved();
    return true;
}
