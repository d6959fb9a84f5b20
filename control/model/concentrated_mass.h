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
    void attach(const int32_t (*corners)[4], const int32_t (*edges)[4], const Vec3f* xyz,
                const std::vector<int32_t>& file_ids);

    // The mass operator over a nodal field indexed by dof node (EntityToDofNode of each
    // attached entity; entities without a dof node are passed over). With the inverse J of
    // the moments the mass is a point mass at c moving with R x = J sum w_i d_i (d_i . x_i),
    // the weighted least-squares fit of the attached dofs' motions along their radius
    // vectors d_i, so Mc = m R^T R; without J each attached dof carries w_i m of lumped
    // mass. The 6 forms read and change the translation halves only. node_xyz in memory.
    Vec3d pointMotion(const Vec3d* x) const;
    void addPointLoad(Vec3d* y, const Vec3d& v) const; // y += R^T v
    double innerProduct(const Vec3d* x, const Vec3d* y) const; // x^T Mc y
    void addProduct(Vec3d* y, const Vec3d* x) const;             // y += Mc x
    Vec3d pointMotion6(const Vec6d* x) const;
    void addPointLoad6(Vec6d* y, const Vec3d& v) const;
    double innerProduct6(const Vec6d* x, const Vec6d* y) const;
    void addProduct6(Vec6d* y, const Vec6d* x) const;
    // The inverse exists: the mass moves as a point.
    bool hasInverse() const;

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
