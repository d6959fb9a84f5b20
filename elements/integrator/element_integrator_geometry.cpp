/*
 * Computes the mappings from reference to physical space for the volume, faces and edges, and
 * measures element quality. The Jacobian routines combine node coefficients with the
 * _reference_gradients of the point set last, so a point setter must run first. The volume path
 * goes from determinant, which fills _jacobian and _det, to computeJacobian, which adds the
 * inverse and the physical gradients. checkAspectRatio works from the vertices alone and needs no
 * current point.
 */
#include "elements/integrator/element_integrator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "elements/integrator/quadrature.h"
#include "elements/vector_ops.h"

namespace {

constexpr double LARGEST = std::numeric_limits<double>::max();


double CrossLength(const Vec3d& a, const Vec3d& b)
{
    Vec3d c;
    CrossVec3d(&c, &a, &b);
    return NormVec3d(&c);
}

} // namespace

double ElementIntegrator::determinant()
{
    // The vertex functions are the barycentric coordinates themselves, so dropping the higher
    // coefficients leaves exactly the straight-sided element.
    const int32_t n = _straight_geometry ? _n_vertices : _n_geometry_nodes;
    double* j = _jacobian.a;
    for (int k = 0; k < 9; ++k)
        j[k] = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3d& c = _info.geometry[i];
        const Vec3d& g = _reference_gradients[i];
        j[0] += c.x * g.x;
        j[1] += c.x * g.y;
        j[2] += c.x * g.z;
        j[3] += c.y * g.x;
        j[4] += c.y * g.y;
        j[5] += c.y * g.z;
        j[6] += c.z * g.x;
        j[7] += c.z * g.y;
        j[8] += c.z * g.z;
    }
    // Cofactors of the first column.
    const double c00 = j[4] * j[8] - j[5] * j[7];
    const double c10 = j[2] * j[7] - j[1] * j[8];
    const double c20 = j[1] * j[5] - j[2] * j[4];
    _det = j[0] * c00 + j[3] * c10 + j[6] * c20;
    return _det;
}

double ElementIntegrator::computeJacobian()
{
    const double det = determinant();
    // Tested before the divisions below. Just an exact zero stops here; a very small determinant
    // goes on.
    if (std::fabs(det) == 0.0) {
        Message("Degenerate element %d", _element_number);
        FatalErrorCode(FATAL_DEGENERATE_ELEMENT);
    }
    const double* j = _jacobian.a;
    double* inv = _inverse.a;
    // The adjugate divided by the signed determinant, so the inverse is also right for an element
    // of negative orientation. The absolute value is applied to the returned measure alone.
    inv[0] = (j[4] * j[8] - j[5] * j[7]) / det;
    inv[1] = (j[2] * j[7] - j[1] * j[8]) / det;
    inv[2] = (j[1] * j[5] - j[2] * j[4]) / det;
    inv[3] = (j[5] * j[6] - j[3] * j[8]) / det;
    inv[4] = (j[0] * j[8] - j[2] * j[6]) / det;
    inv[5] = (j[2] * j[3] - j[0] * j[5]) / det;
    inv[6] = (j[3] * j[7] - j[4] * j[6]) / det;
    inv[7] = (j[1] * j[6] - j[0] * j[7]) / det;
    inv[8] = (j[0] * j[4] - j[1] * j[3]) / det;

    for (int32_t i = 0; i < _n_functions; ++i) {
        const Vec3d& r = _reference_gradients[i];
        // J^-T times the reference gradient.
        _gradients[i] = Vec3d{inv[0] * r.x + inv[3] * r.y + inv[6] * r.z, inv[1] * r.x + inv[4] * r.y + inv[7] * r.z,
                              inv[2] * r.x + inv[5] * r.y + inv[8] * r.z};
    }
    return std::fabs(det);
}

double ElementIntegrator::jacobianRatio()
{
    // A straight element has a constant determinant and gives 1. The loop leaves the point state,
    // _jacobian and _det at the last Gauss point.
    double largest = 0.0, smallest = LARGEST;
    for (int32_t i = 0; i < quadrature_tables.tet4.n_points; ++i) {
        setIntegrationPoint4(i);
        const double d = std::fabs(determinant());
        largest = std::max(largest, d);
        smallest = std::min(smallest, d);
    }
    // A zero determinant at a Gauss point counts as the worst ratio instead of causing a division
    // by zero.
    return smallest == 0.0 ? LARGEST : largest / smallest;
}

