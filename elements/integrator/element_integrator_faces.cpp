/*
 * Integrates areas, lengths, first moments, a mass matrix and loads over an element's faces and
 * edges by quadrature. The loops share one order of calls: a point setter fills _values and
 * _reference_gradients, faceJacobian or edgeJacobian then turns those gradients into _tangents and
 * a measure, and after that the integrand is read. Changing that order would pair a weight with
 * the tangents of the previous point. The routines overwrite the integrator's point state, so a
 * point the caller had set before is lost.
 */
#include "elements/integrator/element_integrator.h"

#include "control/model/loads.h"
#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"

namespace {

// The point of the coefficients at the current point; the sum is kept in single precision,
// as the load records take their point.
Vec3f InterpolatedPoint(const double* values, const Vec3d* nodes, int32_t n)
{
    // The values must come from the point just set, one per coefficient. Products are formed in
    // double and rounded before they are summed, so a coordinate keeps about seven digits.
    Vec3f x{0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < n; ++i) {
        x.x += static_cast<float>(values[i] * nodes[i].x);
        x.y += static_cast<float>(values[i] * nodes[i].y);
        x.z += static_cast<float>(values[i] * nodes[i].z);
    }
    return x;
}

void AddScaled(Vec3d* out, double s, const Vec3f& x)
{
    out->x += s * x.x;
    out->y += s * x.y;
    out->z += s * x.z;
}

// The quadratic modes 3, 4, 5 belong to the edges 0-1, 0-2, 1-2.
constexpr int VERTEX_EDGE_MODES[3][2] = {{3, 4}, {3, 5}, {4, 5}};

} // namespace

double ElementIntegrator::faceArea()
{
    double area = 0.0;
    for (int32_t i = 0; i < quadrature_tables.tri12.n_points; ++i) {
        setTrianglePoint12(i);
        // The rule's weights sum to 1, so TRIANGLE_AREA brings in the reference measure. A flat
        // equilateral face of edge 2 has a Jacobian of 1 and gives 1 x 1.732 = 1.732, its true
        // area.
        area += quadrature_tables.tri12.weights[i] * TRIANGLE_AREA * faceJacobian();
    }
    return area;
}

// The first moment of the face about the origin. It uses the points and weights of faceArea, so
// dividing it by that area gives the centroid.
void ElementIntegrator::faceMoment(Vec3d* out)
{
    *out = Vec3d{0.0, 0.0, 0.0};
    for (int32_t i = 0; i < quadrature_tables.tri12.n_points; ++i) {
        setTrianglePoint12(i);
        const double w = quadrature_tables.tri12.weights[i] * TRIANGLE_AREA * faceJacobian();
        AddScaled(out, w, InterpolatedPoint(_values, _face_nodes, _n_face_nodes));
    }
}

double ElementIntegrator::edgeLength()
{
    double length = 0.0;
    for (int32_t i = 0; i < quadrature_tables.gauss4.n_points; ++i) {
        setEdgePoint(i);
        // The Gauss weights sum to 2, the length of [-1, 1], so no reference measure appears here.
        // A straight edge of length 6 has a Jacobian of 3 and gives 6.
        length += quadrature_tables.gauss4.weights[i] * edgeJacobian();
    }
    return length;
}

void ElementIntegrator::edgeMoment(Vec3d* out)
{
    *out = Vec3d{0.0, 0.0, 0.0};
    for (int32_t i = 0; i < quadrature_tables.gauss4.n_points; ++i) {
        setEdgePoint(i);
        const double w = quadrature_tables.gauss4.weights[i] * edgeJacobian();
        AddScaled(out, w, InterpolatedPoint(_values, _edge_nodes, _n_edge_nodes));
    }
}

void ElementIntegrator::pinLoadExtent(double* integral, double* area, const press_bc_t& load)
{
    *integral = 0.0;
    *area = 0.0;
    for (int32_t i = 0; i < quadrature_tables.tri12.n_points; ++i) {
        setTrianglePoint12(i);
        // This has to precede pinLoadFactor, because faceJacobian fills the _tangents passed
        // there.
        const double w = quadrature_tables.tri12.weights[i] * TRIANGLE_AREA * faceJacobian();
        const Vec3f x = InterpolatedPoint(_values, _face_nodes, _n_face_nodes);
        *area += w;
        *integral += w * load.pinLoadFactor(x, _tangents, nullptr);
    }
}

