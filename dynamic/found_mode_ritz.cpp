#include "dynamic/found_mode_ritz.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "dynamic/eigen_vectors.h"
#include "elements/dense_solve.h"

namespace {

// A pivot below this share of its diagonal entry: the span's vectors are dependent.
constexpr double DEPENDENT_PIVOT = 1e-10;

// The lower Cholesky factor of the symmetric dim x dim matrix a (row-major) in place; false
// when a pivot is not positive, or rounding of its diagonal entry.
bool CholeskyInPlace(std::vector<double>& a, int32_t dim)
{
    for (int32_t j = 0; j < dim; ++j) {
        double d = a[j * dim + j];
        const double diagonal = d;
        for (int32_t k = 0; k < j; ++k)
            d -= a[j * dim + k] * a[j * dim + k];
        if (!(d > DEPENDENT_PIVOT * diagonal))
            return false;
        const double l = std::sqrt(d);
        a[j * dim + j] = l;
        for (int32_t i = j + 1; i < dim; ++i) {
            double s = a[i * dim + j];
            for (int32_t k = 0; k < j; ++k)
                s -= a[i * dim + k] * a[j * dim + k];
            a[i * dim + j] = s / l;
        }
        for (int32_t i = 0; i < j; ++i)
            a[i * dim + j] = 0.0;
    }
    return true;
}

// Column c of x (dim x dim, row-major) replaced by L^-1 times it.
void ForwardColumns(const std::vector<double>& l, std::vector<double>& x, int32_t dim)
{
    for (int32_t c = 0; c < dim; ++c)
        for (int32_t i = 0; i < dim; ++i) {
            double s = x[i * dim + c];
            for (int32_t k = 0; k < i; ++k)
                s -= l[i * dim + k] * x[k * dim + c];
            x[i * dim + c] = s / l[i * dim + i];
        }
}

// The same with L^-T.
void BackwardColumns(const std::vector<double>& l, std::vector<double>& x, int32_t dim)
{
    for (int32_t c = 0; c < dim; ++c)
        for (int32_t i = dim - 1; i >= 0; --i) {
            double s = x[i * dim + c];
            for (int32_t k = i + 1; k < dim; ++k)
                s -= l[k * dim + i] * x[k * dim + c];
            x[i * dim + c] = s / l[i * dim + i];
        }
}

// fields[k] = sum over j of w[j][k] fields[j], entry by entry: each entry's new values depend
// on that entry's old ones alone, so the team's blocks change no bit.
template <class V>
void Recombine(const std::vector<V*>& fields, const std::vector<double>& w, int32_t length)
{
    const int32_t dim = static_cast<int32_t>(fields.size());
    constexpr int N = NodalComponents<V>;
    FieldTeam::Run(length, [&](FieldTeam::Member& me) {
        std::vector<double> old(static_cast<size_t>(dim));
        for (int64_t i = me.lo; i < me.hi; ++i)
            for (int c = 0; c < N; ++c) {
                for (int32_t j = 0; j < dim; ++j)
                    old[j] = ComponentsOf(fields[j])[i * N + c];
                for (int32_t k = 0; k < dim; ++k) {
                    double s = 0.0;
                    for (int32_t j = 0; j < dim; ++j)
                        s += w[j * dim + k] * old[j];
                    ComponentsOf(fields[k])[i * N + c] = s;
                }
            }
    });
}

} // namespace

template <class V>
std::vector<double> RefineFoundModes(EigenOperators<V>& ops, found_mode_list_of<V>& list, int32_t kept,
                                     int32_t length)
{
    std::vector<found_mode_of<V>*> modes;
    int32_t position = 0;
    for (found_mode_of<V>* mode = list.head; mode; mode = mode->next, ++position)
        if (position >= kept)
            modes.push_back(mode);
    const int32_t dim = static_cast<int32_t>(modes.size());
    if (dim == 0)
        return {};
    const int32_t n = ops.size();
    const int32_t common = std::min(n, length);
    std::vector<V> x(static_cast<size_t>(n)), kx(static_cast<size_t>(n)), work(static_cast<size_t>(n));
    std::vector<double> a(static_cast<size_t>(dim) * dim), b(static_cast<size_t>(dim) * dim);
    for (int32_t j = 0; j < dim; ++j) {
        std::fill(x.begin(), x.end(), V{});
        std::memcpy(static_cast<void*>(x.data()), modes[j]->x, sizeof(V) * static_cast<size_t>(common));
        ops.stiffness(kx.data(), x.data(), work.data());
        for (int32_t i = 0; i <= j; ++i) {
            a[i * dim + j] = a[j * dim + i] = FieldDot(modes[i]->x, kx.data(), common);
            const double mij = 0.5 * (FieldDot(modes[i]->x, modes[j]->mx, length) +
                                      FieldDot(modes[j]->x, modes[i]->mx, length));
            b[i * dim + j] = b[j * dim + i] = mij;
        }
    }
    // B = L L^T; the Ritz problem L^-1 A L^-T q = theta q, its vectors' coefficients L^-T q.
    if (!CholeskyInPlace(b, dim))
        return {};
    ForwardColumns(b, a, dim);
    // a = (L^-1 A) now; its transpose times L^-T again gives L^-1 A L^-T.
    std::vector<double> t(static_cast<size_t>(dim) * dim);
    for (int32_t i = 0; i < dim; ++i)
        for (int32_t j = 0; j < dim; ++j)
            t[i * dim + j] = a[j * dim + i];
    ForwardColumns(b, t, dim);
    for (int32_t i = 0; i < dim; ++i)
        for (int32_t j = i + 1; j < dim; ++j)
            t[i * dim + j] = t[j * dim + i] = 0.5 * (t[i * dim + j] + t[j * dim + i]);
    std::vector<double> q(static_cast<size_t>(dim) * dim);
    JacobiEigenSymmetric(t.data(), dim, q.data());
    BackwardColumns(b, q, dim);
    std::vector<int32_t> order(static_cast<size_t>(dim));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t i, int32_t j) { return t[i * dim + i] < t[j * dim + j]; });
    std::vector<double> w(static_cast<size_t>(dim) * dim), values(static_cast<size_t>(dim));
    for (int32_t k = 0; k < dim; ++k) {
        values[k] = t[order[k] * dim + order[k]];
        for (int32_t j = 0; j < dim; ++j)
            w[j * dim + k] = q[j * dim + order[k]];
    }
    std::vector<V*> shapes, images;
    for (found_mode_of<V>* mode : modes) {
        shapes.push_back(mode->x);
        images.push_back(mode->mx);
    }
    Recombine(shapes, w, length);
    Recombine(images, w, length);
    return values;
}

template std::vector<double> RefineFoundModes(EigenOperators<Vec3d>&, found_mode_list_of<Vec3d>&, int32_t, int32_t);
template std::vector<double> RefineFoundModes(EigenOperators<Vec6d>&, found_mode_list_of<Vec6d>&, int32_t, int32_t);
