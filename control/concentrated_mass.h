#pragma once

// Point masses carried by sets of model faces (tagged record 13): each is attached to the
// point entities of its faces with weights that add up to 1, and the weighted second
// moments of those entities about the point are prepared for the mass operator of the
// dynamic solver. The static solver reads, attaches and reports them.

#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "elements/vectors.h"

class ConcentratedMass {
public:
    ConcentratedMass();

    // Three floats (the point), a float (the mass), an int32 count and that many face file ids.
    void read(FILE* f);
    // Weights from the doubled area of each carrying face, to its three vertex nodes in a
    // shell-only model and to its three edges otherwise; then the moments and their inverse.
    void attach(const int32_t (*face_nodes)[4], const int32_t (*face_edges)[4], const Vec3f* node_xyz,
                const std::vector<int32_t>& face_file_ids);

    Vec3d point;
    double mass;
    std::set<int32_t> faces;                        // face file ids
    std::vector<std::pair<int32_t, float>> attached; // (entity, weight), ascending by entity
    Mat3d moments;                                  // sum of w (p - c)(p - c)^T
    Mat3d inverse; // of the moments; NaN on the diagonal and 0 elsewhere when the mass is
                   // spread over a surface, NaN everywhere for singular moments
    bool on_surface = false;
};

extern std::vector<ConcentratedMass> concentrated_masses; // in file order
