/*
 * Collects the data of one element's integration points and turns them into 3 by 3 stiffness
 * blocks in a single sweep. start() fixes the function count and resets the point count, each
 * addPoint() fills one column of both arrays, and addStiffness() reads the filled columns and adds
 * to the caller's blocks. The calls must come in that order, because addPoint() reads as many
 * gradients as start() was told. addStiffness() changes no member, so it can run again for the
 * same points.
 */
#include "elements/solid_stiffness_kernel.h"

#include "control/base/fatal_error.h"

namespace {

constexpr int32_t COEFFICIENTS = 9;
// D B_i has 15 distinct products of a coefficient and a gradient component.
constexpr int32_t PRODUCTS = 15;

} // namespace

void SolidStiffnessKernel::start(int32_t n_functions)
{
    if (n_functions < 0 || n_functions > MAX_FUNCTIONS)
        InternalError("The solid stiffness kernel takes at most %d functions, not %d", MAX_FUNCTIONS, n_functions);
    // Sized once for the largest element: nothing is allocated per element.
    _gradients.resize(static_cast<size_t>(MAX_FUNCTIONS) * 3 * STRIDE);
    _coefficients.resize(static_cast<size_t>(COEFFICIENTS) * STRIDE);
    _n = n_functions;
    _points = 0;
}

void SolidStiffnessKernel::addPoint(const Vec3d* gradients, const Vec3d& shear, const Vec3d& diagonal,
                                    const Vec3d& coupling)
{
    // At most 45 points fit in rows of STRIDE = 48 entries, so column p cannot spill into the next
    // row.
    if (_points >= MAX_POINTS)
        InternalError("The solid stiffness kernel takes at most %d points", MAX_POINTS);
    const int32_t p = _points++;
    double* c = _coefficients.data();
    // The order here must match the row pointers that addStiffness() takes from _coefficients.
    const double values[COEFFICIENTS] = {shear.x,    shear.y,    shear.z,    diagonal.x, diagonal.y,
                                         diagonal.z, coupling.x, coupling.y, coupling.z};
    for (int32_t v = 0; v < COEFFICIENTS; ++v)
        c[v * STRIDE + p] = values[v];
    double* g = _gradients.data();
    for (int32_t i = 0; i < _n; ++i) {
        // Function 2, component y, point 5 lands at (2 * 3 + 1) * 48 + 5 = 341, where
        // gradientRow(2, 1)[5] reads it.
        g[(i * 3 + 0) * STRIDE + p] = gradients[i].x;
        g[(i * 3 + 1) * STRIDE + p] = gradients[i].y;
        g[(i * 3 + 2) * STRIDE + p] = gradients[i].z;
    }
}

void SolidStiffnessKernel::addStiffness(Mat3d* k, bool last_column_only) const
{
    const int32_t n = _n, points = _points;
    const double* c = _coefficients.data();
    const double *gxy = c, *gxz = c + STRIDE, *gyz = c + 2 * STRIDE;
    const double *c11 = c + 3 * STRIDE, *c22 = c + 4 * STRIDE, *c33 = c + 5 * STRIDE;
    const double *c12 = c + 6 * STRIDE, *c13 = c + 7 * STRIDE, *c23 = c + 8 * STRIDE;

    alignas(64) double u[PRODUCTS][STRIDE];
    Mat3d* block = k;
    for (int32_t i = 0; i < n; ++i) {
        const double *ax = gradientRow(i, 0), *ay = gradientRow(i, 1), *az = gradientRow(i, 2);
#pragma omp simd
        // The products depend on i alone, so one row of blocks forms them once and reuses them for
        // every j.
        for (int32_t p = 0; p < points; ++p) {
            u[0][p] = c11[p] * ax[p];
            u[1][p] = gxy[p] * ay[p];
            u[2][p] = gxz[p] * az[p];
            u[3][p] = c12[p] * ax[p];
            u[4][p] = c13[p] * ax[p];
            u[5][p] = c12[p] * ay[p];
            u[6][p] = gxy[p] * ax[p];
            u[7][p] = c22[p] * ay[p];
            u[8][p] = gyz[p] * az[p];
            u[9][p] = c23[p] * ay[p];
            u[10][p] = c13[p] * az[p];
            u[11][p] = gxz[p] * ax[p];
            u[12][p] = c23[p] * az[p];
            u[13][p] = gyz[p] * ay[p];
            u[14][p] = c33[p] * az[p];
        }
        const int32_t first = last_column_only ? n - 1 : i;
        // Row i of the packed triangle holds n - i blocks, so the last column has to be addressed
        // directly. For n = 4 and i = 2 the index is 2 * 3 - 1 + 3 = 8, the block after (2, 2) at
        // 7.
        if (last_column_only)
            block = k + (i * (n - 1) - i * (i - 1) / 2 + n - 1);
        for (int32_t j = first; j < n; ++j, ++block) {
            const double *bx = gradientRow(j, 0), *by = gradientRow(j, 1), *bz = gradientRow(j, 2);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0, s8 = 0.0;
#pragma omp simd reduction(+ : s0, s1, s2, s3, s4, s5, s6, s7, s8)
            for (int32_t p = 0; p < points; ++p) {
                s0 += u[0][p] * bx[p] + u[1][p] * by[p] + u[2][p] * bz[p];
                s1 += u[3][p] * by[p] + u[1][p] * bx[p];
                s2 += u[4][p] * bz[p] + u[2][p] * bx[p];
                s3 += u[5][p] * bx[p] + u[6][p] * by[p];
                s4 += u[7][p] * by[p] + u[6][p] * bx[p] + u[8][p] * bz[p];
                s5 += u[9][p] * bz[p] + u[8][p] * by[p];
                s6 += u[10][p] * bx[p] + u[11][p] * bz[p];
                s7 += u[12][p] * by[p] + u[13][p] * bz[p];
                s8 += u[14][p] * bz[p] + u[11][p] * bx[p] + u[13][p] * by[p];
            }
            double* out = block->a;
            // The sums are added to what the block holds, so the caller must have initialised k.
            out[0] += s0;
            out[1] += s1;
            out[2] += s2;
            out[3] += s3;
            out[4] += s4;
            out[5] += s5;
            out[6] += s6;
            out[7] += s7;
            out[8] += s8;
        }
    }
}
