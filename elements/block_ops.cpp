/*
 * Dense arithmetic on 3x3 and 6x6 blocks, full or packed symmetric, in double precision. Matrix
 * products go through one kernel, Multiply; packed or single-precision operands are first expanded
 * into full local arrays, and symmetric results are packed again from the upper triangle.
 * Functions ending in Tmp return a pointer to a thread_local result of their own, which the next
 * call of the same function on that thread overwrites. Copy such a result before calling the
 * function again if both values are needed.
 */
#include "elements/block_ops.h"

#include <algorithm>

namespace {

// r = op(a) op(b) for n x n row-major arrays; r may alias a or b.
template <int N>
void Multiply(double* r, const double* a, bool transpose_a, const double* b, bool transpose_b)
{
    // The product is built here and copied out last; writing straight into r would destroy entries
    // of an aliased operand that later sums still read.
    double t[N * N];
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double s = 0.0;
            // A transposed operand is read with its indices swapped instead of being copied: for N
            // = 3, i = 1, k = 2 the factor from a is a[7] rather than a[5].
            for (int k = 0; k < N; ++k)
                s += (transpose_a ? a[N * k + i] : a[N * i + k]) *
                     (transpose_b ? b[N * j + k] : b[N * k + j]);
            t[N * i + j] = s;
        }
    std::copy(t, t + N * N, r);
}

// Mirrors the three off-diagonal members into both triangles, row-major; the template serves float
// and double sources alike.
template <class T>
void Expand3(const T* s, double* full)
{
    full[0] = s->xx;
    full[1] = s->xy;
    full[2] = s->xz;
    full[3] = s->xy;
    full[4] = s->yy;
    full[5] = s->yz;
    full[6] = s->xz;
    full[7] = s->yz;
    full[8] = s->zz;
}

void Widen3(const Mat3f* a, double* full)
{
    for (int i = 0; i < 9; ++i)
        full[i] = a->a[i];
}

// Reads all 36 positions through the table, so SYM6_INDEX must give (i, j) and (j, i) the same
// slot.
void Expand6(const SymMat6d* s, double* full)
{
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            full[6 * i + j] = s->a[SYM6_INDEX[i][j]];
}

// Only entries with j >= i are read, 6 + 5 + 4 + 3 + 2 + 1 = 21 of them. The lower triangle is
// dropped, not averaged, so the input has to be symmetric up to rounding.
void Pack6(const double* full, SymMat6d* r)
{
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j)
            r->a[SYM6_INDEX[i][j]] = full[6 * i + j];
}

} // namespace

Mat3d* ZeroMat3d(Mat3d* a)
{
    std::fill(a->a, a->a + 9, 0.0);
    return a;
}

Mat6d* ZeroMat6d(Mat6d* a)
{
    std::fill(a->a, a->a + 36, 0.0);
    return a;
}

Mat3d* SubMat3d(Mat3d* r, const Mat3d* a, const Mat3d* b)
{
    for (int i = 0; i < 9; ++i)
        r->a[i] = a->a[i] - b->a[i];
    return r;
}

Mat3d* SubMat3fMat3d(Mat3d* r, const Mat3f* a, const Mat3d* b)
{
    for (int i = 0; i < 9; ++i)
        r->a[i] = static_cast<double>(a->a[i]) - b->a[i];
    return r;
}

// The difference is taken entry by entry, so an operand may be the previous result of this same
// function.
Mat3d* SubMat3dTmp(const Mat3d* a, const Mat3d* b)
{
    thread_local Mat3d r;
    return SubMat3d(&r, a, b);
}

Mat6d* SubMat6dTmp(const Mat6d* a, const Mat6d* b)
{
    thread_local Mat6d r;
    for (int i = 0; i < 36; ++i)
        r.a[i] = a->a[i] - b->a[i];
    return &r;
}

Mat6d* AddAssignMat6d(Mat6d* a, const Mat6d* b)
{
    for (int i = 0; i < 36; ++i)
        a->a[i] += b->a[i];
    return a;
}

SymMat3d* AddAssignSymMat3d(SymMat3d* a, const SymMat3d* b)
{
    // Walks the members as one run from xx, which relies on SymMat3d being six consecutive doubles
    // starting there.
    double* x = &a->xx;
    const double* y = &b->xx;
    for (int i = 0; i < 6; ++i)
        x[i] += y[i];
    return a;
}

// Both operands share the packed layout, so slots are added directly without the index table.
SymMat6d* AddAssignSymMat6d(SymMat6d* a, const SymMat6d* b)
{
    for (int i = 0; i < 21; ++i)
        a->a[i] += b->a[i];
    return a;
}

SymMat6d* SubAssignSymMat6d(SymMat6d* a, const SymMat6d* b)
{
    for (int i = 0; i < 21; ++i)
        a->a[i] -= b->a[i];
    return a;
}

