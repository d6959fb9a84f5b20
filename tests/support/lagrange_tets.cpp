#include "tests/support/lagrange_tets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace {

// The reference is assembled in extended precision: on a plate of 1/1000 at p2 the
// stiffness spans some thirteen decades, and a matrix assembled and solved in double moved
// the answer by up to 3e-3 when E was scaled by 1 + 1e-7 (now 2e-7).
using Real = long double;
struct Vec3r {
    Real x, y, z;
};

constexpr int EDGE_ENDS[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
constexpr int FACE_CORNERS[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

Vec3r Sub(const Vec3r& a, const Vec3r& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3r Cross(const Vec3r& a, const Vec3r& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Real Dot(const Vec3r& a, const Vec3r& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3r Scaled(const Vec3r& a, Real s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3r Added(const Vec3r& a, const Vec3r& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Real At(const Vec3r& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
Vec3r Extended(const Vec3d& v) { return {v.x, v.y, v.z}; }
Vec3d Rounded(const Vec3r& v)
{
    return {static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)};
}

// The mesh's nodes of the given order: vertices, then the edge midpoints.
struct LagrangeMesh {
    std::vector<Vec3r> points;
    std::vector<std::vector<int32_t>> elements; // 4 or 10 nodes: vertices, then EDGE_ENDS
};

LagrangeMesh NodesOf(const ModelBuilder& mesh, int order)
{
    LagrangeMesh m;
    for (int32_t i = 0; i < mesh.nodeCount(); ++i)
        m.points.push_back(Extended(mesh.node(i)));
    std::map<std::pair<int32_t, int32_t>, int32_t> mids;
    for (const std::array<int32_t, 4>& t : mesh.tets()) {
        std::vector<int32_t> e(t.begin(), t.end());
        if (order == 2)
            for (const auto& ends : EDGE_ENDS) {
                const std::pair<int32_t, int32_t> key = std::minmax(t[ends[0]], t[ends[1]]);
                auto it = mids.find(key);
                if (it == mids.end()) {
                    it = mids.emplace(key, static_cast<int32_t>(m.points.size())).first;
                    m.points.push_back(Scaled(Added(m.points[key.first], m.points[key.second]), 0.5L));
                }
                e.push_back(it->second);
            }
        m.elements.push_back(e);
    }
    return m;
}

// Lower band of a symmetric matrix: row i holds columns i - width .. i.
template <class T>
struct BandMatrix {
    int32_t n = 0, width = 0;
    std::vector<T> v;
    T& at(int32_t i, int32_t j) { return v[static_cast<size_t>(i) * (width + 1) + (j - i + width)]; }
    T at(int32_t i, int32_t j) const { return v[static_cast<size_t>(i) * (width + 1) + (j - i + width)]; }

    void factor()
    {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = std::max(0, i - width); j <= i; ++j) {
                T s = at(i, j);
                for (int32_t k = std::max(std::max(0, i - width), j - width); k < j; ++k)
                    s -= at(i, k) * at(j, k);
                if (i == j) {
                    if (!(s > 0))
                        throw std::runtime_error("the reference stiffness is not positive definite");
                    at(i, i) = std::sqrt(s);
                } else {
                    at(i, j) = s / at(j, j);
                }
            }
    }
    void solve(std::vector<T>& b) const
    {
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t k = std::max(0, i - width); k < i; ++k)
                b[i] -= at(i, k) * b[k];
            b[i] /= at(i, i);
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            b[i] /= at(i, i);
            for (int32_t k = std::max(0, i - width); k < i; ++k)
                b[k] -= at(i, k) * b[i];
        }
    }
    // r = f - A x, A the whole symmetric matrix.
    std::vector<T> residual(const std::vector<T>& f, const std::vector<T>& x) const
    {
        std::vector<T> r = f;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = std::max(0, i - width); j <= i; ++j) {
                r[i] -= at(i, j) * x[j];
                if (j < i)
                    r[j] -= at(i, j) * x[i];
            }
        return r;
    }
};

// x = A^-1 f: the factor in double, refined with residuals of the extended matrix. Each
// step gains what a double solve loses until the residual's own rounding is reached, some
// 1e-8 of the answer on a plate of 1/1000; a reference that stays above 1e-7 is no reference.
std::vector<Real> RefinedSolve(const BandMatrix<Real>& a, const std::vector<Real>& f)
{
    BandMatrix<double> d;
    d.n = a.n;
    d.width = a.width;
    d.v.assign(a.v.begin(), a.v.end());
    d.factor();
    std::vector<Real> x(f.size(), 0);
    for (int step = 0; step < 10; ++step) {
        const std::vector<Real> r = a.residual(f, x);
        std::vector<double> c(r.begin(), r.end());
        d.solve(c);
        Real largest = 0, change = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += c[i];
            largest = std::max(largest, std::fabs(x[i]));
            change = std::max(change, static_cast<Real>(std::fabs(c[i])));
        }
        if (change <= 1e-7L * largest)
            return x;
    }
    throw std::runtime_error("the refinement of the reference solve does not converge");
}

// Gradients of the element's shape functions at the barycentric point l; g the gradients of
// the barycentric coordinates.
std::vector<Vec3r> ShapeGradients(int order, const Real* l, const Vec3r* g)
{
    std::vector<Vec3r> d;
    for (int i = 0; i < 4; ++i)
        d.push_back(order == 1 ? g[i] : Scaled(g[i], 4 * l[i] - 1));
    if (order == 2)
        for (const auto& ends : EDGE_ENDS)
            d.push_back(Scaled(Added(Scaled(g[ends[0]], l[ends[1]]), Scaled(g[ends[1]], l[ends[0]])), 4));
    return d;
}

} // namespace

std::vector<Vec3d> LagrangeTetDisplacements(const ModelBuilder& mesh, const LagrangeProblem& problem)
{
    const LagrangeMesh m = NodesOf(mesh, problem.order);
    const int32_t nodes = static_cast<int32_t>(m.points.size());

    // Free unknowns numbered in the nodes' coordinate order, which keeps the band narrow.
    std::vector<int32_t> order(static_cast<size_t>(nodes));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const Vec3r &p = m.points[a], &q = m.points[b];
        return p.x != q.x ? p.x < q.x : p.y != q.y ? p.y < q.y : p.z < q.z;
    });
    std::vector<int32_t> first(static_cast<size_t>(nodes), -1);
    int32_t n = 0;
    for (int32_t a : order)
        if (!problem.clamped(Rounded(m.points[a]))) {
            first[a] = n;
            n += 3;
        }
    BandMatrix<Real> k;
    k.n = n;
    for (const std::vector<int32_t>& e : m.elements) {
        int32_t lo = n, hi = -1;
        for (int32_t a : e)
            if (first[a] >= 0) {
                lo = std::min(lo, first[a]);
                hi = std::max(hi, first[a] + 2);
            }
        k.width = std::max(k.width, hi - lo);
    }
    k.v.assign(static_cast<size_t>(n) * (k.width + 1), 0);

    const Real young = problem.young, poisson = problem.poisson;
    const Real lambda = young * poisson / ((1 + poisson) * (1 - 2 * poisson));
    const Real mu = young / (2 * (1 + poisson));
    // Gradients of quadratic functions are linear: the 4-point rule of degree 2 is exact.
    const Real beta = (5 - std::sqrt(Real(5))) / 20, alpha = 1 - 3 * beta;
    for (const std::vector<int32_t>& e : m.elements) {
        const Vec3r x0 = m.points[e[0]];
        const Vec3r a = Sub(m.points[e[1]], x0), b = Sub(m.points[e[2]], x0), c = Sub(m.points[e[3]], x0);
        const Real det = Dot(a, Cross(b, c));
        Vec3r g[4];
        g[1] = Scaled(Cross(b, c), 1 / det);
        g[2] = Scaled(Cross(c, a), 1 / det);
        g[3] = Scaled(Cross(a, b), 1 / det);
        g[0] = Scaled(Added(Added(g[1], g[2]), g[3]), -1);
        const Real volume = std::fabs(det) / 6;
        const int points = problem.order == 1 ? 1 : 4;
        for (int q = 0; q < points; ++q) {
            Real l[4];
            for (int i = 0; i < 4; ++i)
                l[i] = points == 1 ? Real(0.25) : (i == q ? alpha : beta);
            const std::vector<Vec3r> d = ShapeGradients(problem.order, l, g);
            const Real w = volume / points;
            for (size_t p = 0; p < e.size(); ++p)
                for (size_t r = 0; r < e.size(); ++r) {
                    const int32_t fp = first[e[p]], fr = first[e[r]];
                    if (fp < 0 || fr < 0 || fr > fp)
                        continue;
                    const Real gg = Dot(d[p], d[r]);
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) {
                            if (fr + j > fp + i)
                                continue;
                            const Real kij = lambda * At(d[p], i) * At(d[r], j) +
                                             mu * (At(d[p], j) * At(d[r], i) + (i == j ? gg : 0));
                            k.at(fp + i, fr + j) += w * kij;
                        }
                }
        }
    }

    // The loaded faces take the force in proportion to their areas: a third of a face's
    // share at each of its corners (linear) or at each of its edge midpoints (quadratic).
    std::vector<std::pair<std::vector<int32_t>, Real>> faces;
    Real area = 0;
    for (const std::vector<int32_t>& e : m.elements)
        for (const auto& corners : FACE_CORNERS) {
            const Vec3r &p = m.points[e[corners[0]]], &q = m.points[e[corners[1]]], &r = m.points[e[corners[2]]];
            if (!problem.loaded(Rounded(p)) || !problem.loaded(Rounded(q)) || !problem.loaded(Rounded(r)))
                continue;
            const Vec3r nrm = Cross(Sub(q, p), Sub(r, p));
            const Real s = std::sqrt(Dot(nrm, nrm)) / 2;
            std::vector<int32_t> at;
            if (problem.order == 1) {
                for (int i : corners)
                    at.push_back(e[i]);
            } else {
                for (int j = 0; j < 6; ++j)
                    if (std::count(corners, corners + 3, EDGE_ENDS[j][0]) && std::count(corners, corners + 3, EDGE_ENDS[j][1]))
                        at.push_back(e[4 + j]);
            }
            faces.emplace_back(at, s);
            area += s;
        }
    std::vector<Real> f(static_cast<size_t>(n), 0);
    const Vec3r force = Extended(problem.total_force);
    for (const auto& face : faces)
        for (int32_t a : face.first)
            if (first[a] >= 0)
                for (int i = 0; i < 3; ++i)
                    f[first[a] + i] += At(force, i) * face.second / area / 3;

    f = RefinedSolve(k, f);
    std::vector<Vec3d> u(static_cast<size_t>(mesh.nodeCount()), Vec3d{0.0, 0.0, 0.0});
    for (int32_t a = 0; a < mesh.nodeCount(); ++a)
        if (first[a] >= 0)
            u[a] = Rounded(Vec3r{f[first[a]], f[first[a] + 1], f[first[a] + 2]});
    return u;
}
