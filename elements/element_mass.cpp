// The element mass: the consistent scalar mass matrix over the shape functions and its
// lumping to one mass per function.

#include "control/base/fatal_error.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"

// Adds x times the outer product of the current shape values to the row-major matrix m. It
// accumulates, so m must start at zero.
void ElementIntegrator::addMassTerm(double x, double* m) const
{
    const int32_t n = _n_functions;
    for (int32_t j = 0; j < n; ++j) {
        const double xj = x * _values[j];
        for (int32_t k = 0; k < n; ++k)
            m[j * n + k] += xj * _values[k];
    }
}

// Turns each edge's mid-point value into the amplitude of its quadratic mode: ends 1 and 3 with
// mid-point 5 give (5 - 2) / edge_mode_mid. Vertex entries stay as they are.
void ElementIntegrator::toHierarchicEdges(double* v) const
{
    const int32_t nv = _topology->n_vertices;
    for (int32_t e = 0; e < _topology->n_edges && nv + e < _n_functions; ++e) {
        const int32_t a = _topology->edge_vertex[e][0], b = _topology->edge_vertex[e][1];
        v[nv + e] = (v[nv + e] - (v[a] + v[b]) / 2) / edge_mode_mid;
    }
}

void ElementIntegrator::toHierarchicEdgesTransposed(double* v) const
{
    const int32_t nv = _topology->n_vertices;
    for (int32_t e = 0; e < _topology->n_edges && nv + e < _n_functions; ++e) {
        const int32_t a = _topology->edge_vertex[e][0], b = _topology->edge_vertex[e][1];
        // Both ends take their share from the old edge entry, so it may be scaled only afterwards.
        v[a] -= v[nv + e] / (2 * edge_mode_mid);
        v[b] -= v[nv + e] / (2 * edge_mode_mid);
        v[nv + e] = v[nv + e] / edge_mode_mid;
    }
}

// From order 2 on, the masses are the diagonal of the matrix transformed to mid-point values,
// found with one unit vector per function. They are then scaled to sum to element_mass: 1, 1, 2
// with mass 8 become 2, 2, 4.
void ElementIntegrator::lumpMass(double element_mass, const double* m, double* lumped) const
{
    const int32_t n = _n_functions;
    if (_order < 2) {
        for (int32_t i = 0; i < n; ++i)
            lumped[i] = m[i * n + i];
    } else {
        double unit[MAX_ELEMENT_FUNCTIONS], image[MAX_ELEMENT_FUNCTIONS];
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j)
                unit[j] = j == i ? 1.0 : 0.0;
            toHierarchicEdges(unit);
            for (int32_t r = 0; r < n; ++r) {
                double s = 0.0;
                for (int32_t c = 0; c < n; ++c)
                    s += m[r * n + c] * unit[c];
                image[r] = s;
            }
            toHierarchicEdgesTransposed(image);
            lumped[i] = image[i];
        }
    }
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        sum += lumped[i];
    // Written as a negation so that a NaN sum fails too.
    if (!(sum > 0.0))
        FatalErrorCode(FATAL_DEGENERATE_ELEMENT);
    for (int32_t i = 0; i < n; ++i)
        lumped[i] = lumped[i] * element_mass / sum;
}
