#pragma once

// Nodal values and small blocks: plain aggregates, contiguous in arrays. Float variants
// store the large hierarchic blocks and right-hand sides; double variants are the working
// format of element matrices, k11 and solution vectors.

struct Vec3d { double x, y, z; };
struct Vec3f { float x, y, z; };
struct Vec6d { double tx, ty, tz, rx, ry, rz; };
struct Vec6f { float tx, ty, tz, rx, ry, rz; };

struct Mat3d { double a[9]; };    // row-major
struct Mat3f { float a[9]; };     // row-major
struct SymMat3d { double xx, yy, zz, xy, xz, yz; };
struct SymMat3f { float xx, yy, zz, xy, xz, yz; };
struct Mat6d { double a[36]; };   // row-major
struct Mat6f { float a[36]; };    // row-major
struct SymMat6d { double a[21]; }; // upper triangle by rows
struct SymMat6f { float a[21]; };  // upper triangle by rows
