#pragma once

// A results file as another run reads it back (a thermal load file, a prestress file, a
// child's static results): the fields are only read here, the callers judge them. A short
// read is fatal 13.

#include <cstdint>
#include <cstdio>

#include "elements/vectors.h"

// The entity records of a linear static run after an edge's marker word (1): stress and
// displacement, entity vector, derived stresses and safety factors; a 6-dof entity has two
// stresses and the rotation too.
constexpr int32_t RESULT_EDGE_MARKER = 1;
constexpr int64_t STATIC_RECORD3_BYTES = 80;
constexpr int64_t STATIC_RECORD6_BYTES = 160;

struct results_header_t {
    char signature[6];
    int32_t version;
    int32_t kind;          // analysis kind: 0 static stress, 2 thermal, ...
    int8_t contact_flag;
    int32_t components;
    int32_t num3Dnodes, num3Dedges, num6Dnodes, num6Dedges;

    // No negative class count, and the vertex and edge totals are those of the model.
    bool fitsModel() const;
    // The bytes of one result step of a linear static run (edge markers included).
    int64_t staticBodyBytes() const;
};

results_header_t ReadResultsHeader(FILE* f);

// One stress of an entity record, stored in the file as xx, xy, xz, yy, yz, zz.
SymMat3f ReadStressRecord(FILE* f);
// Reads past bytes of the file (at most 96 at a time: a record's unused tail).
void SkipRecordBytes(FILE* f, int64_t bytes);
