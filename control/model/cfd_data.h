#pragma once

// Pressures or temperatures of a flow simulation, sampled on mesh faces and fitted to the
// vertex nodes and edges of the faces involved; a load linked to the record interpolates
// the fitted values over a face.

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

class LabelTable;
struct load_site_t;

struct cfd_sample_t {
    int32_t face;           // 0-based mesh face
    float coordinates[3];   // area coordinates on the face
    float xyz[3];
    double value;
};

struct cfd_data_t {
    uint8_t kind = 0;       // 0 pressure data, else temperature data
    int32_t extra = 0;      // kept, not used
    std::vector<cfd_sample_t> points;
    std::vector<int32_t> dof_map;                        // per point entity its fitted dof, -1 = none
    std::vector<std::pair<int32_t, double>> dof_values;  // (entity, fitted value), ascending by entity

    // Tagged record 14: byte kind, int32 extra for kind 1, int32 count, count samples of 40
    // bytes; a negative count or one past the bytes left is fatal 13.
    void read(FILE* f);
};

extern std::vector<cfd_data_t> cfd_records; // in file order; the loads made from them point here

// Locates the record's samples on their faces, fits a value to every vertex node and edge of
// the faces involved (those with samples and those sharing their file ids) by local least
// squares, and attaches the field to those faces under a new label as a pressure or a
// temperature load. face_runs: per face its signed 1-based edge references; face_ids: per
// face its file id. A sample on a face that is not in the model is fatal 13.
void CFDData(cfd_data_t& record, LabelTable& labels, const std::vector<std::array<int32_t, 3>>& face_runs,
             const std::vector<int32_t>& face_ids);

// The fitted value at a face point: the first min(n, 6) of the face's entities weighted by
// the quadratic triangle's nodal functions (l0, l1, l2, 4 l0 l1, 4 l0 l2, 4 l1 l2). Fewer
// than three face functions, no entity list or an entity without a fitted value is fatal 1.
double CfdValueAtFacePoint(const cfd_data_t& data, const load_site_t& site);
