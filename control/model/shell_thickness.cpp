/*
 * Spreads the thickness of each face group over its faces, their edges and the edges' end nodes,
 * as group numbers in one array ordered by vertex nodes, edges and faces. Reading hands that map
 * to the work file, and a lookup brings it back when it is not in memory. The entity counts,
 * edge_nodes and the face runs must be filled before the read.
 */
#include "control/model/shell_thickness.h"

#include <cmath>
#include <cstdlib>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/model/model.h"

ShellThickness shell_thickness;

void ShellThickness::read(FILE* f, const std::vector<std::array<int32_t, 3>>& face_runs)
{
    std::vector<int32_t>& groups = entity_groups.items;
    groups.assign(static_cast<size_t>(n_entities) + static_cast<size_t>(n_faces), -1);
    const int32_t n_groups = ReadInt(f);
    if (n_groups < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative count of shell thickness groups");
    // Two ints and a double make 16 bytes a group, checked before the count sizes an array.
    RequireRecords(f, n_groups, 16);
    thicknesses.assign(static_cast<size_t>(n_groups), 0.0);
    for (int32_t g = 0; g < n_groups; ++g) {
        int32_t range[2];
        ReadInts(f, range, 2);
        thicknesses[g] = ReadDouble(f);
        if (range[1] >= range[0] && (range[0] < 1 || range[1] > n_faces))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad face range in shell thickness group %d", g);
        // A thickness that is not positive makes the shell's stiffness singular or NaN.
        if (range[1] >= range[0] && !(thicknesses[g] > 0.0 && std::isfinite(thicknesses[g])))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad thickness in shell thickness group %d", g);
        // The range is 1-based and inclusive: 3 to 5 visits faces 2, 3 and 4. An edge or node
        // shared by two groups keeps the one read last.
        for (int32_t face = range[0] - 1; face < range[1]; ++face) {
            groups[n_entities + face] = g;
            for (int32_t ref : face_runs[face]) {
                // The sign is dropped: -7 and 7 both give edge 6.
                const int32_t edge = std::abs(ref) - 1;
                groups[n_vertex_nodes + edge] = g;
                groups[edge_nodes[edge][0]] = g;
                groups[edge_nodes[edge][1]] = g;
            }
        }
    }
    // Appended: a position kept from an earlier model would overwrite what follows it.
    entity_groups.stored_pos = -1;
    entity_groups.store();
}

void ShellThickness::makeResident()
{
    if (entity_groups.items.empty() && entity_groups.stored_pos >= 0)
        entity_groups.restore();
}

const double* ShellThickness::at(int32_t entity)
{
    makeResident();
    const std::vector<int32_t>& groups = entity_groups.items;
    if (entity < 0 || static_cast<size_t>(entity) >= groups.size() || groups[entity] < 0)
        return nullptr;
    return &thicknesses[groups[entity]];
}

void ShellThickness::clear()
{
    // The swap gives the memory back, which clear() need not do; stored_pos -1 then keeps
    // makeResident from reloading the old map.
    std::vector<int32_t>().swap(entity_groups.items);
    entity_groups.stored_pos = -1;
    entity_groups.stored_count = 0;
    thicknesses.clear();
}
