#pragma once

// Normalisation constants of the hierarchic shape functions (integrated Legendre
// polynomials on barycentric coordinates), correctly rounded.

constexpr double SQRT2 = 1.4142135623730950488;
constexpr double SQRT3 = 1.7320508075688772935;
constexpr double SQRT6 = 2.4494897427831780982;
constexpr double SQRT10 = 3.1622776601683793320;
constexpr double INV_SQRT3 = 0.57735026918962576451;
constexpr double INV_SQRT6 = 0.40824829046386301637;
constexpr double INV_SQRT8 = 0.35355339059327376220;
constexpr double SQRT3_SQRT8 = 0.61237243569579452455;  // sqrt 3 / sqrt 8
constexpr double SQRT10_SQRT6 = 1.2909944487358056284;  // sqrt 10 / sqrt 6

// The quadratic edge mode at its edge's midpoint, -sqrt 6 / 4. A value at an edge
// midpoint is the mean of its end values plus edge_mode_mid times the quadratic edge
// coefficient; this converts between nodal and hierarchic values everywhere.
constexpr double edge_mode_mid = -0.61237243569579452455;

// Functions of a tetrahedron of order 1 to 4, and of a triangle.
constexpr int TET_FUNCTIONS[5] = {0, 4, 10, 20, 35};
constexpr int TRIANGLE_FUNCTIONS[5] = {0, 3, 6, 10, 15};