void ElementIntegrator::faceMassMatrix(double* out, bool nodal)
{
    // The symmetric 6 x 6 matrix is stored as its upper triangle by rows: (0,0) is entry 0, (1,1)
    // entry 6 and (5,5) entry 20.
    for (int k = 0; k < 21; ++k)
        out[k] = 0.0;
    for (int32_t i = 0; i < quadrature_tables.tri12.n_points; ++i) {
        setTrianglePoint12(i);
        const double w = quadrature_tables.tri12.weights[i] * TRIANGLE_AREA * faceJacobian();
        double n[6];
        for (int f = 0; f < 6; ++f)
            n[f] = _values[f];
        // Turns the hierarchic functions into the usual nodal ones. On edge 0-1, q / edge_mode_mid
        // is 4 L0 L1, and vertex 0 becomes L0 (2 L0 - 1). At that midpoint n[0] = 0.5 - 0.5 = 0
        // and n[3] = 1.
        if (nodal) {
            for (int v = 0; v < 3; ++v)
                n[v] -= 0.5 / edge_mode_mid * (_values[VERTEX_EDGE_MODES[v][0]] + _values[VERTEX_EDGE_MODES[v][1]]);
            for (int e = 3; e < 6; ++e)
                n[e] /= edge_mode_mid;
        }
        int k = 0;
        for (int a = 0; a < 6; ++a)
            for (int b = a; b < 6; ++b)
                out[k++] += w * n[a] * n[b];
    }
}

// Adds to out without clearing it, so several loads can be summed and the caller must initialize
// the entries.
void ElementIntegrator::faceLoad(Vec3d* out, int32_t n, const VariableLoad& load, const int32_t* entities)
{
    // With a constant Jacobian and a constant load, the 6-point rule of degree 4 is exact for
    // functions up to quartic. A curved face takes the 12-point rule of degree 6.
    const bool curved = _info.face_curved != 0;
    const int32_t points = curved ? quadrature_tables.tri12.n_points : quadrature_tables.tri6.n_points;
    load_site_t site;
    site.n_functions = n;
    site.entities = entities;
    // Refers to the member array, so setting it once is enough: the point setters rewrite _point
    // in place.
    site.coordinates = _point;
    for (int32_t i = 0; i < points; ++i) {
        double weight;
        if (curved) {
            setTrianglePoint12(i);
            weight = quadrature_tables.tri12.weights[i];
        } else {
            setTrianglePoint6(i);
            weight = quadrature_tables.tri6.weights[i];
        }
        const double w = weight * TRIANGLE_AREA * faceJacobian();
        // A face supplies the first two directions; the third slot is the edge direction and stays
        // zero here.
        const Vec3d tangents[3] = {_tangents[0], _tangents[1], Vec3d{0.0, 0.0, 0.0}};
        double t[6];
        load.evaluate(t, InterpolatedPoint(_values, _face_nodes, _n_face_nodes), tangents, site);
        for (int32_t f = 0; f < n; ++f) {
            const double s = w * _values[f];
            out[f].x += s * t[0];
            out[f].y += s * t[1];
            out[f].z += s * t[2];
        }
    }
}

// The variant for six components per function: t[3] to t[5] go to the rotational entries. It takes
// the 12-point rule whether or not the face is curved, and also adds to out.
void ElementIntegrator::faceLoad6(Vec6d* out, int32_t n, const VariableLoad& load, const int32_t* entities)
{
    load_site_t site;
    site.n_functions = n;
    site.entities = entities;
    site.coordinates = _point;
    for (int32_t i = 0; i < quadrature_tables.tri12.n_points; ++i) {
        setTrianglePoint12(i);
        const double w = quadrature_tables.tri12.weights[i] * TRIANGLE_AREA * faceJacobian();
        const Vec3d tangents[3] = {_tangents[0], _tangents[1], Vec3d{0.0, 0.0, 0.0}};
        double t[6];
        load.evaluate(t, InterpolatedPoint(_values, _face_nodes, _n_face_nodes), tangents, site);
        for (int32_t f = 0; f < n; ++f) {
            const double s = w * _values[f];
            out[f].tx += s * t[0];
            out[f].ty += s * t[1];
            out[f].tz += s * t[2];
            out[f].rx += s * t[3];
            out[f].ry += s * t[4];
            out[f].rz += s * t[5];
        }
    }
}

void ElementIntegrator::edgeLoad(Vec3d* out, int32_t n, const VariableLoad& load, double step)
{
    load_site_t site;
    site.step = step;
    for (int32_t i = 0; i < quadrature_tables.gauss4.n_points; ++i) {
        setEdgePoint(i);
        const double w = quadrature_tables.gauss4.weights[i] * edgeJacobian();
        // edgeJacobian leaves the edge's direction in the first tangent.
        const Vec3d tangents[3] = {Vec3d{0.0, 0.0, 0.0}, Vec3d{0.0, 0.0, 0.0}, _tangents[0]};
        double t[6];
        load.evaluate(t, InterpolatedPoint(_values, _edge_nodes, _n_edge_nodes), tangents, site);
        for (int32_t f = 0; f < n; ++f) {
            const double s = w * _values[f];
            out[f].x += s * t[0];
            out[f].y += s * t[1];
            out[f].z += s * t[2];
        }
    }
}
