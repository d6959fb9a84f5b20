/*
 * Small dense linear algebra for 3x3 and 6x6 blocks, with eigenvalues of symmetric matrices. A
 * factor routine turns a symmetric matrix into a triangular factor or gives null, and the
 * substitution and solve routines then take that factor, so null has to be ruled out between the
 * two steps. Functions ending in Tmp return a pointer to a thread-local buffer of their own, which
 * the next call of the same function on that thread overwrites. The 3x3 eigenvalues go through the
 * characteristic cubic, while larger symmetric matrices are diagonalised by Jacobi rotations.
 */
#include "elements/dense_solve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// 2^-23, the relative width the cubic uses to tell one real root from three.
constexpr double CUBIC_EPS = 1.1920928955078125e-07;
constexpr double PI_3 = 1.0471975511965976;

// Works row by row, each pivot being what is left of the diagonal after the earlier columns are
// subtracted. With xx 4, xy 2, yy 5, xz 2, yz 3, zz 6 the factor is xx 2, xy 1, yy 2, xz 1, yz 1,
// zz 2. On failure l is left partly written.
template <class T>
bool Cholesky3(const T* a, SymMat3d* l)
{
    // Written as a negated comparison so that a NaN pivot is rejected too.
    if (!(a->xx > 0.0))
        return false;
    l->xx = std::sqrt(static_cast<double>(a->xx));
    l->xy = a->xy / l->xx;
    double p = a->yy - l->xy * l->xy;
    if (!(p > 0.0))
        return false;
    l->yy = std::sqrt(p);
    l->xz = a->xz / l->xx;
    l->yz = (a->yz - l->xz * l->xy) / l->yy;
    p = a->zz - l->xz * l->xz - l->yz * l->yz;
    if (!(p > 0.0))
        return false;
    l->zz = std::sqrt(p);
    return true;
}

// Needs no square roots, but still demands positive pivots, so an indefinite matrix is refused.
// The matrix with xx 4, xy 2, yy 5, xz 2, yz 3, zz 6 gives d = 4, 4, 4 and l10 = l20 = l21 = 0.5.
template <class T>
bool Ldlt3(const T* a, SymMat3d* f)
{
    const double xx = a->xx, yy = a->yy, zz = a->zz, xy = a->xy, xz = a->xz, yz = a->yz;
    const double d0 = xx;
    if (!(d0 > 0.0))
        return false;
    const double l10 = xy / d0;
    const double d1 = yy - l10 * xy;
    if (!(d1 > 0.0))
        return false;
    // c is l21 times d1, so c * c / d1 below is the l21 * l21 * d1 that the last pivot loses.
    const double c = yz - l10 * xz;
    const double l20 = xz / d0;
    const double d2 = zz - l20 * xz - c * c / d1;
    if (!(d2 > 0.0))
        return false;
    *f = SymMat3d{d0, d1, d2, l10, l20, c / d1};
    return true;
}

template <class T>
Vec3d Forward3(const T* l, const Vec3d* b)
{
    const double y0 = b->x / l->xx;
    const double y1 = (b->y - l->xy * y0) / l->yy;
    const double y2 = (b->z - l->xz * y0 - l->yz * y1) / l->zz;
    return Vec3d{y0, y1, y2};
}

// Reads the lower factor's slots as the transpose, hence the order from the last unknown to the
// first.
template <class T>
Vec3d Back3(const T* l, const Vec3d* y)
{
    const double x2 = y->z / l->zz;
    const double x1 = (y->y - l->yz * x2) / l->yy;
    const double x0 = (y->x - l->xy * x1 - l->xz * x2) / l->xx;
    return Vec3d{x0, x1, x2};
}

// Merges the three stages: y0 and y1 come from the forward pass, x2 is already divided by its
// pivot, and x1 and x0 divide by theirs while substituting backwards.
template <class T>
Vec3d LdltSolve3(const T* f, const Vec3d* b)
{
    const double d0 = f->xx, d1 = f->yy, d2 = f->zz, l10 = f->xy, l20 = f->xz, l21 = f->yz;
    const double y0 = b->x;
    const double y1 = b->y - l10 * y0;
    const double x2 = (b->z - l21 * y1 - l20 * y0) / d2;
    const double x1 = y1 / d1 - l21 * x2;
    const double x0 = y0 / d0 - l20 * x2 - l10 * x1;
    return Vec3d{x0, x1, x2};
}

