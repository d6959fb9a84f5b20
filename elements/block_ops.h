#pragma once

// Free functions over the 3x3 and 6x6 blocks, named as the vector functions are
// (elements/vector_ops.h); T after an operand means its transpose. Results may alias
// operands. Packed 6x6 operands are read through SYM6_INDEX.

#include <cstdint>

#include "elements/vectors.h"

Mat3d* ZeroMat3d(Mat3d* a);
Mat6d* ZeroMat6d(Mat6d* a);

Mat3d* SubMat3d(Mat3d* r, const Mat3d* a, const Mat3d* b);
Mat3d* SubMat3fMat3d(Mat3d* r, const Mat3f* a, const Mat3d* b);
Mat3d* SubMat3dTmp(const Mat3d* a, const Mat3d* b);
Mat6d* SubMat6dTmp(const Mat6d* a, const Mat6d* b);
Mat6d* AddAssignMat6d(Mat6d* a, const Mat6d* b);
SymMat3d* AddAssignSymMat3d(SymMat3d* a, const SymMat3d* b);
SymMat6d* AddAssignSymMat6d(SymMat6d* a, const SymMat6d* b);
SymMat6d* SubAssignSymMat6d(SymMat6d* a, const SymMat6d* b);

SymMat6d* ScaleSymMat6dTmp(const SymMat6d* a, double s);
SymMat6d* ScaledIdentitySymMat6d(SymMat6d* r, double s);
double TraceSymMat3d(const SymMat3d* a);

Mat3d* MulMat3d(Mat3d* r, const Mat3d* a, const Mat3d* b);
Mat3d* MulMat3dOut(const Mat3d* a, const Mat3d* b, Mat3d* r);
Mat3d* MulMat3dTmp(const Mat3d* a, const Mat3d* b);
Mat3d* MulMat3dMat3f(Mat3d* r, const Mat3d* a, const Mat3f* b);
Mat3d* MulMat3dSymMat3d(Mat3d* r, const Mat3d* a, const SymMat3d* b);
Mat3d* MulMat3dSymMat3f(Mat3d* r, const Mat3d* a, const SymMat3f* b);
Mat3d* MulSymMat3dMat3d(Mat3d* r, const SymMat3d* a, const Mat3d* b);
Mat3d* MulSymMat3dMat3dOut(const SymMat3d* a, const Mat3d* b, Mat3d* r);
Mat3d* MulSymMat3fMat3d(Mat3d* r, const SymMat3f* a, const Mat3d* b);
Mat3d* MulSymMat3d(Mat3d* r, const SymMat3d* a, const SymMat3d* b);
Mat3d* MulMat3dMat3dT(Mat3d* r, const Mat3d* a, const Mat3d* b);
Mat3d* MulMat3dMat3fT(Mat3d* r, const Mat3d* a, const Mat3f* b);
Mat3d* MulMat3dTMat3dOut(const Mat3d* a, const Mat3d* b, Mat3d* r);
Vec3d* MulMat3dVec3d(Vec3d* r, const Mat3d* a, const Vec3d* v);
Vec3d* MulMat3dTVec3dTmp(const Mat3d* a, const Vec3d* v);
// a^T a
SymMat3d* GramMat3d(SymMat3d* r, const Mat3d* a);
// a^T s a
SymMat3d* TransformSymMat3d(SymMat3d* r, const Mat3d* a, const SymMat3d* s);
// R^T S R: a block given in the frame R (rows the local axes) in global axes; Tmp.
const SymMat3d* RotateSymMat3d(const SymMat3d* s, const Mat3d* r);

Mat3d* TransposeMat3dTmp(const Mat3d* a);
// The upper triangle of a.
SymMat3d* PackSymMat3d(SymMat3d* r, const Mat3d* a);
SymMat3d* PackSymMat3dOut(const Mat3d* a, SymMat3d* r);
// Keeps row i where bit i of the 3-bit mask is set and zeroes the others.
Mat3d* MaskRowsMat3d(Mat3d* r, const Mat3d* a, uint32_t mask);

Mat6d* TransposeMat6dTmp(const Mat6d* a);
SymMat6d* PackSymMat6d(SymMat6d* r, const Mat6d* a);
SymMat6d* PackSymMat6dTmp(const Mat6d* a);
// Both triangles.
Mat6d* ExpandSymMat6dTmp(const SymMat6d* a);

Mat6d* MulMat6dTMat6dTmp(const Mat6d* a, const Mat6d* b);
Mat6d* MulMat6dSymMat6dTmp(const Mat6d* a, const SymMat6d* b);
Mat6d* MulSymMat6dMat6dTmp(const SymMat6d* a, const Mat6d* b);
// m^T m
SymMat6d* GramMat6dTmp(const Mat6d* m);
Vec6d* MulMat6dVec6dTmp(const Mat6d* a, const Vec6d* v);
Vec6d* MulMat6dTVec6dTmp(const Mat6d* a, const Vec6d* v);
