#include "elements/element_loads.h"

#include <limits>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/held_shell_edges.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "elements/assembly_state.h"
#include "elements/block_scatter.h"
#include "elements/entity_geometry.h"
#include "elements/face_geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/load_lookup.h"
#include "elements/vector_ops.h"
#include "sparse/globals.h"

namespace {

const Vec3d ZERO = {0.0, 0.0, 0.0};

Vec3f ToFloat(const Vec3d& v)
{
    return Vec3f{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

press_bc_t* ForceLoadOfLabel(int32_t label)
{
    const attached_load_t a = AttachedLoad(label, false);
    return a.load ? &press_bcs[a.record] : nullptr;
}

// Six load values at a vertex node: the translation to its translation row, the rotation
// to its rotation row when it has one (the whole six in a 6-dof model).
void AddNodeLoad(int32_t load_case, int32_t node, const double* v, bool six_dofs)
{
    if (six_dofs) {
        const Vec6d s{v[0], v[1], v[2], v[3], v[4], v[5]};
        AddRHS6(load_case, node, &s);
        return;
    }
    const Vec3d translation{v[0], v[1], v[2]};
    AddRHS(load_case, EntityToDofNode(node, false), &translation);
    if (EntityDofClass(node).six_dof) {
        const Vec3d rotation{v[3], v[4], v[5]};
        AddRHS(load_case, EntityToDofNode(node, true), &rotation);
    }
}

// The drilling rotations of a shell bend its edges in its plane: the edge's normal
// displacement gains L/8 (theta_b - theta_a) at its middle, quadratically along it, so a
// line load q does work on them. The end moment at b about the shell's normal n is
// L^2/12 ((q x t) . n), at a its opposite, whichever way the edge and the normal run; a
// load on an edge of several shells is shared among them equally. A shell that leaves the
// bulge out of the edge, its fixes holding it across, takes no moment for its share.
Vec3d DrillingEndMoment(int32_t edge, const Vec3d& q, const Vec3d& t, double length)
{
    Vec3d qt, sum = ZERO;
    CrossVec3d(&qt, &q, &t);
    int32_t shells = 0;
    for (int32_t slot = edge == 0 ? 0 : edge_face_start[edge - 1]; slot < edge_face_start[edge]; ++slot) {
        const int32_t face = edge_faces[slot];
        if (face < 0 || !shell_thickness.at(n_entities + face))
            continue;
        const Vec3d n = FlatFaceNormal(face);
        ++shells;
        if (HeldAcrossEdge(edge_nodes[edge][0], edge_nodes[edge][1], n))
            continue;
        const Vec3d share = Scaled(n, DotVec3d(&qt, &n));
        AddAssignVec3d(&sum, &share);
    }
    return shells > 0 ? Scaled(sum, length * length / (12.0 * shells)) : ZERO;
}

// A line load on an edge of a shell: value at the midpoint times half the length at each
// end, with the end moments of the drilling rotations.
void AddShellEdgeLoad(const attached_load_t& a, int32_t edge, double step, bool six_dofs)
{
    const int32_t na = edge_nodes[edge][0], nb = edge_nodes[edge][1];
    const Vec3d xa = PointOf(na), xb = PointOf(nb);
    const Vec3d d = xb - xa;
    const double length = NormVec3d(&d);
    const Vec3d t = length == 0.0 ? d : Vec3d{d.x / length, d.y / length, d.z / length};
    const Vec3d tangents[3] = {ZERO, ZERO, t};
    load_site_t site;
    site.step = step;
    double v[6];
    a.load->evaluate(v, ToFloat(Vec3d{0.5 * (xa.x + xb.x), 0.5 * (xa.y + xb.y), 0.5 * (xa.z + xb.z)}), tangents,
                     site);
    const Vec3d drilling = DrillingEndMoment(edge, Vec3d{v[0], v[1], v[2]}, t, length);
    double va[6], vb[6];
    for (int c = 0; c < 6; ++c)
        va[c] = vb[c] = 0.5 * length * v[c];
    const double* m = &drilling.x;
    for (int c = 0; c < 3; ++c) {
        va[3 + c] -= m[c];
        vb[3 + c] += m[c];
    }
    AddNodeLoad(a.record, na, va, six_dofs);
    AddNodeLoad(a.record, nb, vb, six_dofs);
}

} // namespace

void ComputeLoadExtents()
{
    for (press_bc_t& b : press_bcs)
        b.extent = b.pin_extent = 0.0;
    if (!label_table)
        return;

    for (const auto& [node, label] : label_table->node_groups) {
        press_bc_t* b = ForceLoadOfLabel(label);
        if (b && b->use_extent && !IsContactEntity(node))
            b->extent += 1.0;
    }

    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 2, 10, 6);
    for (const auto& [edge, label] : label_table->edge_groups) {
        press_bc_t* b = ForceLoadOfLabel(label);
        if (!b || !b->use_extent || IsContactEntity(n_vertex_nodes + edge))
            continue;
        Vec3d geometry[3];
        ModelEdgeGeometry(edge, geometry);
        integrator.setEdgeNodes(geometry, 3);
        b->extent += integrator.edgeLength();
    }

    for (const auto& [face, label] : label_table->face_groups) {
        press_bc_t* b = ForceLoadOfLabel(label);
        if (!b || (!b->use_extent && b->kind != PK_PIN) || IsContactEntity(n_entities + face))
            continue;
        Vec3d geometry[6];
        ModelFaceGeometry(face, geometry);
        integrator.setFaceNodes(geometry, 6);
        if (b->kind == PK_PIN) {
            double integral, area;
            integrator.pinLoadExtent(&integral, &area, *b);
            b->pin_extent += integral;
            b->extent += area;
        } else {
            b->extent += integrator.faceArea();
        }
    }
    integrator.setEdgeNodes(nullptr, 0);
    integrator.setFaceNodes(nullptr, 0);
}

void AssembleNodalLoads(uint8_t full, const assembly_state_t* state, const element_inputs_t& inputs)
{
    if (!inputs.scattered_loads || !label_table)
        return;
    const double step = state ? state->load_factor : std::numeric_limits<double>::quiet_NaN();
    const bool vertex_stage = full || inputs.p_stage != -1;
    load_site_t site;
    site.step = step;

    if (vertex_stage) {
        const Vec3d tangents[3] = {ZERO, ZERO, ZERO};
        for (const auto& [node, label] : label_table->node_groups) {
            const attached_load_t a = AttachedLoad(label, true);
            if (!a.load || IsContactEntity(node))
                continue;
            double v[6];
            a.load->evaluate(v, node_xyz[node], tangents, site);
            AddNodeLoad(a.record, node, v, inputs.six_dof_model);
        }
    }

    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 2, 10, 6);
    for (const auto& [edge, label] : label_table->edge_groups) {
        const attached_load_t a = AttachedLoad(label, true);
        const int32_t entity = n_vertex_nodes + edge;
        if (!a.load || IsContactEntity(entity))
            continue;
        if (shell_thickness.at(entity)) {
            if (vertex_stage)
                AddShellEdgeLoad(a, edge, step, inputs.six_dof_model);
            continue;
        }
        Vec3d geometry[3];
        ModelEdgeGeometry(edge, geometry);
        integrator.setEdgeNodes(geometry, 3);
        Vec3d f[4] = {ZERO, ZERO, ZERO, ZERO};
        integrator.edgeLoad(f, 4, *a.load, step);
        AddEdgeLoad(f, edge, 4, full, a.record, inputs);
    }
    integrator.setEdgeNodes(nullptr, 0);
}

void AddEdgeLoad(const Vec3d* loads, int32_t edge, int32_t n, uint8_t full, int32_t load_case,
                 const element_inputs_t& inputs)
{
    const bool current_level_only = !full && inputs.p_stage == -1;
    if (!current_level_only) {
        AddRHS(load_case, EntityToDofNode(edge_nodes[edge][0], false), &loads[0]);
        AddRHS(load_case, EntityToDofNode(edge_nodes[edge][1], false), &loads[1]);
    }
    int32_t first;
    if (current_level_only)
        first = inputs.p_cycle + 1;
    else if (full && inputs.p_cycle > 0)
        first = 2;
    else
        return;
    for (int32_t k = first; k < n; ++k) {
        const int32_t d = GetEdgeDof(k - 2, n_vertex_nodes + edge);
        if (d < 0)
            break;
        AddRHS(load_case, d, &loads[k]);
    }
}
