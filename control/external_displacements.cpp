#include "control/external_displacements.h"

#include <cstdio>
#include <cstdlib>

#include "control/base/allocation.h"
#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/level_solution.h"
#include "control/model.h"
#include "elements/entity_geometry.h"
#include "sparse/topology_storage.h"

void ImportExternalDisplacements(const char* path, level_solution_t* out)
{
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    FILE* f = std::fopen(path, "rb");
    if (!f)
        FatalError(1, "Can't read external displacments. No file");
    int32_t count = 0;
    ReadInts(f, &count, 1);
    if (count != n_vertex_nodes + n_edges)
        FatalError(1, "Can't read external displacements. Number of unknowns does not match the mesh");
    out->n = count;
    out->values = count ? static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(count), nullptr)) : nullptr;
    ReadVec3dArray(f, out->values, count);
    std::fclose(f);
    for (int32_t e = 0; e < n_edges; ++e) {
        Vec3d& v = out->values[n_vertex_nodes + e];
        v = EdgeCoefficient(out->values[edge_nodes[e][0]], out->values[edge_nodes[e][1]], v);
    }
}
