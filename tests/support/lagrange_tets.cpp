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

// The lattice points of order k of a tetrahedron: the multi-indices a with a0 + .. + a3 = k,
// the vertices first, in vertex order, so that node i < 4 of every element is its vertex i.
std::vector<std::array<int, 4>> LatticeOf(int k)
{
    std::vector<std::array<int, 4>> points;
    for (int v = 0; v < 4; ++v) {
        std::array<int, 4> a = {0, 0, 0, 0};
        a[v] = k;
        points.push_back(a);
    }
    for (int a0 = 0; a0 <= k; ++a0)
        for (int a1 = 0; a0 + a1 <= k; ++a1)
            for (int a2 = 0; a0 + a1 + a2 <= k; ++a2) {
                const std::array<int, 4> a = {a0, a1, a2, k - a0 - a1 - a2};
                if (*std::max_element(a.begin(), a.end()) < k)
                    points.push_back(a);
            }
    return points;
}

// The mesh's nodes of the given order: the vertex nodes, then the other lattice points,
// shared between the elements that meet there.
struct LagrangeMesh {
    std::vector<Vec3r> points;
    std::vector<std::vector<int32_t>> elements; // the nodes of LatticeOf(order), in its order
};

LagrangeMesh NodesOf(const ModelBuilder& mesh, int order)
{
    LagrangeMesh m;
    for (int32_t i = 0; i < mesh.nodeCount(); ++i)
        m.points.push_back(Extended(mesh.node(i)));
    const std::vector<std::array<int, 4>> lattice = LatticeOf(order);
    // A lattice point is named by the vertices it lies between and its weight on each.
    std::map<std::vector<std::pair<int32_t, int>>, int32_t> shared;
    for (const std::array<int32_t, 4>& t : mesh.tets()) {
        std::vector<int32_t> e(t.begin(), t.end());
        for (size_t q = 4; q < lattice.size(); ++q) {
            std::vector<std::pair<int32_t, int>> key;
            Vec3r x = {0, 0, 0};
            for (int v = 0; v < 4; ++v)
                if (lattice[q][v] > 0) {
                    key.emplace_back(t[v], lattice[q][v]);
                    x = Added(x, Scaled(m.points[t[v]], Real(lattice[q][v]) / order));
                }
            std::sort(key.begin(), key.end());
            auto it = shared.find(key);
            if (it == shared.end()) {
                it = shared.emplace(key, static_cast<int32_t>(m.points.size())).first;
                m.points.push_back(x);
            }
            e.push_back(it->second);
        }
        m.elements.push_back(e);
    }
    return m;
}

// Gauss-Legendre points and weights on [0, 1].
void GaussLegendre(int n, std::vector<Real>& x, std::vector<Real>& w)
{
    const Real pi = std::acos(Real(-1));
    x.assign(static_cast<size_t>(n), 0);
    w.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        Real t = std::cos(pi * (i + Real(0.75)) / (n + Real(0.5))), d = 0;
        for (int step = 0; step < 100; ++step) {
            Real p0 = 1, p1 = t;
            for (int j = 2; j <= n; ++j) {
                const Real p2 = ((2 * j - 1) * t * p1 - (j - 1) * p0) / j;
                p0 = p1;
                p1 = p2;
            }
            d = n * (t * p1 - p0) / (t * t - 1);
            const Real dt = p1 / d;
            t -= dt;
            if (std::fabs(dt) < 1e-19L)
                break;
        }
        x[i] = (1 - t) / 2;
        w[i] = 1 / ((1 - t * t) * d * d);
    }
}

// Barycentric points and weights (summing to 1) of the collapsed Gauss rule on a simplex of
// dimension dim (2 or 3), exact to degree 2n - dim.
std::vector<std::pair<std::array<Real, 4>, Real>> SimplexRule(int dim, int n)
{
    std::vector<Real> x, w;
    GaussLegendre(n, x, w);
    std::vector<std::pair<std::array<Real, 4>, Real>> rule;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            for (int c = 0; c < (dim == 3 ? n : 1); ++c) {
                const Real u = x[a], v = x[b], s = dim == 3 ? x[c] : 0;
                std::array<Real, 4> l = {0, 0, 0, 0};
                l[1] = u;
                l[2] = v * (1 - u);
                l[3] = dim == 3 ? s * (1 - u) * (1 - v) : 0;
                l[0] = 1 - l[1] - l[2] - l[3];
                Real weight = w[a] * w[b] * (1 - u);
                if (dim == 3)
                    weight *= w[c] * (1 - u) * (1 - v) * 6;
                else
                    weight *= 2;
                rule.emplace_back(l, weight);
            }
    return rule;
}

// The Lagrange function of lattice point a at the barycentric point l, and its gradient
// (g the gradients of the barycentric coordinates).
Real ShapeValue(const std::array<int, 4>& a, int k, const Real* l)
{
    Real value = 1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < a[i]; ++j)
            value *= (k * l[i] - j) / (j + 1);
    return value;
}

