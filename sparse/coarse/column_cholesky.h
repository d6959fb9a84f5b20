#pragma once

// The left-looking sparse Cholesky of George and Liu over compressed column storage, for
// scalar entries and for 3x3 and 6x6 double blocks. For column k the off-diagonal entries
// are off[xlnz[k] .. xlnz[k+1] - 1]; entry e lies in row nzsub[xnzsub[k] + e - xlnz[k]].
// A block entry is U(k, row), the block of the upper factor (A = U^T U); diag[k] holds A_kk
// before and its lower Cholesky factor L_kk = U_kk^T after.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elements/dense_solve.h"
#include "elements/vectors.h"

namespace column_cholesky {

// Scalar entries: L(row, k) by column, the square root of the pivot on the diagonal.
struct Scalar {
    using Diag = double;
    using Off = double;
    using DiagWork = double;
    using OffWork = double;
    using Vec = double;

    static DiagWork widen(const Diag& d) { return d; }
    static void subGram(DiagWork& d, const Off& l) { d -= l * l; }
    static void addTMul(OffWork& t, const Off& l, const Off& b) { t += l * b; }
    static bool factorPivot(const DiagWork& d, Diag* factor);
    static void finish(Off& e, const Diag& l, OffWork& t) { e = (e - t) / l; t = 0.0; }
    static void forward(Vec& x, const Diag& l) { x /= l; }
    static void backward(Vec& x, const Diag& l) { x /= l; }
    static void subTMul(Vec& y, const Off& u, const Vec& x) { y -= u * x; }
    static void subMul(Vec& y, const Off& u, const Vec& x) { y -= u * x; }
};

// Double blocks of B x B values; the diagonal work block is full.
template <int B>
struct BlockTraits;

template <>
struct BlockTraits<3> {
    using Diag = SymMat3d;
    using Off = Mat3d;
    using Vec = Vec3d;
};

template <>
struct BlockTraits<6> {
    using Diag = SymMat6d;
    using Off = Mat6d;
    using Vec = Vec6d;
};

template <int B>
struct Block {
    using Diag = typename BlockTraits<B>::Diag;
    using Off = typename BlockTraits<B>::Off;
    using Vec = typename BlockTraits<B>::Vec;
    struct Full {
        double a[B * B];
    };
    using DiagWork = Full;
    using OffWork = Off;

    static DiagWork widen(const Diag& d);
    static bool factorPivot(const DiagWork& d, Diag* factor);
    static void finish(Off& e, const Diag& l, OffWork& t);
    static void forward(Vec& x, const Diag& l);
    static void backward(Vec& x, const Diag& l);

