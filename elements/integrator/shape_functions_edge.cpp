/*
 * Turns a position on an edge into its two end coordinates, runs them through the shared mode
 * functions and unpacks the results.
 */
#include "elements/integrator/shape_functions_edge.h"

#include "elements/integrator/hierarchic_modes.h"

void EvaluateEdgeFunctions(double x, int32_t edge_flag, double* values, double* derivatives)
{
    const double l1 = 0.5 * (1.0 - x), l2 = 0.5 * (1.0 + x);
    // The edge runs along x, so a mode's whole derivative is its gradient.x.
    const Vec3d g1{-0.5, 0.0, 0.0}, g2{0.5, 0.0, 0.0};
    const mode_value_t q = QuadraticEdgeMode(l1, g1, l2, g2);
    const mode_value_t c = CubicEdgeMode(q, l1, g1, l2, g2, edge_flag != 0);
    values[0] = l1;
    values[1] = l2;
    values[2] = q.value;
    values[3] = c.value;
    derivatives[0] = g1.x;
    derivatives[1] = g2.x;
    derivatives[2] = q.gradient.x;
}