SymMat6d* ScaleSymMat6dTmp(const SymMat6d* a, double s)
{
    thread_local SymMat6d r;
    for (int i = 0; i < 21; ++i)
        r.a[i] = a->a[i] * s;
    return &r;
}

SymMat6d* ScaledIdentitySymMat6d(SymMat6d* r, double s)
{
    // Clears the off-diagonal slots too, since r may hold old values; the table then locates the
    // six diagonal ones.
    std::fill(r->a, r->a + 21, 0.0);
    for (int i = 0; i < 6; ++i)
        r->a[SYM6_INDEX[i][i]] = s;
    return r;
}

double TraceSymMat3d(const SymMat3d* a) { return a->xx + a->yy + a->zz; }

Mat3d* MulMat3d(Mat3d* r, const Mat3d* a, const Mat3d* b)
{
    Multiply<3>(r->a, a->a, false, b->a, false);
    return r;
}

Mat3d* MulMat3dOut(const Mat3d* a, const Mat3d* b, Mat3d* r) { return MulMat3d(r, a, b); }

Mat3d* MulMat3dTmp(const Mat3d* a, const Mat3d* b)
{
    thread_local Mat3d r;
    return MulMat3d(&r, a, b);
}

Mat3d* MulMat3dMat3f(Mat3d* r, const Mat3d* a, const Mat3f* b)
{
    double full[9];
    Widen3(b, full);
    Multiply<3>(r->a, a->a, false, full, false);
    return r;
}

Mat3d* MulMat3dSymMat3d(Mat3d* r, const Mat3d* a, const SymMat3d* b)
{
    double full[9];
    Expand3(b, full);
    Multiply<3>(r->a, a->a, false, full, false);
    return r;
}

Mat3d* MulMat3dSymMat3f(Mat3d* r, const Mat3d* a, const SymMat3f* b)
{
    double full[9];
    Expand3(b, full);
    Multiply<3>(r->a, a->a, false, full, false);
    return r;
}

Mat3d* MulSymMat3dMat3d(Mat3d* r, const SymMat3d* a, const Mat3d* b)
{
    double full[9];
    Expand3(a, full);
    Multiply<3>(r->a, full, false, b->a, false);
    return r;
}

Mat3d* MulSymMat3dMat3dOut(const SymMat3d* a, const Mat3d* b, Mat3d* r)
{
    return MulSymMat3dMat3d(r, a, b);
}

Mat3d* MulSymMat3fMat3d(Mat3d* r, const SymMat3f* a, const Mat3d* b)
{
    double full[9];
    Expand3(a, full);
    Multiply<3>(r->a, full, false, b->a, false);
    return r;
}

// The product of two symmetric matrices is in general not symmetric, hence the full result.
Mat3d* MulSymMat3d(Mat3d* r, const SymMat3d* a, const SymMat3d* b)
{
    double fa[9], fb[9];
    Expand3(a, fa);
    Expand3(b, fb);
    Multiply<3>(r->a, fa, false, fb, false);
    return r;
}

Mat3d* MulMat3dMat3dT(Mat3d* r, const Mat3d* a, const Mat3d* b)
{
    Multiply<3>(r->a, a->a, false, b->a, true);
    return r;
}

Mat3d* MulMat3dMat3fT(Mat3d* r, const Mat3d* a, const Mat3f* b)
{
    double full[9];
    Widen3(b, full);
    Multiply<3>(r->a, a->a, false, full, true);
    return r;
}

Mat3d* MulMat3dTMat3dOut(const Mat3d* a, const Mat3d* b, Mat3d* r)
{
    Multiply<3>(r->a, a->a, true, b->a, false);
    return r;
}

Vec3d* MulMat3dVec3d(Vec3d* r, const Mat3d* a, const Vec3d* v)
{
    // The whole vector is formed before the assignment, so r may be v.
    const double* m = a->a;
    *r = Vec3d{m[0] * v->x + m[1] * v->y + m[2] * v->z, m[3] * v->x + m[4] * v->y + m[5] * v->z,
               m[6] * v->x + m[7] * v->y + m[8] * v->z};
    return r;
}

Vec3d* MulMat3dTVec3dTmp(const Mat3d* a, const Vec3d* v)
{
    thread_local Vec3d r;
    const double* m = a->a;
    // Runs down the columns of a (0, 3, 6 and so on), which applies the transpose without forming
    // it.
    r = Vec3d{m[0] * v->x + m[3] * v->y + m[6] * v->z, m[1] * v->x + m[4] * v->y + m[7] * v->z,
              m[2] * v->x + m[5] * v->y + m[8] * v->z};
    return &r;
}

// The product is symmetric by construction, so packing its upper triangle loses nothing.
SymMat3d* GramMat3d(SymMat3d* r, const Mat3d* a)
{
    Mat3d full;
    Multiply<3>(full.a, a->a, true, a->a, false);
    return PackSymMat3d(r, &full);
}

