/*
 * Loads the results of a thermal analysis as the temperatures of this model's vertex nodes and
 * edges. The header is checked against the model first, then the node records are read, then the
 * edge records, each behind its marker. Every temperature is also copied into a plain array, so
 * the full records can be parked in the work file and restored when they are wanted.
 */
#include "control/model/thermal_load.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "control/base/allocation.h"
#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/model/model.h"
#include "control/results_readback.h"

float* entity_temperatures = nullptr;
WorkFileArray<thermal_point_t> thermal_entity_records;

namespace {

constexpr int32_t THERMAL_ANALYSIS_KIND = 2;
constexpr int32_t EDGE_MARKER = 1;

void ReadThermalPoint(FILE* f, int32_t entity)
{
    thermal_point_t& r = thermal_entity_records.items[static_cast<size_t>(entity)];
    Read16ByteRecords(f, &r, 1);
    // The point goes into the results' thermal records as it stands.
    const char* bad = !std::isfinite(r.temperature) ? "temperature" : (AllFinite(r.xyz, 3) ? nullptr : "point");
    if (bad) {
        // Edges follow the vertex nodes in the entity numbering, so with 100 nodes entity 103 is
        // reported as edge 3, counted from 0.
        if (entity < n_vertex_nodes)
            FatalError(FATAL_THERMAL_FILE_DATA, "Bad %s of node %d in the thermal load file", bad, entity);
        FatalError(FATAL_THERMAL_FILE_DATA, "Bad %s of edge %d in the thermal load file", bad,
                   entity - n_vertex_nodes);
    }
    entity_temperatures[entity] = r.temperature;
}

void ReadThermalRecords(FILE* f)
{
    const results_header_t header = ReadResultsHeader(f);
    if (header.kind != THERMAL_ANALYSIS_KIND || !header.fitsModel())
        FatalErrorCode(FATAL_THERMAL_FILE_DATA);
    // The records must still be in the file before anything is sized by the counts.
    RequireRecords(f, static_cast<int64_t>(n_vertex_nodes) * 16 + static_cast<int64_t>(n_edges) * 20, 1);
    if (n_entities <= 0)
        OutOfMemory(nullptr, 0);
    // An array that is already allocated is reused, so it must hold n_entities floats.
    if (!entity_temperatures)
        entity_temperatures = static_cast<float*>(Allocate(sizeof(float) * static_cast<size_t>(n_entities), nullptr));
    thermal_entity_records.items.assign(static_cast<size_t>(n_entities), thermal_point_t{});

    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        ReadThermalPoint(f, v);
    for (int32_t e = 0; e < n_edges; ++e) {
        // The marker is consumed here, ahead of the 16-byte record, which makes an edge 20 bytes
        // in the file against 16 for a node.
        if (ReadInt(f) != EDGE_MARKER)
            FatalErrorCode(FATAL_THERMAL_FILE_DATA);
        ReadThermalPoint(f, n_vertex_nodes + e);
    }
}

} // namespace

void ReadThermalLoadFile(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::printf("Can not open the thermal load file\n");
        FatalErrorCode(FATAL_THERMAL_FILE_OPEN);
    }
    ReadThermalRecords(f);
    std::fclose(f);
    // The records must be stored before the release, which empties the vector they are written
    // from.
    thermal_entity_records.store();
    ReleaseThermalPoints();
}

void RestoreThermalPoints() { thermal_entity_records.restore(); }

void ReleaseThermalPoints() { std::vector<thermal_point_t>().swap(thermal_entity_records.items); }
