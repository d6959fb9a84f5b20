/*
 * Prepares an integrator for an element and sums nodal values with the shape functions of its
 * current point. Construction zeroes the element record and picks the topology; geometry and
 * counts then come from a ready record or from a mesh element's coordinates. Interpolation reads
 * the stored function values, so a point must be set first. The counts live both in the integrator
 * and in its record, and the set-up functions write both.
 */
#include "elements/integrator/element_integrator.h"

#include <cstring>

#include "control/base/fatal_error.h"
#include "control/model/model.h"
#include "elements/entity_geometry.h"
#include "elements/integrator/shape_functions.h"

// The record's fields have no initial values, so the constructor calls this before anything can
// read them.
void elem_info_t::clear()
{
    element_number = 0;
    order = 0;
    n_geometry_nodes = 0;
    n_functions = 0;
    reserved_flag = 0;
    material = nullptr;
    reserved_value = 0;
    curved = 0;
    face_curved = 0;
    for (Vec3d& g : geometry)
        g = Vec3d{0.0, 0.0, 0.0};
    for (double& t : temperatures)
        t = 0.0;
    for (int32_t& f : edge_flags)
        f = 0;
    for (int32_t& f : face_edge_flags)
        f = 0;
    for (int32_t& o : face_vertex_orders)
        o = 0;
    for (int32_t& o : face_vertex_order)
        o = 0;
    for (Vec3d& g : face_geometry)
        g = Vec3d{0.0, 0.0, 0.0};
}

void elem_info_t::copyFrom(const elem_info_t& other) { *this = other; }

ElementIntegrator::ElementIntegrator(int32_t kind, int32_t element_number, int32_t order,
                                     int32_t n_functions, int32_t n_geometry_nodes)
    : _element_number(element_number), _order(order), _n_functions(n_functions),
      _n_geometry_nodes(n_geometry_nodes)
{
    _info.clear();
    setKind(kind);
}

// The kind indexes elem_types, so it is checked before the lookup. Order and function counts stay
// as they were.
void ElementIntegrator::setKind(int32_t kind)
{
    if (kind != ET_TETRAHEDRON && kind != ET_SHELL_TRIANGLE)
        FatalErrorCode(FATAL_ELEMENT_KIND);
    _kind = kind;
    _topology = &elem_types[kind];
    _n_vertices = _topology->n_vertices;
    _n_faces = _topology->n_faces;
}

// The record carries no kind, so the topology remains the one last chosen by setKind and must
// already suit the element.
void ElementIntegrator::setElementInfo(const elem_info_t& info)
{
    _info.copyFrom(info);
    _element_number = info.element_number;
    _order = info.order;
    _n_functions = info.n_functions;
    _n_geometry_nodes = info.n_geometry_nodes;
}

// Table pointers are copied as they stand, so both integrators then read the same caller arrays.
void ElementIntegrator::assign(const ElementIntegrator& other) { *this = other; }

// Only the pointers are kept, so the arrays must outlive their use; null brings back the record's
// own tables.
void ElementIntegrator::setOrientation(const int32_t* edge_flags, const int32_t* face_vertex_orders)
{
    _edge_flags = edge_flags;
    _face_vertex_orders = face_vertex_orders;
}

void ElementIntegrator::setFaceOrientation(const int32_t* edge_flags, const int32_t* vertex_order)
{
    _face_edge_flags = edge_flags;
    _face_vertex_order = vertex_order;
}

void ElementIntegrator::setEdgeFlag(const int32_t* flag) { _edge_flag = flag; }

void ElementIntegrator::setFaceNodes(const Vec3d* coefficients, int32_t n)
{
    _face_nodes = coefficients;
    _n_face_nodes = n;
}

void ElementIntegrator::setEdgeNodes(const Vec3d* coefficients, int32_t n)
{
    _edge_nodes = coefficients;
    _n_edge_nodes = n;
}

void ElementIntegrator::setAlternativeMaps(const int32_t* first, const int32_t* second)
{
    _alternative_maps[0] = first;
    _alternative_maps[1] = second;
}

// Null means the identity map to the interpolation methods. Selector 0, an unknown selector and an
// alternative map left unset all end there.
const int32_t* ElementIntegrator::mapFor(int32_t selector) const
{
    switch (selector) {
    case 1:
        return _entity_map;
    case 2:
        return _alternative_maps[0];
    case 3:
        return _alternative_maps[1];
    default:
        return nullptr;
    }
}

double ElementIntegrator::interpolateScalar(const float* values, int32_t n, bool enabled,
                                            int32_t selector) const
{
    if (!values || !enabled)
        return 0.0;
    const int32_t* map = mapFor(selector);
    // Each product is formed in double and rounded to float before it is added, so a double sum
    // here would change the last digits of results.
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += static_cast<float>(_values[i] * values[map ? map[i] : i]);
    return sum;
}

// The result is zeroed before values is read, so out must not point into values. Unlike the scalar
// version, the sums run in double.
void ElementIntegrator::interpolateVector(Vec3d* out, const Vec3d* values, int32_t n, bool enabled,
                                         int32_t selector) const
{
    *out = Vec3d{0.0, 0.0, 0.0};
    if (!values || !enabled)
        return;
    const int32_t* map = mapFor(selector);
    for (int32_t i = 0; i < n; ++i) {
        const Vec3d& v = values[map ? map[i] : i];
        out->x += _values[i] * v.x;
        out->y += _values[i] * v.y;
        out->z += _values[i] * v.z;
    }
}

void ElementIntegrator::rotateVectors(int32_t n, Vec3d* vectors, const Mat3d* r) const
{
    const double* m = r->a;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3d v = vectors[i];
        vectors[i] = Vec3d{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                           m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
}

void MakeElementIntegrator(ElementIntegrator* integrator, const elem_t* element, int32_t element_number,
                           const Vec3f* coordinates)
{
    const elem_type_t& type = elem_types[element->type];
    const int32_t n = type.n_vertices + type.n_edges;
    *integrator = ElementIntegrator(element->type, element_number, 2, n, n);
    elem_info_t& info = integrator->info();
    for (int32_t k = 0; k < n; ++k) {
        const Vec3f& p = coordinates[element->slots[k]];
        info.geometry[k] = Vec3d{p.x, p.y, p.z};
    }
    bool curved = info.curved != 0;
    for (int32_t e = 0; e < type.n_edges; ++e) {
        Vec3d& m = info.geometry[type.n_vertices + e];
        // The ends are vertex entries, which this loop leaves alone, so each edge point can be
        // converted in place in any order.
        m = EdgeCoefficient(info.geometry[type.edge_vertex[e][0]], info.geometry[type.edge_vertex[e][1]], m, &curved);
    }
    info.curved = curved;
    // The constructor stored these in the integrator's own members only; the record was zeroed and
    // needs them as well.
    info.element_number = element_number;
    info.order = 2;
    info.n_functions = n;
    info.n_geometry_nodes = n;
}

void GetElementSFGradients(std::vector<std::vector<Vec3d>>& table, const elem_t* element)
{
    // The class has no default constructor; these arguments are overwritten when
    // MakeElementIntegrator assigns a new integrator built from the element's own type.
    ElementIntegrator integrator(ET_TETRAHEDRON, 0, 2, 10, 10);
    MakeElementIntegrator(&integrator, element, 0, node_xyz);
    integrator.getSFGradients(table);
}
