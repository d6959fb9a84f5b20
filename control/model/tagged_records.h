#pragma once

// The tagged records of the model file, after the materials and shell thicknesses: each a
// byte tag and the record of that tag, up to tag 0. A tag without a record kind is a
// one-byte record.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "elements/observable_table.h"

enum ModelRecordTag : uint8_t {
    TAG_END = 0,
    TAG_BODY_LOAD = 5,
    TAG_ADAPTIVITY = 6,
    TAG_UNIFORM_FIELD = 7,
    TAG_PIN_CONTACTS = 8,
    TAG_VARIABLE_LOAD = 9,
    TAG_CONCENTRATED_MASS = 13,
    TAG_CFD_DATA = 14
};

// The final load value, then the values the load-increment driver gives their meaning;
// NaN: no variable load.
extern double variable_load_params[4];

// Reads records up to and including tag 0.
void ReadTaggedRecords(FILE* f);

void ReadAdaptivitySettings(FILE* f);
// int32 count, then count 1-based inclusive (first, last) pairs; an end outside 0 .. max
// becomes 0 (first) or max (last). Returns the count.
int32_t ReadRangeList(FILE* f, std::vector<index_range_t>& ranges, int32_t max);
void ReadUniformField(FILE* f);
void ReadVariableLoadParams(FILE* f);
