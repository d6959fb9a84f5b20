/*
 * Converts the nodal values and small blocks between double and float, and moves 3x3 blocks in and
 * out of 6x6 ones. Assign functions overwrite the target, while addAssign functions accumulate
 * into it, so an accumulator needs its starting value set beforehand. Symmetric blocks are copied
 * slot by slot, which relies on the float and double forms having the same packing. SYM6_INDEX
 * gives that packing for 6x6 blocks and must agree with the row order of SymMat6d.
 */
#include "elements/vectors.h"

// Row i starts at its diagonal slot, after the shorter upper rows before it. Row 1 starts at slot
// 6, so (1, 3) is 6 + (3 - 1) = 8, and (3, 1) gives 8 too.
const int32_t SYM6_INDEX[6][6] = {
    {0, 1, 2, 3, 4, 5},      {1, 6, 7, 8, 9, 10},     {2, 7, 11, 12, 13, 14},
    {3, 8, 12, 15, 16, 17},  {4, 9, 13, 16, 18, 19},  {5, 10, 14, 17, 19, 20}};

void Vec3f::addAssignVec3d(const Vec3d* b)
{
    x += static_cast<float>(b->x);
    y += static_cast<float>(b->y);
    z += static_cast<float>(b->z);
}

void Vec6d::assign(const Vec6f* b)
{
    // Widening float to double is exact, so assigning the result back with assignVec6d restores
    // the same floats.
    tx = b->tx;
    ty = b->ty;
    tz = b->tz;
    rx = b->rx;
    ry = b->ry;
    rz = b->rz;
}

void Vec6d::setHalves(const Vec3d* translation, const Vec3d* rotation)
{
    tx = translation->x;
    ty = translation->y;
    tz = translation->z;
    rx = rotation->x;
    ry = rotation->y;
    rz = rotation->z;
}

void Vec6f::setHalves(const Vec3d* translation, const Vec3d* rotation)
{
    tx = static_cast<float>(translation->x);
    ty = static_cast<float>(translation->y);
    tz = static_cast<float>(translation->z);
    rx = static_cast<float>(rotation->x);
    ry = static_cast<float>(rotation->y);
    rz = static_cast<float>(rotation->z);
}

void Vec6f::assignVec6d(const Vec6d* b)
{
    tx = static_cast<float>(b->tx);
    ty = static_cast<float>(b->ty);
    tz = static_cast<float>(b->tz);
    rx = static_cast<float>(b->rx);
    ry = static_cast<float>(b->ry);
    rz = static_cast<float>(b->rz);
}

void Vec6f::addAssignVec6d(const Vec6d* b)
{
    tx += static_cast<float>(b->tx);
    ty += static_cast<float>(b->ty);
    tz += static_cast<float>(b->tz);
    rx += static_cast<float>(b->rx);
    ry += static_cast<float>(b->ry);
    rz += static_cast<float>(b->rz);
}

void Mat3d::transpose()
{
    // j starts above the diagonal so that each pair is swapped once; starting at 0 would swap each
    // pair twice and leave the matrix unchanged.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const double t = a[3 * i + j];
            a[3 * i + j] = a[3 * j + i];
            a[3 * j + i] = t;
        }
}

void Mat3f::addAssign(const Mat3d* b)
{
    for (int i = 0; i < 9; ++i)
        a[i] += static_cast<float>(b->a[i]);
}

void Mat3f::assignMat3d(const Mat3d* b)
{
    for (int i = 0; i < 9; ++i)
        a[i] = static_cast<float>(b->a[i]);
}

void SymMat3f::addAssign(const SymMat3d* b)
{
    xx += static_cast<float>(b->xx);
    yy += static_cast<float>(b->yy);
    zz += static_cast<float>(b->zz);
    xy += static_cast<float>(b->xy);
    xz += static_cast<float>(b->xz);
    yz += static_cast<float>(b->yz);
}

void SymMat3f::assign(const SymMat3d* b)
{
    xx = static_cast<float>(b->xx);
    yy = static_cast<float>(b->yy);
    zz = static_cast<float>(b->zz);
    xy = static_cast<float>(b->xy);
    xz = static_cast<float>(b->xz);
    yz = static_cast<float>(b->yz);
}

void SymMat3f::assignMat3d(const Mat3d* b)
{
    // Entries 3, 6 and 7, the lower triangle, are not read, so b must be symmetric for the result
    // to represent it fully.
    xx = static_cast<float>(b->a[0]);
    yy = static_cast<float>(b->a[4]);
    zz = static_cast<float>(b->a[8]);
    xy = static_cast<float>(b->a[1]);
    xz = static_cast<float>(b->a[2]);
    yz = static_cast<float>(b->a[5]);
}

void Mat6d::setBlocks(const Mat3d* b00, const Mat3d* b01, const Mat3d* b10, const Mat3d* b11)
{
    const Mat3d* blocks[2][2] = {{b00, b01}, {b10, b11}};
    // The quotients by 3 choose the block and the remainders the entry in it: (4, 2) takes entry 3
    // * 1 + 2 = 5 of b10 and lands in a[26].
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            a[6 * i + j] = blocks[i / 3][j / 3]->a[3 * (i % 3) + j % 3];
}

namespace {

// row0 and col0 are the block's top left corner in the 6x6 matrix. For getBlock01, entry (1, 2) is
// read from a[6 * 1 + 3 + 2] = a[11].
void GetBlock(const double* a, int row0, int col0, Mat3d* out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out->a[3 * i + j] = a[6 * (row0 + i) + col0 + j];
}

} // namespace

void Mat6d::getBlock01(Mat3d* out) const { GetBlock(a, 0, 3, out); }
void Mat6d::getBlock10(Mat3d* out) const { GetBlock(a, 3, 0, out); }
void Mat6d::getBlock11(Mat3d* out) const { GetBlock(a, 3, 3, out); }

void Mat6f::assignMat6d(const Mat6d* b)
{
    for (int i = 0; i < 36; ++i)
        a[i] = static_cast<float>(b->a[i]);
}

void SymMat6f::assignSymMat6d(const SymMat6d* b)
{
    // 21 is 6 + 5 + 4 + 3 + 2 + 1, the packed upper triangle.
    for (int i = 0; i < 21; ++i)
        a[i] = static_cast<float>(b->a[i]);
}
