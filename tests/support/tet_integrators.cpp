/*
 * Sets up a single tetrahedral integrator without a mesh. MakeTet fills the element description
 * that a model would supply, including edge and face orientations derived from global node
 * numbers, and Isotropic makes a matching material from constant tables.
 */
#include "tests/support/tet_integrators.h"

#include <algorithm>

#include "elements/integrator/shape_functions.h"

// The edges from vertex 0 have the triple product 1.3035; swapping two vertices would make it
// negative and turn the element inside out.
const Vec3d SKEWED[4] = {{0.1, -0.2, 0.05}, {1.3, 0.1, -0.1}, {0.2, 0.9, 0.15}, {0.15, 0.25, 1.1}};
const Vec3d BENT[6] = {{0.0, -0.06, 0.03}, {0.05, 0.0, -0.04}, {-0.03, 0.04, 0.0},
                       {0.04, 0.05, 0.02}, {0.0, 0.03, -0.05}, {-0.04, 0.0, 0.03}};

void SetConstant(AttrEntry& a, double v)
{
    a.mode = ATTR_CONSTANT;
    a.table = {{0.0, v}};
}

material_t Isotropic(double e, double nu)
{
    material_t m;
    for (AttrEntryBT* x : {&m.E1, &m.E2, &m.E3})
        SetConstant(*x, e);
    for (AttrEntryBT* x : {&m.nu12, &m.nu13, &m.nu23})
        SetConstant(*x, nu);
    // The isotropic relation: e = 2.6 and nu = 0.3 give a shear modulus of 1.
    for (AttrEntryBT* x : {&m.G12, &m.G13, &m.G23})
        SetConstant(*x, e / (2.0 * (1.0 + nu)));
    SetConstant(m.density, 0.0);
    SetConstant(m.alpha, 0.0);
    SetConstant(m.alpha_offset, 0.0);
    return m;
}

ElementIntegrator MakeTet(const Vec3d* x, int32_t order, const material_t* material, const Vec3d* bend,
                          const int32_t* nodes, int32_t number)
{
    static const int32_t OWN[4] = {0, 1, 2, 3};
    if (!nodes)
        nodes = OWN;
    const elem_type_t& t = elem_types[ET_TETRAHEDRON];
    elem_info_t info;
    info.clear();
    info.element_number = number;
    info.order = order;
    // Orders above 4 use the table's entry for 4.
    info.n_functions = TET_FUNCTIONS[std::min(order, 4)];
    info.n_geometry_nodes = bend ? 10 : 4;
    info.material = material;
    info.curved = bend ? 1 : 0;
    for (int v = 0; v < 4; ++v)
        info.geometry[v] = x[v];
    for (int e = 0; e < 6; ++e) {
        info.geometry[4 + e] = bend ? bend[e] : Vec3d{0, 0, 0};
        // The flag depends on global numbers only, so elements sharing an edge agree on its
        // direction.
        info.edge_flags[e] = nodes[t.edge_vertex[e][0]] > nodes[t.edge_vertex[e][1]] ? 1 : 0;
    }
    for (int f = 0; f < 4; ++f) {
        int32_t v[3] = {t.faces[f].vertex[0], t.faces[f].vertex[1], t.faces[f].vertex[2]};
        // Sorts local vertices by global number: with nodes {7, 3, 9, 5}, a face of vertices 0, 1,
        // 2 is stored as 1, 0, 2.
        std::sort(v, v + 3, [nodes](int32_t a, int32_t b) { return nodes[a] < nodes[b]; });
        for (int s = 0; s < 3; ++s)
            info.face_vertex_orders[3 * f + s] = v[s];
    }
    ElementIntegrator e(ET_TETRAHEDRON, number, order, info.n_functions, info.n_geometry_nodes);
    e.setElementInfo(info);
    for (int v = 0; v < 4; ++v)
        e.entityMap()[v] = v;
    return e;
}
