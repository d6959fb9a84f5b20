#pragma once

// The small block and vector operations of the contact records and the contact rows of C.

#include "elements/vectors.h"

Mat6d* ScaleMat6d(Mat6d* a, double s);
Mat6d* DivideMat6d(Mat6d* a, double s);
Mat6d* ScaledIdentityMat6d(Mat6d* r, double s);
// (K a, K b) for v = (a, b).
Vec6d* MulBlockDiagMat3dVec6d(Vec6d* r, const Mat3d* k, const Vec6d* v);
// In double precision.
double DotVec3fVec3d(const Vec3f* a, const Vec3d* b);
// Each component rounded to single precision.
Vec3d RoundVec3dToFloat(const Vec3d* a);

// Nodal values of both dof counts: the translation part is the first three components.
double DotTranslation(const Vec3d* n, const Vec3d* u);
double DotTranslation(const Vec3d* n, const Vec6d* u);
// y += s x
void AxpyNodal(Vec3d* y, double s, const Vec3d* x);
void AxpyNodal(Vec6d* y, double s, const Vec6d* x);
// The translation part of y += s t.
void AxpyTranslation(Vec3d* y, double s, const Vec3d* t);
void AxpyTranslation(Vec6d* y, double s, const Vec3d* t);
// K v, with K applied to each half of a 6-component value.
Vec3d* MulBlockDiag(Vec3d* r, const Mat3d* k, const Vec3d* v);
Vec6d* MulBlockDiag(Vec6d* r, const Mat3d* k, const Vec6d* v);
// The stiffness of a spring in global axes: kn along the unit direction n, kt across it;
// diag(kt, kt, kn) when kt is NaN or equals kn, or n is zero.
Mat3d SpringMatrix(double kn, double kt, const Vec3d& n);
