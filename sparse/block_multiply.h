#pragma once

#include "elements/vectors.h"

// acc += B x and acc += transpose(B) x for a row-major 3x3 block of float or double,
// summed in double; the vertex and level products share them so they round alike.
template <class Block>
inline void AddMul(Vec3d& acc, const Block& b, const Vec3d& x)
{
    acc.x += b.a[0] * x.x + b.a[1] * x.y + b.a[2] * x.z;
    acc.y += b.a[3] * x.x + b.a[4] * x.y + b.a[5] * x.z;
    acc.z += b.a[6] * x.x + b.a[7] * x.y + b.a[8] * x.z;
}

template <class Block>
inline void AddMulT(Vec3d& acc, const Block& b, const Vec3d& x)
{
    acc.x += b.a[0] * x.x + b.a[3] * x.y + b.a[6] * x.z;
    acc.y += b.a[1] * x.x + b.a[4] * x.y + b.a[7] * x.z;
    acc.z += b.a[2] * x.x + b.a[5] * x.y + b.a[8] * x.z;
}
