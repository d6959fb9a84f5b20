#pragma once

// A thick ring about the z axis, radii a to b, height h: nr x nt x nz cells in (r, theta, z),
// six tetrahedra each, with every edge that leaves the chord curved through the image of
// its parametric mid-point, so that the arcs are followed to the second order.

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/model_writer.h"

struct RingMesh {
    ModelFile model;
    std::vector<Vec3d> cylindrical; // (r, theta, z) of every vertex node
};

// Vertex node (i, j, k) is number (k nt + j) (nr + 1) + i: radial index fastest.
RingMesh ThickRingMesh(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h);

// The ring of one isotropic material under a pressure on its inner surface (radius a), its
// rigid motions held at three vertex nodes of the outer rim at z = 0 in the directions the
// Lame field leaves them, with observables over every entity.
RingMesh PressurisedRing(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h, double pressure,
                         double young, double nu);

// The same ring with its inner surface displaced radially by the given value (a fixed
// constraint in a cylindrical system about the z axis) instead of the pressure.
RingMesh RadiallyDisplacedRing(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h, double displacement,
                               double young, double nu);

// The radial displacement at radius r of the Lame solution of the open-ended ring under an
// inner pressure, u_r = ((1 - nu) A r + (1 + nu) B / r) / E with A = p a^2 / (b^2 - a^2),
// B = A b^2.
double LameRadialDisplacement(double r, double a, double b, double pressure, double young, double nu);

// The largest relative error of the radial displacement of the vertex nodes against that
// solution; displacements: one (x, y, z) per vertex node.
double WorstLameRadialError(const RingMesh& ring, const std::vector<Vec3d>& displacements, double a, double b,
                            double pressure, double young, double nu);

// The Lame stresses of that ring at radius r: radial A (1 - b^2 / r^2), hoop A (1 + b^2 / r^2).
struct PolarStress {
    double radial = 0.0, hoop = 0.0;
};
PolarStress LameStress(double r, double a, double b, double pressure);

// The radial and hoop parts at the angle theta of a results-file stress (xx, xy, xz, yy, yz, zz).
PolarStress PolarStressAt(const std::array<float, 6>& stress, double theta);
