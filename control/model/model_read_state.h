#pragma once

// The steps of the model read and the file data they hand on to each other; the data are
// released when the read ends.

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "elements/vectors.h"

struct model_read_t {
    std::vector<Vec3d> points;                        // all nodes: vertex, then mid-side
    std::vector<int32_t> edge_mid_nodes;              // per edge its mid-side point (0-based node), -1 = none
    std::vector<std::array<int32_t, 3>> face_runs;    // per face its signed 1-based edge references
    std::vector<std::array<int32_t, 4>> solid_faces;  // per solid its signed 1-based face references
    std::vector<int32_t> shell_faces;                 // per shell its signed 1-based face reference
};

void ReadModelHeader(FILE* f);
void ReadNodes(FILE* f, model_read_t& r);
void ReadEdges(FILE* f, model_read_t& r);
// Fatal 13 for a face whose edges do not run round it (see RunCloses).
void ReadFaces(FILE* f, model_read_t& r);
// The node a signed 1-based edge reference runs from and the one it runs to (r > 0: from the
// edge's first node to its second).
int32_t RunTail(int32_t r);
int32_t RunHead(int32_t r);
void BuildEdgeFaceAdjacency(const model_read_t& r);
void ReadElementReferences(FILE* f, model_read_t& r);
void ReadCountsBlock(FILE* f);

void BuildElementRecords(const model_read_t& r);
struct model_read_steps_t;
void FinishModelRead(const model_read_t& r, const model_read_steps_t& steps);
