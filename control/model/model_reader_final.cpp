/*
 * Turns the file data gathered by the read steps into the working model. FinishModelRead drives
 * it: element records come first, because they also fill the face tables, then materials, dof
 * classes and point coordinates, and after these the steps that look up faces, edges and points.
 * The helpers above it compute coordinates, report contacts and extents, attach masses and trim
 * the record buffer. Results go to the model globals, and the topology tables are parked last.
 */
#include <cstdlib>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/cfd_data.h"
#include "control/model/concentrated_mass.h"
#include "control/model/dof_classes.h"
#include "control/model/held_shell_edges.h"
#include "control/model/label_table.h"
#include "control/model/skin_sides.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/model_read_state.h"
#include "control/model/model_reader.h"
#include "control/model/node_fixes.h"
#include "control/model/thermal_load.h"
#include "sparse/level/topology_storage.h"

namespace {

// A template, so it accepts whichever manager type WithActiveManager passes in.
template <typename Manager>
void ReportContacts(const Manager& manager)
{
    if (manager.hasContacts(true)) {
        Message(manager.nonconforming ? "Nonconforming contacts\n" : "Conforming contacts\n");
        if (!manager.pinContacts.empty())
            Message("%d pin contacts\n", static_cast<int32_t>(manager.pinContacts.size()));
    } else {
        Message("No contacts\n");
    }
}

// Vertex nodes keep their points; an edge stands for its mid-side point when it names one,
// else for the middle of its ends.
void ComputePointCoordinates(const model_read_t& r)
{
    for (int32_t i = 0; i < n_vertex_nodes; ++i) {
        const Vec3d& pt = r.points[i];
        node_xyz[i] = {static_cast<float>(pt.x), static_cast<float>(pt.y), static_cast<float>(pt.z)};
    }
    for (int32_t e = 0; e < n_edges; ++e) {
        Vec3f& point = node_xyz[n_vertex_nodes + e];
        // An index into r.points, where mid-side nodes follow the vertex nodes; it is not a
        // node_xyz index, since there the edges take those places.
        const int32_t mid = r.edge_mid_nodes[e];
        if (mid >= 0) {
            const Vec3d& pt = r.points[mid];
            point = {static_cast<float>(pt.x), static_cast<float>(pt.y), static_cast<float>(pt.z)};
        } else {
            const Vec3d& a = r.points[edge_nodes[e][0]];
            const Vec3d& b = r.points[edge_nodes[e][1]];
            // Each sum is formed in double and rounded to float before halving: ends at 1 and 4
            // give 2.5.
            point = {static_cast<float>(a.x + b.x) * 0.5f, static_cast<float>(a.y + b.y) * 0.5f,
                   static_cast<float>(a.z + b.z) * 0.5f};
        }
    }
}

float Component(const Vec3f& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

void BoundingBoxAxis(const char* axis, double lo, double hi, int32_t lo_entity, int32_t hi_entity)
{
    // Entities from n_vertex_nodes up are edges and print without that offset: with 10 vertex
    // nodes, entity 12 is edge 2.
    const bool lo_edge = lo_entity >= n_vertex_nodes;
    const bool hi_edge = hi_entity >= n_vertex_nodes;
    Message("%s = [%.3g, %.3g] (%s %d - %s %d)\n", axis, lo, hi, lo_edge ? "edge" : "node",
            lo_edge ? lo_entity - n_vertex_nodes : lo_entity, hi_edge ? "edge" : "node",
            hi_edge ? hi_entity - n_vertex_nodes : hi_entity);
}

void ReportBoundingBox()
{
    static const char* const axis_names[3] = {"x", "y", "z"};
    float extent[3];
    Message("Bounding box:\n");
    for (int axis = 0; axis < 3; ++axis) {
        int32_t lo = 0;
        int32_t hi = 0;
        // Only vertex nodes are scanned, so a curved edge bulging past them does not widen the
        // box. The strict comparisons keep the lowest-numbered node on a tie.
        for (int32_t i = 1; i < n_vertex_nodes; ++i) {
            const float v = Component(node_xyz[i], axis);
            if (v < Component(node_xyz[lo], axis))
                lo = i;
            if (v > Component(node_xyz[hi], axis))
                hi = i;
        }
        const float lo_value = Component(node_xyz[lo], axis);
        const float hi_value = Component(node_xyz[hi], axis);
        BoundingBoxAxis(axis_names[axis], lo_value, hi_value, lo, hi);
        // Taken from the stored float coordinates: a range of -1.5 to 2 gives 3.5.
        extent[axis] = hi_value - lo_value;
    }
    model_extent = {extent[0], extent[1], extent[2]};
}

void ShrinkElements()
{
    // realloc may move the block, so a pointer into elems taken earlier is invalid afterwards. The
    // size is the used byte count that BuildElementRecords left.
    void* shrunk = std::realloc(elems, static_cast<size_t>(elems_bytes));
    if (!shrunk)
        OutOfMemory(nullptr, static_cast<size_t>(elems_bytes));
    elems = static_cast<elem_t*>(shrunk);
}

// A mass whose faces name no face of the model carries nothing: it is said, and the mass
// operator passes it over.
void AttachConcentratedMasses()
{
    for (size_t i = 0; i < concentrated_masses.size(); ++i) {
        concentrated_masses[i].attach(face_nodes, face_edges, node_xyz, face_file_ids);
        if (concentrated_masses[i].attached.empty())
            Message("Concentrated mass %d attaches to no face of the model and is left out\n", static_cast<int32_t>(i));
    }
}

} // namespace

void FinishModelRead(const model_read_t& r, const model_read_steps_t& steps)
{
    WithActiveManager([](auto& manager) { ReportContacts(manager); });
    if (thermal)
        ReadThermalLoadFile(thermal_path.c_str());
    // Null by default, in which case nothing runs between the thermal file and the element
    // records.
    if (steps.after_last_section)
        steps.after_last_section();

    // Besides the records this writes the face_nodes and face_edges rows, which the mass and
    // contact steps below read.
    BuildElementRecords(r);

    material_table.assignToElements(n_elems, elems);

    n_unknown_nodes = ClassifyEntityDofs();

    // Must precede the bounding box and the mass attachment, as both read node_xyz.
    ComputePointCoordinates(r);
    ReportBoundingBox();
    steps.boundary_conditions();
    MarkHeldShellEdges();
    MarkSkinSides();
    AttachConcentratedMasses();
    for (cfd_data_t& d : cfd_records)
        CFDData(d, *label_table, r.face_runs, face_file_ids);
    label_table->mapConstrainedEntities(face_file_ids, edge_file_ids, node_file_ids);
    WithActiveManager([](auto& manager) { manager.arrangePairDofs(face_nodes, face_edges); });
    // Waits until the records are built, because only then is elems_bytes known.
    ShrinkElements();
    // Every later step brings back the tables it reads for the time it reads them.
    ParkTopologyArrays();
}
