#pragma once

// What the shell triangle keeps of the element being evaluated: its flat frame, the edge
// projections, the discrete Kirchhoff edge coefficients and the strain matrices of the
// current membrane and bending points. A shell has three vertices of six dofs
// (u_x, u_y, u_z, theta_x, theta_y, theta_z); the membrane takes u_x, u_y, theta_z, the
// plate u_z, theta_x, theta_y.

#include <cstdint>

#include "elements/element_records.h"
#include "elements/vectors.h"

// Elastic constants of the shell's plane stress: G, A' = E/(1 - nu^2), B' = nu A'.
struct shell_constants_t {
    double g = 0.0;
    double a = 0.0;
    double b = 0.0;
};

struct shell_element_t {
    Mat3d frame{};         // rows: local axes in global coordinates
    double x[3] = {}, y[3] = {}; // local vertex coordinates (vertex 0 at the origin)
    // Edge projections x_ij = x_i - x_j, y_ij = y_i - y_j of the vertex pairs 23, 31, 12
    // (vertices counted from 1), and twice the area.
    double x23 = 0.0, x31 = 0.0, x12 = 0.0, y23 = 0.0, y31 = 0.0, y12 = 0.0;
    double two_area = 0.0;
    // Per edge k = 4, 5, 6 (edges 2-3, 3-1, 1-2) at index k - 4.
    double p[3] = {}, t[3] = {}, q[3] = {}, r[3] = {};
    // Bit k: edge k is held across by its end nodes' fixes; its drilling bulge is left out.
    uint32_t held_edges = 0;
    // 2A times B^T of the current point, per vertex: rows u_x, u_y, theta_z against
    // e_xx, e_yy, gamma_xy (membrane) and rows u_z, theta_x, theta_y against kappa_x,
    // kappa_y, kappa_xy (plate).
    double membrane[3][3][3] = {};
    double bending[3][3][3] = {};
};

// The six floats of a stored shell state in a SymMat3f record: membrane stress (xx, yy, xy)
// in xx, yy, zz, then the bending moment (xx, yy, xy) in xy, xz, yz.
struct shell_state_t {
    double membrane[3];
    double moment[3];
};

shell_state_t ShellStateOf(const SymMat3f& record);
SymMat3f ShellStateRecord(const shell_state_t& state);

// The thickness of a shell's face (1-based element number for the message); a shell outside
// every thickness group cannot be formed: fatal 13.
double ShellThicknessOf(elem_t* e, int32_t number);

// Block (i, j), i <= j, of the packed upper triangle over the three shell vertices.
inline int32_t ShellBlockIndex(int32_t i, int32_t j) { return i * 2 - i * (i - 1) / 2 + j; }
