#pragma once

// Factorisations and solves of the packed 3x3 and 6x6 blocks, principal values of
// symmetric tensors and the real roots of cubics. A Cholesky factor L of a SymMat3d sits
// in its slots (L00 xx, L11 yy, L22 zz, L10 xy, L20 xz, L21 yz); an LDL^T factor holds
// d0, d1, d2 in xx, yy, zz and l10, l20, l21 in xy, xz, yz. The Cholesky factor of a
// SymMat6d keeps L[j][i] (j >= i) in the packed slot of (i, j). A non-positive pivot
// gives null; the caller decides what it means.

#include "elements/vectors.h"

SymMat3d* CholeskySymMat3dTmp(const SymMat3d* a);
SymMat3d* LdltSymMat3dTmp(const SymMat3d* a);
SymMat3d* LdltSymMat3fTmp(const SymMat3f* a);
SymMat6d* CholeskySymMat6dTmp(const SymMat6d* a);

// L y = b
Vec3d* ForwardSubstSymMat3d(Vec3d* out, const SymMat3d* l, const Vec3d* b);
Vec3d* ForwardSubstSymMat3f(Vec3d* out, const SymMat3f* l, const Vec3d* b);
// L^T x = y
Vec3d* BackSubstSymMat3d(Vec3d* out, const SymMat3d* l, const Vec3d* y);
Vec3d* BackSubstSymMat3f(Vec3d* out, const SymMat3f* l, const Vec3d* y);
// L y = b and L^T x = y with a 6x6 factor
Vec6d* ForwardSubstSymMat6dVec6dTmp(const SymMat6d* l, const Vec6d* b);
Vec6d* BackSubstSymMat6dVec6dTmp(const SymMat6d* l, const Vec6d* y);
// X = L^-1 B
Mat3d* ForwardSubstSymMat3dMat3dTmp(const SymMat3d* l, const Mat3d* b);
Mat6d* ForwardSubstSymMat6dMat6dTmp(const SymMat6d* l, const Mat6d* b);
// x = (L D L^T)^-1 b
Vec3d* LdltSolveSymMat3fVec3dTmp(const SymMat3f* factor, const Vec3d* b);
Mat3d* LdltSolveSymMat3dMat3dTmp(const SymMat3d* factor, const Mat3d* b);

double DetMat3d(const Mat3d* a);
// The inverse by cofactors; a determinant of exactly 0 gives NaN in all nine places.
Mat3d InvertMat3dOrNaN(const Mat3d& m);
// Cramer's rule; a singular matrix gives infinite or NaN components.
Vec3d* SolveMat3d(Vec3d* out, const Mat3d* a, const Vec3d* b);

Vec3d* EigenvaluesSymMat3d(Vec3d* out, const SymMat3d* s);
// Eigenvalues and eigenvectors of the symmetric n x n matrix a (row-major) by cyclic Jacobi
// rotations: a ends with the eigenvalues on its diagonal, column j of vectors (n x n,
// row-major) is the eigenvector of a[j][j].
void JacobiEigenSymmetric(double* a, int32_t n, double* vectors);
Vec3d* EigenvaluesSymMat3f(Vec3d* out, const SymMat3f* s);

// Real roots of x^3 + a x^2 + b x + c = 0: returns 1 (only out->x written) or 3 (in
// descending order).
int SolveCubic(Vec3d* out, double a, double b, double c);
double CubeRoot(double a);
// |a| with the sign of b.
double CopySign(double a, double b);
// sqrt(a^2 + b^2) without overflow.
double Hypot(double a, double b);