double ElementIntegrator::faceJacobian()
{
    // The derivatives of position along the two reference directions; the length of their cross
    // product is the ratio of physical to reference area.
    _tangents[0] = _tangents[1] = Vec3d{0.0, 0.0, 0.0};
    for (int32_t i = 0; i < _n_face_nodes; ++i) {
        const Vec3d& x = _face_nodes[i];
        const Vec3d& g = _reference_gradients[i];
        _tangents[0].x += x.x * g.x;
        _tangents[0].y += x.y * g.x;
        _tangents[0].z += x.z * g.x;
        _tangents[1].x += x.x * g.y;
        _tangents[1].y += x.y * g.y;
        _tangents[1].z += x.z * g.y;
    }
    return CrossLength(_tangents[0], _tangents[1]);
}

double ElementIntegrator::edgeJacobian()
{
    Vec3d t{0.0, 0.0, 0.0};
    for (int32_t i = 0; i < _n_edge_nodes; ++i) {
        const double d = _reference_gradients[i].x;
        t.x += _edge_nodes[i].x * d;
        t.y += _edge_nodes[i].y * d;
        t.z += _edge_nodes[i].z * d;
    }
    // Replaces the first face tangent, so tangents from an earlier faceJacobian call do not
    // survive this one.
    _tangents[0] = t;
    return NormVec3d(&t);
}

void ElementIntegrator::checkAspectRatio()
{
    const Vec3d* x = _info.geometry;
    double h = 0.0;
    for (int32_t a = 0; a < _n_vertices; ++a)
        for (int32_t b = a + 1; b < _n_vertices; ++b)
            h = std::max(h, Distance(x[a], x[b]));

    // A kind handled by neither branch keeps this value and ends in the degenerate exit below.
    double ratio = LARGEST;
    if (_kind == ET_TETRAHEDRON) {
        double s = 0.0;
        for (int f = 0; f < 4; ++f) {
            const int8_t* v = _topology->faces[f].vertex;
            s += CrossLength(x[v[1]] - x[v[0]], x[v[2]] - x[v[1]]);
        }
        Vec3d n;
        const Vec3d e1 = x[1] - x[0], e2 = x[2] - x[0], e3 = x[3] - x[0];
        CrossVec3d(&n, &e1, &e2);
        const double v6 = std::fabs(DotVec3d(&n, &e3));
        // v6 is six times the volume and s twice the surface, so v6 / s is the inscribed radius.
        // For a regular tetrahedron of edge 2, 5.657 / 13.856 = 0.408 and the ratio is 0.2042 x 2
        // / 0.408, about 1.
        ratio = 0.2042 * h / (v6 / s);
    } else if (_kind == ET_SHELL_TRIANGLE) {
        const double a2 = CrossLength(x[1] - x[0], x[2] - x[0]);
        const double perimeter = Distance(x[0], x[1]) + Distance(x[1], x[2]) + Distance(x[2], x[0]);
        // Twice the area over the perimeter is again the inscribed radius: an equilateral triangle
        // of edge 2 gives 3.464 / 6 = 0.577 and a ratio of about 1.
        ratio = 0.2887 * h / (a2 / perimeter);
    }

    // NaN (all vertices in one point) counts as degenerate too.
    if (!(ratio <= 1e10)) {
        Warning(1, "Degenerate element %d: aspect ratio = %.3g", _element_number - 1, ratio);
        FatalErrorCode(FATAL_DEGENERATE_ELEMENT);
    }
    // The stored ratio is held within 1 to 2000; the upper clamp is silent, the lower one warns.
    if (ratio > 2000.0) {
        ratio = 2000.0;
    } else if (ratio < 1.0) {
        Warning(1, "Element %d: aspect ratio is less than 1 (%.3g)", _element_number - 1, ratio);
        ratio = 1.0;
    }
    _aspect_ratio = ratio;
}