Vec3d Column(const Mat3d* m, int j) { return Vec3d{m->a[j], m->a[3 + j], m->a[6 + j]}; }

void SetColumn(Mat3d* m, int j, const Vec3d& v)
{
    m->a[j] = v.x;
    m->a[3 + j] = v.y;
    m->a[6 + j] = v.z;
}

template <class T>
Vec3d* Eigenvalues(Vec3d* out, const T* s)
{
    const double xx = s->xx, yy = s->yy, zz = s->zz, xy = s->xy, xz = s->xz, yz = s->yz;
    *out = Vec3d{0.0, 0.0, 0.0};
    // The characteristic polynomial is x^3 - trace x^2 + (sum of the principal 2x2 minors) x -
    // determinant. SolveCubic may write one root only, in which case y and z keep the zeros set
    // above.
    const double a = -(xx + yy + zz);
    const double b = xx * yy + xx * zz + yy * zz - xy * xy - xz * xz - yz * yz;
    const Mat3d m{{xx, xy, xz, xy, yy, yz, xz, yz, zz}};
    SolveCubic(out, a, b, -DetMat3d(&m));
    return out;
}

} // namespace

SymMat3d* CholeskySymMat3dTmp(const SymMat3d* a)
{
    thread_local SymMat3d l;
    return Cholesky3(a, &l) ? &l : nullptr;
}

SymMat3d* LdltSymMat3dTmp(const SymMat3d* a)
{
    thread_local SymMat3d f;
    return Ldlt3(a, &f) ? &f : nullptr;
}

SymMat3d* LdltSymMat3fTmp(const SymMat3f* a)
{
    thread_local SymMat3d f;
    return Ldlt3(a, &f) ? &f : nullptr;
}

SymMat6d* CholeskySymMat6dTmp(const SymMat6d* a)
{
    thread_local SymMat6d l;
    // Factorises in place: entries not yet reached still hold the matrix, those already passed
    // hold the factor. After a null return the buffer is a mixture of both.
    l = *a;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < i; ++j) {
            double s = l.a[SYM6_INDEX[i][j]];
            for (int k = 0; k < j; ++k)
                s -= l.a[SYM6_INDEX[i][k]] * l.a[SYM6_INDEX[j][k]];
            l.a[SYM6_INDEX[i][j]] = s / l.a[SYM6_INDEX[j][j]];
        }
        double p = l.a[SYM6_INDEX[i][i]];
        for (int j = 0; j < i; ++j)
            p -= l.a[SYM6_INDEX[i][j]] * l.a[SYM6_INDEX[i][j]];
        if (!(p > 0.0))
            return nullptr;
        l.a[SYM6_INDEX[i][i]] = std::sqrt(p);
    }
    return &l;
}

// The result is complete before it is stored, so out may be the same vector as b.
Vec3d* ForwardSubstSymMat3d(Vec3d* out, const SymMat3d* l, const Vec3d* b)
{
    *out = Forward3(l, b);
    return out;
}

Vec3d* ForwardSubstSymMat3f(Vec3d* out, const SymMat3f* l, const Vec3d* b)
{
    *out = Forward3(l, b);
    return out;
}

Vec3d* BackSubstSymMat3d(Vec3d* out, const SymMat3d* l, const Vec3d* y)
{
    *out = Back3(l, y);
    return out;
}

Vec3d* BackSubstSymMat3f(Vec3d* out, const SymMat3f* l, const Vec3d* y)
{
    *out = Back3(l, y);
    return out;
}

Mat3d* ForwardSubstSymMat3dMat3dTmp(const SymMat3d* l, const Mat3d* b)
{
    thread_local Mat3d x;
    // The copy lets b be the buffer returned by the previous call, which is overwritten column by
    // column below.
    const Mat3d in = *b;
    for (int j = 0; j < 3; ++j) {
        const Vec3d c = Column(&in, j);
        SetColumn(&x, j, Forward3(l, &c));
    }
    return &x;
}

