#pragma once

// Nodal values and small blocks: plain aggregates, contiguous in arrays. Float variants
// store the large hierarchic blocks and right-hand sides; double variants are the working
// format of element matrices, k11 and solution vectors. Float results are computed in
// double and rounded once on the store; a double added to a float accumulator is rounded
// to float first and the addition is done in float.

#include <cstdint>

struct Vec3d { double x, y, z; };

struct Vec3f {
    float x, y, z;
    void addAssignVec3d(const Vec3d* b);
};

struct Vec6f;

// Translation (force) half first, then rotation (moment) half; each half is a Vec3d.
struct Vec6d {
    double tx, ty, tz, rx, ry, rz;
    void assign(const Vec6f* b);
    void setHalves(const Vec3d* translation, const Vec3d* rotation);
};

struct Vec6f {
    float tx, ty, tz, rx, ry, rz;
    void setHalves(const Vec3d* translation, const Vec3d* rotation);
    void assignVec6d(const Vec6d* b);
    void addAssignVec6d(const Vec6d* b);
};

// Row-major.
struct Mat3d {
    double a[9];
    void transpose();
};

struct Mat3f {
    float a[9];
    void addAssign(const Mat3d* b);
    void assignMat3d(const Mat3d* b);
};

// Packed: diagonal first, then xy, xz, yz.
struct SymMat3d { double xx, yy, zz, xy, xz, yz; };

struct SymMat3f {
    float xx, yy, zz, xy, xz, yz;
    void addAssign(const SymMat3d* b);
    void assign(const SymMat3d* b);
    void assignMat3d(const Mat3d* b); // the upper triangle
};

// Row-major; blocks (0,0) .. (1,1) are the translation and rotation quarters.
struct Mat6d {
    double a[36];
    void setBlocks(const Mat3d* b00, const Mat3d* b01, const Mat3d* b10, const Mat3d* b11);
    void getBlock01(Mat3d* out) const;
    void getBlock10(Mat3d* out) const;
    void getBlock11(Mat3d* out) const;
};

struct Mat6f {
    float a[36];
    void assignMat6d(const Mat6d* b);
};

// Upper triangle by rows (row 0: columns 0-5, row 1: columns 1-5, ...).
struct SymMat6d { double a[21]; };

struct SymMat6f {
    float a[21];
    void assignSymMat6d(const SymMat6d* b);
};

// Slot of element (i, j) of a packed 6x6 block; symmetric in i and j.
extern const int32_t SYM6_INDEX[6][6];