SymMat3d* TransformSymMat3d(SymMat3d* r, const Mat3d* a, const SymMat3d* s)
{
    double fs[9];
    Expand3(s, fs);
    Mat3d full;
    Multiply<3>(full.a, a->a, true, fs, false);
    // Second half of the product, in place on the first half; this works because Multiply writes
    // its result last.
    Multiply<3>(full.a, full.a, false, a->a, false);
    return PackSymMat3d(r, &full);
}

// With r having rows (0,1,0), (-1,0,0), (0,0,1) and s holding only xx = 5, the result holds only
// yy = 5: the first local axis is global y.
const SymMat3d* RotateSymMat3d(const SymMat3d* s, const Mat3d* r)
{
    thread_local SymMat3d out;
    return TransformSymMat3d(&out, r, s);
}

Mat3d* TransposeMat3dTmp(const Mat3d* a)
{
    thread_local Mat3d r;
    r = *a;
    r.transpose();
    return &r;
}

// Takes entries 0, 4, 8 for the diagonal and 1, 2, 5 above it; entries 3, 6 and 7 are ignored, so
// an unsymmetric block loses its lower part.
SymMat3d* PackSymMat3d(SymMat3d* r, const Mat3d* a)
{
    const double* m = a->a;
    *r = SymMat3d{m[0], m[4], m[8], m[1], m[2], m[5]};
    return r;
}

SymMat3d* PackSymMat3dOut(const Mat3d* a, SymMat3d* r) { return PackSymMat3d(r, a); }

Mat3d* MaskRowsMat3d(Mat3d* r, const Mat3d* a, uint32_t mask)
{
    // Mask 5 (binary 101) keeps rows 0 and 2 and zeroes row 1; bits above the third have no
    // effect.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r->a[3 * i + j] = (mask >> i) & 1u ? a->a[3 * i + j] : 0.0;
    return r;
}

Mat6d* TransposeMat6dTmp(const Mat6d* a)
{
    thread_local Mat6d r;
    // Built apart from r because a may be the result of the previous call, whose entries would be
    // overwritten while still needed.
    Mat6d t;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            t.a[6 * j + i] = a->a[6 * i + j];
    r = t;
    return &r;
}

SymMat6d* PackSymMat6d(SymMat6d* r, const Mat6d* a)
{
    Pack6(a->a, r);
    return r;
}

SymMat6d* PackSymMat6dTmp(const Mat6d* a)
{
    thread_local SymMat6d r;
    return PackSymMat6d(&r, a);
}

Mat6d* ExpandSymMat6dTmp(const SymMat6d* a)
{
    thread_local Mat6d r;
    Expand6(a, r.a);
    return &r;
}

// An earlier result of this function may be passed back in as an operand, since r is written only
// after the product is complete.
Mat6d* MulMat6dTMat6dTmp(const Mat6d* a, const Mat6d* b)
{
    thread_local Mat6d r;
    Multiply<6>(r.a, a->a, true, b->a, false);
    return &r;
}

Mat6d* MulMat6dSymMat6dTmp(const Mat6d* a, const SymMat6d* b)
{
    thread_local Mat6d r;
    double full[36];
    Expand6(b, full);
    Multiply<6>(r.a, a->a, false, full, false);
    return &r;
}

Mat6d* MulSymMat6dMat6dTmp(const SymMat6d* a, const Mat6d* b)
{
    thread_local Mat6d r;
    double full[36];
    Expand6(a, full);
    Multiply<6>(r.a, full, false, b->a, false);
    return &r;
}

SymMat6d* GramMat6dTmp(const Mat6d* m)
{
    thread_local SymMat6d r;
    double full[36];
    Multiply<6>(full, m->a, true, m->a, false);
    Pack6(full, &r);
    return &r;
}

namespace {

// Returns by value, so the callers below can assign to their static result even when v points at
// it.
Vec6d MulMat6Vec6(const Mat6d* a, const Vec6d* v, bool transpose)
{
    const double in[6] = {v->tx, v->ty, v->tz, v->rx, v->ry, v->rz};
    double out[6];
    for (int i = 0; i < 6; ++i) {
        double s = 0.0;
        for (int k = 0; k < 6; ++k)
            s += (transpose ? a->a[6 * k + i] : a->a[6 * i + k]) * in[k];
        out[i] = s;
    }
    return Vec6d{out[0], out[1], out[2], out[3], out[4], out[5]};
}

} // namespace

Vec6d* MulMat6dVec6dTmp(const Mat6d* a, const Vec6d* v)
{
    thread_local Vec6d r;
    r = MulMat6Vec6(a, v, false);
    return &r;
}

// Keeps its own result, apart from that of MulMat6dVec6dTmp, so one product of each kind can be
// held at the same time.
Vec6d* MulMat6dTVec6dTmp(const Mat6d* a, const Vec6d* v)
{
    thread_local Vec6d r;
    r = MulMat6Vec6(a, v, true);
    return &r;
}