Vec6d* ForwardSubstSymMat6dVec6dTmp(const SymMat6d* l, const Vec6d* b)
{
    thread_local Vec6d out;
    const double in[6] = {b->tx, b->ty, b->tz, b->rx, b->ry, b->rz};
    double x[6];
    for (int i = 0; i < 6; ++i) {
        double s = in[i];
        for (int k = 0; k < i; ++k)
            s -= l->a[SYM6_INDEX[i][k]] * x[k];
        x[i] = s / l->a[SYM6_INDEX[i][i]];
    }
    out = Vec6d{x[0], x[1], x[2], x[3], x[4], x[5]};
    return &out;
}

Vec6d* BackSubstSymMat6dVec6dTmp(const SymMat6d* l, const Vec6d* y)
{
    thread_local Vec6d out;
    const double in[6] = {y->tx, y->ty, y->tz, y->rx, y->ry, y->rz};
    double x[6];
    for (int i = 5; i >= 0; --i) {
        double s = in[i];
        // Row i of the transpose is column i of the factor, so the indices are swapped against the
        // forward pass.
        for (int k = i + 1; k < 6; ++k)
            s -= l->a[SYM6_INDEX[k][i]] * x[k];
        x[i] = s / l->a[SYM6_INDEX[i][i]];
    }
    out = Vec6d{x[0], x[1], x[2], x[3], x[4], x[5]};
    return &out;
}

Mat6d* ForwardSubstSymMat6dMat6dTmp(const SymMat6d* l, const Mat6d* b)
{
    thread_local Mat6d x;
    const Mat6d in = *b;
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 6; ++i) {
            double s = in.a[6 * i + c];
            for (int k = 0; k < i; ++k)
                s -= l->a[SYM6_INDEX[i][k]] * x.a[6 * k + c];
            x.a[6 * i + c] = s / l->a[SYM6_INDEX[i][i]];
        }
    return &x;
}

Vec3d* LdltSolveSymMat3fVec3dTmp(const SymMat3f* factor, const Vec3d* b)
{
    thread_local Vec3d x;
    x = LdltSolve3(factor, b);
    return &x;
}

Mat3d* LdltSolveSymMat3dMat3dTmp(const SymMat3d* factor, const Mat3d* b)
{
    thread_local Mat3d x;
    const Mat3d in = *b;
    for (int j = 0; j < 3; ++j) {
        const Vec3d c = Column(&in, j);
        SetColumn(&x, j, LdltSolve3(factor, &c));
    }
    return &x;
}

