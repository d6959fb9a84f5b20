/*
 * Moves the integrator to a point of the tetrahedron, triangle or edge by filling _point, _values
 * and _reference_gradients, which the Jacobian and integration routines read next. The setters
 * share these arrays, so a new point replaces the old one whatever its shape.
 */
#include "elements/integrator/element_integrator.h"

#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"
#include "elements/integrator/shape_functions_edge.h"
#include "elements/integrator/shape_functions_tet.h"
#include "elements/integrator/shape_functions_tri.h"

void ElementIntegrator::setTetPoint(const double* l, int32_t count)
{
    for (int k = 0; k < 4; ++k)
        _point[k] = l[k];
    EvaluateTetFunctions(l, count, edgeFlags(), faceVertexOrders(), _values, _reference_gradients);
}

void ElementIntegrator::setTrianglePoint(const double* l, int32_t gradient_count)
{
    for (int k = 0; k < 3; ++k)
        _point[k] = l[k];
    _point[3] = 0.0;
    // Flags and order set for a particular face take precedence over the element's own. They fix
    // the sign of cubic edge modes and the vertex order of quartic face modes, so that neighbours
    // agree.
    const int32_t* flags = _face_edge_flags ? _face_edge_flags : _info.face_edge_flags;
    const int32_t* order = _face_vertex_order ? _face_vertex_order : _info.face_vertex_order;
    // Values go up to quartic for the loads, while gradients stop at the quadratic functions
    // passed by the callers, enough for the geometry.
    EvaluateTriangleFunctions(l, TRIANGLE_FUNCTIONS[4], gradient_count, flags, order, _values,
                              _reference_gradients);
}

void ElementIntegrator::setIntegrationPoint4(int32_t i)
{
    setTetPoint(quadrature_tables.tet4.points[i], TET_FUNCTIONS[2]);
}

void ElementIntegrator::setIntegrationPoint15(int32_t i)
{
    setTetPoint(quadrature_tables.tet15.points[i], TET_FUNCTIONS[3]);
}

void ElementIntegrator::setIntegrationPoint45(int32_t i)
{
    setTetPoint(quadrature_tables.tet45.points[i], TET_FUNCTIONS[4]);
}

void ElementIntegrator::setOutputPoint(int32_t point, int32_t order)
{
    // Orders below 3 still get the quadratic functions. Point 5, the first on edge 0-1, has L0 =
    // 1/6 and L1 = 5/6.
    const int32_t count = order >= 4 ? TET_FUNCTIONS[4] : order == 3 ? TET_FUNCTIONS[3] : TET_FUNCTIONS[2];
    setTetPoint(quadrature_tables.tet_output_points[point], count);
}

void ElementIntegrator::setReferencePoint(double xi, double eta, double zeta)
{
    // Updates the four vertex values alone; higher modes and gradients remain from the previous
    // point, so a Jacobian needs another setter first.
    TetBarycentric(xi, eta, zeta, _point);
    for (int k = 0; k < 4; ++k)
        _values[k] = _point[k];
}

void ElementIntegrator::setTriangleNodePoint(int32_t i)
{
    const double* l = quadrature_tables.tri_nodal_points[i];
    for (int k = 0; k < 3; ++k)
        _point[k] = l[k];
    _point[3] = 0.0;
    // Null flags and order suffice because quadratic edge modes are symmetric in their ends.
    EvaluateTriangleFunctions(l, TRIANGLE_FUNCTIONS[2], TRIANGLE_FUNCTIONS[2], nullptr, nullptr, _values,
                              _reference_gradients);
}

void ElementIntegrator::setTrianglePoint6(int32_t i)
{
    setTrianglePoint(quadrature_tables.tri6.points[i], TRIANGLE_FUNCTIONS[2]);
}

void ElementIntegrator::setTrianglePoint12(int32_t i)
{
    setTrianglePoint(quadrature_tables.tri12.points[i], TRIANGLE_FUNCTIONS[2]);
}

void ElementIntegrator::setEdgePoint(int32_t i)
{
    const double x = quadrature_tables.gauss4.points[i];
    double derivatives[3];
    // Without an edge flag the edge counts as running in its global direction.
    EvaluateEdgeFunctions(x, _edge_flag ? *_edge_flag : 0, _values, derivatives);
    _point[0] = _values[0];
    _point[1] = _values[1];
    _point[2] = _point[3] = 0.0;
    for (int k = 0; k < 3; ++k)
        _reference_gradients[k] = Vec3d{derivatives[k], 0.0, 0.0};
}
