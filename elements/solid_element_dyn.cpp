// The dynamic solver's tetrahedron: the static stiffness and body loads with the element
// mass and the geometric stiffness of a prestress.

#include <algorithm>
#include <limits>

#include "control/base/fatal_error.h"
#include "control/model/body_loads.h"
#include "control/model/dof_classes.h"
#include "control/model/materials.h"
#include "elements/assembly_state.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"
#include "elements/prestress_inputs.h"
#include "elements/vector_ops.h"

namespace {

constexpr double LARGEST = std::numeric_limits<double>::max();
const double ZERO_POINT[3] = {0.0, 0.0, 0.0};

// Place of block (i, j), i <= j, in the upper triangle packed by rows. For n = 4, row 0 takes 0 to
// 3 and block (1, 2) lands at 3 - 0 + 2 = 5.
inline int32_t BlockIndex(int32_t i, int32_t j, int32_t n) { return i * (n - 1) - i * (i - 1) / 2 + j; }

} // namespace

// Finds the prestress record of a vertex or edge. A model that is not mixed indexes the 3-dof
// state directly for vertices, while a mixed one goes through the class word of the entity.
const SymMat3f& solid_prestress_t::of(int32_t e) const
{
    const SymMat3f* state = stress_state3;
    size_t size = count;
    int64_t at = e;
    if (mixed) {
        // The entity's class says which state holds it: a solid's vertex or edge on a shell
        // is a 6-dof entity.
        if (!entity_class || e < 0 || static_cast<size_t>(e) >= entity_count)
            InternalError("Entity %d has no place in the prestress state", e);
        const uint32_t word = entity_class[e];
        // Without its flag bit the class word is the index within the state that the flag selects.
        at = word & ~DOF_CLASS_SIX;
        if (word & DOF_CLASS_SIX) {
            state = stress_state6;
            size = count6;
        }
    } else if (e >= n_vertex_nodes) {
        // The file's edge records follow its own 3-dof vertices.
        at = static_cast<int64_t>(e) - n6_nodes;
    }
    // The index is signed and 64 bits wide so that an edge shifted below zero is caught here
    // instead of wrapping.
    if (!state || at < 0 || static_cast<size_t>(at) >= size)
        InternalError("Entity %d has no place in the prestress state", e);
    return state[at];
}

// Adds the stiffness to k, the body loads to their vectors and the masses to lumped. A prestress
// goes to kg if one is given, otherwise into k; entities must then name the mesh entity of each
// function.
void ElementIntegrator::solidMatricesDyn(Mat3d* k, Mat3d* kg, double* lumped, Vec3d* const* body_vectors,
                                         const assembly_state_t& state, const element_inputs_t& inputs,
                                         const solid_prestress_t* prestress, const int32_t* entities)
{
    const material_t& material = *_info.material;
    const double parameter = state.load_factor;
    const int32_t n = _n_functions;
    // Checked before the fixed-size mass buffer is filled.
    if (n > SolidStiffnessKernel::MAX_FUNCTIONS)
        InternalError("Element %d has %d functions", _element_number, n);
    const double rho = material.density.evaluate(ZERO_POINT, 0.0, 0.0);
    // The largest element (order 4) has 35 functions: the mass matrix fits on the stack.
    double mass[SolidStiffnessKernel::MAX_FUNCTIONS * SolidStiffnessKernel::MAX_FUNCTIONS];
    std::fill(mass, mass + static_cast<size_t>(n) * n, 0.0);
    double element_mass = 0.0;
    _volume = 0.0;

    // The rule depends on the order alone. Above order 4 there are no points, so volume and mass
    // stay zero.
    const int32_t points = _order <= 2 ? 4 : (_order == 3 ? 15 : (_order == 4 ? 45 : 0));
    const bool point_argument = material.needsPointArgument();
    const bool uniform = !point_argument;
    Vec3d shear0{}, diagonal0{}, coupling0{};
    // Moduli are evaluated at temperature 0 throughout; only a dependence on position makes them
    // vary over the points.
    if (uniform)
        elasticityAtPoint(&shear0, &diagonal0, &coupling0, ZERO_POINT, parameter, 0.0);

    const bool loads_only = state.rhs_only != 0;
    const bool stiffness = points > 0 && (points != 4 || !loads_only);
    if (stiffness)
        _stiffness_kernel.start(n);
    double largest = 0.0, smallest = LARGEST;
    for (int32_t i = 0; i < points; ++i) {
        double d;
        const double w = setTetRulePoint(points, i, &d);
        largest = std::max(largest, d);
        smallest = std::min(smallest, d);

        Vec3d shear = shear0, diagonal = diagonal0, coupling = coupling0;
        if (!uniform) {
            Vec3d x;
            interpolateVector(&x, state.displacements, 4, point_argument, 1);
            elasticityAtPoint(&shear, &diagonal, &coupling, &x.x, parameter, 0.0);
        }
        shear = Scaled(shear, w);
        diagonal = Scaled(diagonal, w);
        coupling = Scaled(coupling, w);

        // Prestress enters through the 4-point rule only, so orders 3 and 4 take none.
        if (points == 4 && prestress) {
            // Single precision, as the stored stresses.
            SymMat3f s{0, 0, 0, 0, 0, 0};
            // Up to order 2 every function is a vertex's or an edge's quadratic mode.
            for (int32_t f = 0; f < n; ++f) {
                // The stress at the point is interpolated with the same functions as the
                // displacements, each weighting the record of its own entity.
                const SymMat3f& p = prestress->of(entities[f]);
                const float v = static_cast<float>(_values[f]);
                s.xx += v * p.xx;
                s.yy += v * p.yy;
                s.zz += v * p.zz;
                s.xy += v * p.xy;
                s.xz += v * p.xz;
                s.yz += v * p.yz;
            }
            // A separate kg receives the negated geometric stiffness, while k receives it as it
            // is. For s.xx = -2, x gradients of 1 and weight 1, k changes by -2 and kg by +2.
            if (kg)
                addGeometricStiffness(kg, w, SymMat3f{-s.xx, -s.yy, -s.zz, -s.xy, -s.xz, -s.yz});
            else
                addGeometricStiffness(k, w, s);
        }
        if (stiffness)
            _stiffness_kernel.addPoint(_gradients, shear, diagonal, coupling);
        _volume += w;
        for (int32_t b = 0; b < inputs.n_body_loads; ++b)
            addBodyLoad(w * rho, inputs.body_loads[b], body_vectors[b]);
        element_mass += w * rho;
        // The consistent mass is summed next to the total, and lumpMass takes both after the loop.
        addMassTerm(w * rho, mass);
    }
    // Always the whole stiffness, since the condensation below reduces every block and not just
    // the loads.
    if (stiffness)
        _stiffness_kernel.addStiffness(k, false);
    _jacobian_ratio = points == 0 ? 1.0 : (smallest == 0.0 ? LARGEST : largest / smallest);

    // If the interior block cannot be eliminated, its column is cleared and the element keeps its
    // other functions.
    if (_order == 4 && points > 0 && !condenseInteriorFunction(k, body_vectors, inputs.n_body_loads, false))
        for (int32_t i = 0; i < n; ++i)
            k[BlockIndex(i, n - 1, n)] = Mat3d{};
    // The mass matrix passed on still includes the interior function, because condensation changes
    // only k and the body loads.
    lumpMass(element_mass, mass, lumped);
    checkAspectRatio();
}
