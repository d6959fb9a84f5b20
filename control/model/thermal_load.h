#pragma once

// The temperatures of a thermal stress run: the thermal load file (option thermal) holds the
// results of a thermal analysis, one temperature per vertex node and edge. The model reader
// takes them when the entity counts are known.

#include <cstdint>

#include "control/base/work_file.h"

// A per-entity record of the file as it stands there: the point the thermal run wrote and the
// entity's temperature.
struct thermal_point_t {
    float xyz[3];
    float temperature;
};
static_assert(sizeof(thermal_point_t) == 16, "a thermal record is 16 bytes");

// One temperature per point entity (vertex nodes, then edges); null without a thermal load and
// while the model arrays are parked.
extern float* entity_temperatures;
// The file's records per point entity; parked in the work file after the read.
extern WorkFileArray<thermal_point_t> thermal_entity_records;

// Reads the file: signature and version as given; the analysis kind must be 2 and the node and
// edge counts must add up to the model's, and every edge record is preceded by the marker 1,
// else fatal 33. A short read is fatal 13.
void ReadThermalLoadFile(const char* path);

// The records in memory for the results writer, and released again.
void RestoreThermalPoints();
void ReleaseThermalPoints();
