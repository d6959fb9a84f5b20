/*
 * Supplies the size-dependent steps of FactorColumns and SolveColumns. The work diagonal is
 * widened from packed to full row-major form because subGram updates all its entries, and is
 * packed again for the pivot. When factorPivot returns false, the stored diagonal is left
 * unwritten and the factorisation stops.
 */
#include "sparse/coarse/column_cholesky.h"

#include <cmath>

namespace column_cholesky {

bool Scalar::factorPivot(const DiagWork& d, Diag* factor)
{
    // Written as a negation so that NaN is refused along with zero and negative pivots.
    if (!(d > 0.0))
        return false;
    *factor = std::sqrt(d);
    return true;
}

template <>
Block<3>::DiagWork Block<3>::widen(const Diag& d)
{
    return Full{{d.xx, d.xy, d.xz, d.xy, d.yy, d.yz, d.xz, d.yz, d.zz}};
}

template <>
Block<6>::DiagWork Block<6>::widen(const Diag& d)
{
    Full f;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            f.a[6 * r + c] = d.a[SYM6_INDEX[r][c]];
    return f;
}

template <>
bool Block<3>::factorPivot(const DiagWork& d, Diag* factor)
{
    // Reading the upper triangle is enough, as subGram keeps the lower one equal to it.
    const SymMat3d packed{d.a[0], d.a[4], d.a[8], d.a[1], d.a[2], d.a[5]};
    const SymMat3d* l = CholeskySymMat3dTmp(&packed);
    if (!l)
        return false;
    *factor = *l;
    return true;
}

template <>
bool Block<6>::factorPivot(const DiagWork& d, Diag* factor)
{
    SymMat6d packed;
    for (int r = 0; r < 6; ++r)
        for (int c = r; c < 6; ++c)
            packed.a[SYM6_INDEX[r][c]] = d.a[6 * r + c];
    const SymMat6d* l = CholeskySymMat6dTmp(&packed);
    if (!l)
        return false;
    *factor = *l;
    return true;
}

template <int B>
static void SubtractAndClear(typename Block<B>::Off& e, typename Block<B>::OffWork& t)
{
    // t is the shared slot of this row, so a leftover would be subtracted again in a later column.
    for (int i = 0; i < B * B; ++i) {
        e.a[i] -= t.a[i];
        t.a[i] = 0.0;
    }
}

template <>
void Block<3>::finish(Off& e, const Diag& l, OffWork& t)
{
    SubtractAndClear<3>(e, t);
    e = *ForwardSubstSymMat3dMat3dTmp(&l, &e);
}

template <>
void Block<6>::finish(Off& e, const Diag& l, OffWork& t)
{
    SubtractAndClear<6>(e, t);
    e = *ForwardSubstSymMat6dMat6dTmp(&l, &e);
}

template <>
void Block<3>::forward(Vec& x, const Diag& l)
{
    // The right-hand side is copied because the solve writes its result into x.
    const Vec3d b = x;
    ForwardSubstSymMat3d(&x, &l, &b);
}

template <>
void Block<3>::backward(Vec& x, const Diag& l)
{
    const Vec3d y = x;
    BackSubstSymMat3d(&x, &l, &y);
}

template <>
void Block<6>::forward(Vec& x, const Diag& l) { x = *ForwardSubstSymMat6dVec6dTmp(&l, &x); }

template <>
void Block<6>::backward(Vec& x, const Diag& l) { x = *BackSubstSymMat6dVec6dTmp(&l, &x); }

} // namespace column_cholesky