Vec3r ShapeGradient(const std::array<int, 4>& a, int k, const Real* l, const Vec3r* g)
{
    Vec3r d = {0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < a[i]; ++j) {
            Real rest = 1;
            for (int i2 = 0; i2 < 4; ++i2)
                for (int j2 = 0; j2 < a[i2]; ++j2)
                    if (i2 != i || j2 != j)
                        rest *= (k * l[i2] - j2) / (j2 + 1);
            d = Added(d, Scaled(g[i], rest * k / (j + 1)));
        }
    return d;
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

} // namespace

std::vector<Vec3d> LagrangeTetDisplacements(const ModelBuilder& mesh, const LagrangeProblem& problem)
{
    const LagrangeMesh m = NodesOf(mesh, problem.order);
    const int32_t nodes = static_cast<int32_t>(m.points.size());

    // Free unknowns numbered in the nodes' coordinate order, which keeps the band narrow.
    std::vector<int32_t> by_position(static_cast<size_t>(nodes));
    std::iota(by_position.begin(), by_position.end(), 0);
    std::sort(by_position.begin(), by_position.end(), [&](int32_t a, int32_t b) {
        const Vec3r &p = m.points[a], &q = m.points[b];
        return p.x != q.x ? p.x < q.x : p.y != q.y ? p.y < q.y : p.z < q.z;
    });
    std::vector<int32_t> first(static_cast<size_t>(nodes), -1);
    int32_t n = 0;
    for (int32_t a : by_position)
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
    const int order = problem.order;
    const std::vector<std::array<int, 4>> lattice = LatticeOf(order);
    // Products of gradients are of degree 2k - 2 and loads of degree k: both integrated exactly.
    const auto volume_rule = SimplexRule(3, order + 1);
    const auto face_rule = SimplexRule(2, order / 2 + 2);
    std::vector<Real> f(static_cast<size_t>(n), 0);
    const Vec3r body = Extended(problem.body_force);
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
        for (const auto& [l, weight] : volume_rule) {
            std::vector<Vec3r> d;
            for (const std::array<int, 4>& q : lattice)
                d.push_back(ShapeGradient(q, order, l.data(), g));
            const Real w = volume * weight;
            for (size_t p = 0; p < e.size(); ++p) {
                const int32_t fp = first[e[p]];
                if (fp < 0)
                    continue;
                const Real value = w * ShapeValue(lattice[p], order, l.data());
                for (int i = 0; i < 3; ++i)
                    f[fp + i] += value * At(body, i);
                for (size_t r = 0; r < e.size(); ++r) {
                    const int32_t fr = first[e[r]];
                    if (fr < 0 || fr > fp)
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
    }

    // The loaded faces take the force in proportion to their areas, as a uniform traction.
    struct loaded_face_t {
        std::vector<int32_t> nodes;         // the element's nodes on the face
        std::vector<std::array<int, 4>> at; // their lattice points
        int corners[3];
        Real area;
    };
    std::vector<loaded_face_t> faces;
    Real area = 0;
    for (const std::vector<int32_t>& e : m.elements)
        for (const auto& corners : FACE_CORNERS) {
            const Vec3r &p = m.points[e[corners[0]]], &q = m.points[e[corners[1]]], &r = m.points[e[corners[2]]];
            if (!problem.loaded || !problem.loaded(Rounded(p)) || !problem.loaded(Rounded(q)) ||
                !problem.loaded(Rounded(r)))
                continue;
            const Vec3r nrm = Cross(Sub(q, p), Sub(r, p));
            loaded_face_t face{{}, {}, {corners[0], corners[1], corners[2]}, std::sqrt(Dot(nrm, nrm)) / 2};
            const int opposite = 6 - corners[0] - corners[1] - corners[2];
            for (size_t j = 0; j < e.size(); ++j)
                if (lattice[j][opposite] == 0) {
                    face.nodes.push_back(e[j]);
                    face.at.push_back(lattice[j]);
                }
            faces.push_back(face);
            area += face.area;
        }
    const Vec3r traction = area > 0 ? Scaled(Extended(problem.total_force), 1 / area) : Vec3r{0, 0, 0};
    for (const loaded_face_t& face : faces)
        for (const auto& [l2, weight] : face_rule) {
            Real l[4] = {0, 0, 0, 0};
            for (int c = 0; c < 3; ++c)
                l[face.corners[c]] = l2[c];
            for (size_t j = 0; j < face.nodes.size(); ++j) {
                const int32_t fj = first[face.nodes[j]];
                if (fj < 0)
                    continue;
                const Real value = face.area * weight * ShapeValue(face.at[j], order, l);
                for (int i = 0; i < 3; ++i)
                    f[fj + i] += value * At(traction, i);
            }
        }
    for (const auto& [node, force] : problem.point_loads)
        if (first[node] >= 0)
            for (int i = 0; i < 3; ++i)
                f[first[node] + i] += At(Extended(force), i);

    f = RefinedSolve(k, f);
    std::vector<Vec3d> u(static_cast<size_t>(mesh.nodeCount()), Vec3d{0.0, 0.0, 0.0});
    for (int32_t a = 0; a < mesh.nodeCount(); ++a)
        if (first[a] >= 0)
            u[a] = Rounded(Vec3r{f[first[a]], f[first[a] + 1], f[first[a] + 2]});
    return u;
}