    // d -= l^T l
    static void subGram(DiagWork& d, const Off& l)
    {
        for (int k = 0; k < B; ++k)
            for (int r = 0; r < B; ++r) {
                const double lkr = l.a[B * k + r];
                for (int c = 0; c < B; ++c)
                    d.a[B * r + c] -= lkr * l.a[B * k + c];
            }
    }
    // t += l^T b
    static void addTMul(OffWork& t, const Off& l, const Off& b)
    {
        for (int k = 0; k < B; ++k)
            for (int r = 0; r < B; ++r) {
                const double lkr = l.a[B * k + r];
                for (int c = 0; c < B; ++c)
                    t.a[B * r + c] += lkr * b.a[B * k + c];
            }
    }
    // y -= u^T x
    static void subTMul(Vec& y, const Off& u, const Vec& x)
    {
        double xv[B], yv[B];
        load(x, xv);
        load(y, yv);
        for (int k = 0; k < B; ++k)
            for (int r = 0; r < B; ++r)
                yv[r] -= u.a[B * k + r] * xv[k];
        store(yv, y);
    }
    // y -= u x
    static void subMul(Vec& y, const Off& u, const Vec& x)
    {
        double xv[B], yv[B];
        load(x, xv);
        load(y, yv);
        for (int r = 0; r < B; ++r)
            for (int c = 0; c < B; ++c)
                yv[r] -= u.a[B * r + c] * xv[c];
        store(yv, y);
    }
    static void load(const Vec& v, double* out);
    static void store(const double* in, Vec& v);
};

// The block operations that differ by size, defined for B = 3 and B = 6.
#define COLUMN_CHOLESKY_BLOCK_OPS(B)                                                              \
    template <>                                                                                   \
    Block<B>::DiagWork Block<B>::widen(const Diag& d);                                            \
    template <>                                                                                   \
    bool Block<B>::factorPivot(const DiagWork& d, Diag* factor);                                  \
    template <>                                                                                   \
    void Block<B>::finish(Off& e, const Diag& l, OffWork& t);                                     \
    template <>                                                                                   \
    void Block<B>::forward(Vec& x, const Diag& l);                                                \
    template <>                                                                                   \
    void Block<B>::backward(Vec& x, const Diag& l);
COLUMN_CHOLESKY_BLOCK_OPS(3)
COLUMN_CHOLESKY_BLOCK_OPS(6)
#undef COLUMN_CHOLESKY_BLOCK_OPS

// Inline: the solves call them for every block of the factor.
template <>
inline void Block<3>::load(const Vec& v, double* out)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

template <>
inline void Block<3>::store(const double* in, Vec& v)
{
    v = Vec3d{in[0], in[1], in[2]};
}

template <>
inline void Block<6>::load(const Vec& v, double* out)
{
    out[0] = v.tx;
    out[1] = v.ty;
    out[2] = v.tz;
    out[3] = v.rx;
    out[4] = v.ry;
    out[5] = v.rz;
}

template <>
inline void Block<6>::store(const double* in, Vec& v)
{
    v = Vec6d{in[0], in[1], in[2], in[3], in[4], in[5]};
}

// Factorises columns 0 .. n - 1 in order and stops at the first pivot that is not
// positive; returns n minus the columns factored (0 on success). The factor is then partly
// overwritten and must not be used.
template <class T>
int32_t FactorColumns(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                      typename T::Diag* diag, typename T::Off* off)
{
    if (n <= 0)
        return 0;
    std::vector<int32_t> link(static_cast<size_t>(n), -1), first(static_cast<size_t>(n), 0);
    std::vector<typename T::OffWork> temp(static_cast<size_t>(n), typename T::OffWork{});
    auto rowOf = [&](int32_t k, int32_t e) { return nzsub[xnzsub[k] + (e - xlnz[k])]; };
    for (int32_t j = 0; j < n; ++j) {
        typename T::DiagWork d = T::widen(diag[j]);
        for (int32_t k = link[j]; k >= 0;) {
            const int32_t next = link[k];
            const int32_t e = first[k];
            const typename T::Off& l = off[e];
            T::subGram(d, l);
            if (e + 1 < xlnz[k + 1]) {
                first[k] = e + 1;
                const int32_t s = rowOf(k, e + 1);
                link[k] = link[s];
                link[s] = k;
                for (int32_t f = e + 1; f < xlnz[k + 1]; ++f)
                    T::addTMul(temp[rowOf(k, f)], l, off[f]);
            }
            k = next;
        }
        if (!T::factorPivot(d, &diag[j]))
            return n - j;
        if (xlnz[j] < xlnz[j + 1]) {
            first[j] = xlnz[j];
            const int32_t s = rowOf(j, xlnz[j]);
            link[j] = link[s];
            link[s] = j;
            for (int32_t e = xlnz[j]; e < xlnz[j + 1]; ++e)
                T::finish(off[e], diag[j], temp[rowOf(j, e)]);
        }
    }
    return 0;
}

// x = A^-1 x with a factor from FactorColumns: forward, then backward substitution.
template <class T>
void SolveColumns(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                  const typename T::Diag* diag, const typename T::Off* off, typename T::Vec* x)
{
    for (int32_t j = 0; j < n; ++j) {
        T::forward(x[j], diag[j]);
        for (int32_t e = xlnz[j]; e < xlnz[j + 1]; ++e)
            T::subTMul(x[nzsub[xnzsub[j] + (e - xlnz[j])]], off[e], x[j]);
    }
    for (int32_t j = n - 1; j >= 0; --j) {
        for (int32_t e = xlnz[j + 1] - 1; e >= xlnz[j]; --e)
            T::subMul(x[j], off[e], x[nzsub[xnzsub[j] + (e - xlnz[j])]]);
        T::backward(x[j], diag[j]);
    }
}

} // namespace column_cholesky