double DetMat3d(const Mat3d* m)
{
    const double* a = m->a;
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

Mat3d InvertMat3dOrNaN(const Mat3d& m)
{
    Mat3d r;
    const double det = DetMat3d(&m);
    const double* a = m.a;
    if (det == 0.0) {
        std::fill(r.a, r.a + 9, std::numeric_limits<double>::quiet_NaN());
        return r;
    }
    // The cofactors are listed already transposed, so dividing by the determinant gives the
    // inverse directly. For diag(2, 4, 5) the first is 20 and the determinant 40, giving 0.5.
    const double c[9] = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                         a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                         a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
    for (int i = 0; i < 9; ++i)
        r.a[i] = c[i] / det;
    return r;
}

Vec3d* SolveMat3d(Vec3d* out, const Mat3d* a, const Vec3d* b)
{
    const double det = DetMat3d(a);
    double x[3];
    for (int j = 0; j < 3; ++j) {
        // A fresh copy for each unknown, since only column j may be replaced by b.
        Mat3d m = *a;
        SetColumn(&m, j, *b);
        x[j] = DetMat3d(&m) / det;
    }
    *out = Vec3d{x[0], x[1], x[2]};
    return out;
}

Vec3d* EigenvaluesSymMat3d(Vec3d* out, const SymMat3d* s) { return Eigenvalues(out, s); }

Vec3d* EigenvaluesSymMat3f(Vec3d* out, const SymMat3f* s) { return Eigenvalues(out, s); }

int SolveCubic(Vec3d* out, double a, double b, double c)
{
    // Substituting x = t - d removes the square term and leaves t^3 + 3 p t + 2 q = 0. The sign of
    // h then decides the number of distinct real roots, with a band relative to q * q treated as
    // zero.
    const double d = a / 3.0;
    const double q = d * d * d - d * b / 2.0 + c / 2.0;
    const double p = b / 3.0 - d * d;
    const double h = p * p * p + q * q;
    if (h > q * q * CUBIC_EPS) {
        const double root = std::sqrt(h);
        out->x = CubeRoot(-q + root) + CubeRoot(-q - root) - d;
        return 1;
    }
    if (h < -(q * q * CUBIC_EPS)) {
        // Here p^3 < -q^2, so p is negative and the acos argument lies within -1 and 1. r falls
        // between 0 and pi/3, which puts the roots in descending order. For roots 3, 2, 1 (a -6, b
        // 11, c -6): d = -2, q = 0, p = -1/3, r = pi/6.
        const double r = std::acos(-q / std::sqrt(-p * p * p)) / 3.0;
        const double o = 2.0 * std::sqrt(-p);
        out->x = o * std::cos(r) - d;
        out->y = -d - o * std::cos(r + PI_3);
        out->z = -d - o * std::cos(r - PI_3);
        return 3;
    }
    // A repeated root: t is 2m once and -m twice, and the sign of m decides which is larger. For
    // x^3 - 3x + 2, q = 1 and m = -1, giving 1, 1, -2. A triple root has m = 0.
    const double m = CubeRoot(-q);
    if (m >= 0.0) {
        out->x = 2.0 * m - d;
        out->y = out->z = -m - d;
    } else {
        out->x = out->y = -m - d;
        out->z = 2.0 * m - d;
    }
    return 3;
}

// cbrt accepts the negative arguments SolveCubic passes, where pow with a fractional exponent
// would give NaN.
double CubeRoot(double a) { return std::cbrt(a); }

// A b of zero, negative zero included, counts as positive; JacobiEigenSymmetric depends on this
// when theta is 0.
double CopySign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

double Hypot(double a, double b)
{
    const double x = std::fabs(a), y = std::fabs(b);
    // Dividing by the larger magnitude keeps the ratio at most 1, so its square cannot overflow: 3
    // and 4 give 4 * sqrt(1 + 0.5625) = 5. Two zeros skip both divisions.
    if (x > y)
        return x * std::sqrt(1.0 + (y / x) * (y / x));
    if (y != 0.0)
        return y * std::sqrt(1.0 + (x / y) * (x / y));
    return 0.0;
}

// Both triangles of a must be filled, as the rotations read and write full rows and columns. The
// eigenvalues come out unsorted, and reaching the sweep limit is not reported.
void JacobiEigenSymmetric(double* a, int32_t n, double* vectors)
{
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            vectors[i * n + j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            diag += a[i * n + i] * a[i * n + i];
            for (int32_t j = i + 1; j < n; ++j)
                off += a[i * n + j] * a[i * n + j];
        }
        // Compares sums of squares, so the off-diagonal part must shrink to about 1e-15 of the
        // diagonal in magnitude. A zero matrix returns at once.
        if (!(off > 1e-30 * diag))
            return;
        for (int32_t p = 0; p < n; ++p)
            for (int32_t q = p + 1; q < n; ++q) {
                // An entry that is already zero needs no rotation and would divide by zero in
                // theta.
                const double apq = a[p * n + q];
                if (apq == 0.0)
                    continue;
                // The rotation that zeroes a[p][q]: t = tan of its angle, the smaller root.
                const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
                // The smaller root keeps the angle within 45 degrees. For rows 2 1 and 1 2, theta
                // is 0 and t is 1, leaving 1 and 3 on the diagonal.
                const double t = CopySign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int32_t k = 0; k < n; ++k) {
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                // The row pass must use the columns just rotated; together the two passes form J^T
                // A J, which keeps a symmetric and its eigenvalues unchanged.
                for (int32_t k = 0; k < n; ++k) {
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
                // Applying the same column rotation to vectors accumulates the product of all
                // rotations, whose columns end as the eigenvectors.
                for (int32_t k = 0; k < n; ++k) {
                    const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
                    vectors[k * n + p] = c * vkp - s * vkq;
                    vectors[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
}
