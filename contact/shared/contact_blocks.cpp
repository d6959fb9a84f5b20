/*
 * Small arithmetic on nodal values and on 3 by 3 and 6 by 6 blocks stored row by row. Several
 * operations are overloaded for 3- and 6-component values, so the same calling code can work on
 * either. SpringMatrix builds a spring's stiffness block from a normal and a tangential value.
 */
#include "contact/contact_blocks.h"

#include <cmath>

Mat6d* ScaleMat6d(Mat6d* a, double s)
{
    for (double& v : a->a)
        v *= s;
    return a;
}

Mat6d* DivideMat6d(Mat6d* a, double s)
{
    for (double& v : a->a)
        v /= s;
    return a;
}

Mat6d* ScaledIdentityMat6d(Mat6d* r, double s)
{
    // The diagonal of a 6 by 6 block stored by rows lies at 0, 7, 14 and so on to 35.
    for (int i = 0; i < 36; ++i)
        r->a[i] = i % 7 == 0 ? s : 0.0;
    return r;
}

Vec6d* MulBlockDiagMat3dVec6d(Vec6d* r, const Mat3d* k, const Vec6d* v)
{
    const double* m = k->a;
    // The copy lets r and v be the same vector; without it tx would be overwritten before ty needs
    // it.
    const Vec6d x = *v;
    r->tx = m[0] * x.tx + m[1] * x.ty + m[2] * x.tz;
    r->ty = m[3] * x.tx + m[4] * x.ty + m[5] * x.tz;
    r->tz = m[6] * x.tx + m[7] * x.ty + m[8] * x.tz;
    r->rx = m[0] * x.rx + m[1] * x.ry + m[2] * x.rz;
    r->ry = m[3] * x.rx + m[4] * x.ry + m[5] * x.rz;
    r->rz = m[6] * x.rx + m[7] * x.ry + m[8] * x.rz;
    return r;
}

double DotVec3fVec3d(const Vec3f* a, const Vec3d* b)
{
    return static_cast<double>(a->x) * b->x + static_cast<double>(a->y) * b->y +
           static_cast<double>(a->z) * b->z;
}

Vec3d RoundVec3dToFloat(const Vec3d* a)
{
    // Each component goes to float and back to double, which drops the digits a float cannot hold.
    return Vec3d{static_cast<float>(a->x), static_cast<float>(a->y), static_cast<float>(a->z)};
}

double DotTranslation(const Vec3d* n, const Vec3d* u) { return n->x * u->x + n->y * u->y + n->z * u->z; }

double DotTranslation(const Vec3d* n, const Vec6d* u) { return n->x * u->tx + n->y * u->ty + n->z * u->tz; }

void AxpyNodal(Vec3d* y, double s, const Vec3d* x)
{
    y->x += s * x->x;
    y->y += s * x->y;
    y->z += s * x->z;
}

void AxpyNodal(Vec6d* y, double s, const Vec6d* x)
{
    y->tx += s * x->tx;
    y->ty += s * x->ty;
    y->tz += s * x->tz;
    y->rx += s * x->rx;
    y->ry += s * x->ry;
    y->rz += s * x->rz;
}

void AxpyTranslation(Vec3d* y, double s, const Vec3d* t) { AxpyNodal(y, s, t); }

void AxpyTranslation(Vec6d* y, double s, const Vec3d* t)
{
    y->tx += s * t->x;
    y->ty += s * t->y;
    y->tz += s * t->z;
}

Vec3d* MulBlockDiag(Vec3d* r, const Mat3d* k, const Vec3d* v)
{
    const double* m = k->a;
    const Vec3d x = *v;
    r->x = m[0] * x.x + m[1] * x.y + m[2] * x.z;
    r->y = m[3] * x.x + m[4] * x.y + m[5] * x.z;
    r->z = m[6] * x.x + m[7] * x.y + m[8] * x.z;
    return r;
}

Vec6d* MulBlockDiag(Vec6d* r, const Mat3d* k, const Vec6d* v) { return MulBlockDiagMat3dVec6d(r, k, v); }

// Computes kt I + (kn - kt) n n^T, for n of unit length. With kn = 10, kt = 2 and n = (0, 0.6,
// 0.8) the yy, yz and zz entries are 4.88, 3.84 and 7.12, and the product with n is 10 n.
Mat3d SpringMatrix(double kn, double kt, const Vec3d& n)
{
    const bool zero_direction = n.x == 0.0 && n.y == 0.0 && n.z == 0.0;
    // A NaN kt would spread through every entry of the general formula; the diagonal form keeps kn
    // intact on z.
    if (std::isnan(kt) || kt == kn || zero_direction)
        return Mat3d{{kt, 0.0, 0.0, 0.0, kt, 0.0, 0.0, 0.0, kn}};
    // Q^T diag(kt, kt, kn) Q for any frame Q whose third row is n: the tangential part is the
    // same whatever tangents span the plane.
    const double d = kn - kt;
    return Mat3d{{kt + d * n.x * n.x, d * n.x * n.y, d * n.x * n.z,
                  d * n.y * n.x, kt + d * n.y * n.y, d * n.y * n.z,
                  d * n.z * n.x, d * n.z * n.y, kt + d * n.z * n.z}};
}
