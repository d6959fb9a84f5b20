#include "tests/support/lagrange_tets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

#include "elements/dense_solve.h"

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
class RefinedSolver {
public:
    explicit RefinedSolver(const BandMatrix<Real>& a) : _a(a)
    {
        _d.n = a.n;
        _d.width = a.width;
        _d.v.assign(a.v.begin(), a.v.end());
        _d.factor();
    }
    std::vector<Real> solve(const std::vector<Real>& f) const
    {
        std::vector<Real> x(f.size(), 0);
        for (int step = 0; step < 10; ++step) {
            const std::vector<Real> r = _a.residual(f, x);
            std::vector<double> c(r.begin(), r.end());
            _d.solve(c);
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

private:
    const BandMatrix<Real>& _a;
    BandMatrix<double> _d;
};

// One quadrature point of an element: its weight (volume share), the shape functions' values
// and gradients.
struct ElementPoint {
    Real weight;
    std::vector<Real> values;
    std::vector<Vec3r> gradients;
};

// The element rule of an order: the centroid at order 1 and the 4-point rule at order 2 (the
// rules the solver's lumped mass is integrated with, exact for the stiffness and the loads of
// their functions), the collapsed Gauss rule exact for every integrand from order 3 on.
std::vector<std::pair<std::array<Real, 4>, Real>> ElementRule(int order)
{
    if (order >= 3)
        return SimplexRule(3, order + 1);
    const Real beta = (5 - std::sqrt(Real(5))) / 20, alpha = 1 - 3 * beta;
    std::vector<std::pair<std::array<Real, 4>, Real>> rule;
    if (order == 1)
        rule.push_back({{Real(0.25), Real(0.25), Real(0.25), Real(0.25)}, Real(1)});
    else
        for (int q = 0; q < 4; ++q) {
            std::array<Real, 4> l;
            for (int i = 0; i < 4; ++i)
                l[i] = i == q ? alpha : beta;
            rule.push_back({l, Real(0.25)});
        }
    return rule;
}

template <class F>
void ForEachPoint(const LagrangeMesh& m, int order, const std::vector<int32_t>& e, F&& f)
{
    const Vec3r x0 = m.points[e[0]];
    const Vec3r a = Sub(m.points[e[1]], x0), b = Sub(m.points[e[2]], x0), c = Sub(m.points[e[3]], x0);
    const Real det = Dot(a, Cross(b, c));
    Vec3r g[4];
    g[1] = Scaled(Cross(b, c), 1 / det);
    g[2] = Scaled(Cross(c, a), 1 / det);
    g[3] = Scaled(Cross(a, b), 1 / det);
    g[0] = Scaled(Added(Added(g[1], g[2]), g[3]), -1);
    const Real volume = std::fabs(det) / 6;
    const std::vector<std::array<int, 4>> lattice = LatticeOf(order);
    for (const auto& [l, weight] : ElementRule(order)) {
        ElementPoint q{volume * weight, {}, {}};
        for (const std::array<int, 4>& node : lattice) {
            q.values.push_back(ShapeValue(node, order, l.data()));
            q.gradients.push_back(ShapeGradient(node, order, l.data(), g));
        }
        f(q);
    }
}

// The free unknowns of the problem (per node and component, -1 where held), numbered in the
// nodes' coordinate order, which keeps the band narrow, and the stiffness over them.
struct LagrangeSystem {
    LagrangeMesh m;
    std::vector<std::array<int32_t, 3>> unknown;
    int32_t n = 0;
    BandMatrix<Real> k;

    // An empty band matrix of the system's shape.
    BandMatrix<Real> band() const
    {
        BandMatrix<Real> b;
        b.n = n;
        b.width = k.width;
        b.v.assign(k.v.size(), 0);
        return b;
    }
    // Adds w c(i, j) to the band for every pair of unknowns of the element, where c is the
    // coupling of component i of function p with component j of function r.
    template <class C>
    void scatter(BandMatrix<Real>& b, const std::vector<int32_t>& e, C&& c) const
    {
        for (size_t p = 0; p < e.size(); ++p)
            for (size_t r = 0; r < e.size(); ++r)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const int32_t row = unknown[e[p]][i], col = unknown[e[r]][j];
                        if (row >= 0 && col >= 0 && col <= row)
                            b.at(row, col) += c(p, r, i, j);
                    }
    }
};

int HeldComponents(const LagrangeProblem& problem, const Vec3d& x)
{
    if (problem.clamped && problem.clamped(x))
        return 0x7;
    return problem.held ? problem.held(x) : 0;
}

LagrangeSystem Assemble(const ModelBuilder& mesh, const LagrangeProblem& problem)
{
    LagrangeSystem s;
    s.m = NodesOf(mesh, problem.order);
    const LagrangeMesh& m = s.m;
    const int32_t nodes = static_cast<int32_t>(m.points.size());
    std::vector<int32_t> order(static_cast<size_t>(nodes));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const Vec3r &p = m.points[a], &q = m.points[b];
        return p.x != q.x ? p.x < q.x : p.y != q.y ? p.y < q.y : p.z < q.z;
    });
    s.unknown.assign(static_cast<size_t>(nodes), {-1, -1, -1});
    for (int32_t a : order) {
        const int held = HeldComponents(problem, Rounded(m.points[a]));
        for (int c = 0; c < 3; ++c)
            if (!(held & (1 << c)))
                s.unknown[a][c] = s.n++;
    }
    BandMatrix<Real>& k = s.k;
    k.n = s.n;
    for (const std::vector<int32_t>& e : m.elements) {
        int32_t lo = s.n, hi = -1;
        for (int32_t a : e)
            for (int32_t u : s.unknown[a])
                if (u >= 0) {
                    lo = std::min(lo, u);
                    hi = std::max(hi, u);
                }
        k.width = std::max(k.width, hi - lo);
    }
    k.v.assign(static_cast<size_t>(s.n) * (k.width + 1), 0);

    const Real young = problem.young, poisson = problem.poisson;
    const Real lambda = young * poisson / ((1 + poisson) * (1 - 2 * poisson));
    const Real mu = young / (2 * (1 + poisson));
    for (const std::vector<int32_t>& e : m.elements)
        ForEachPoint(m, problem.order, e, [&](const ElementPoint& q) {
            const std::vector<Vec3r>& d = q.gradients;
            s.scatter(k, e, [&](size_t p, size_t r, int i, int j) {
                return q.weight * (lambda * At(d[p], i) * At(d[r], j) +
                                   mu * (At(d[p], j) * At(d[r], i) + (i == j ? Dot(d[p], d[r]) : 0)));
            });
        });
    return s;
}

// The lowest count eigenvalues of K x = lambda B x with positive lambda, B applied by second:
// a Lanczos basis of K^-1 B, orthonormal in K and orthogonalised twice against all before,
// then the Rayleigh-Ritz values of B on it, grown until the wanted ones no longer move.
template <class B>
std::vector<double> LowestPositiveEigenvalues(const LagrangeSystem& s, B&& second, int32_t count)
{
    const RefinedSolver solver(s.k);
    const BandMatrix<Real>& k = s.k;
    const std::vector<Real> zero(static_cast<size_t>(s.n), 0);
    auto K = [&](const std::vector<Real>& v) {
        std::vector<Real> r = k.residual(zero, v);
        for (Real& x : r)
            x = -x;
        return r;
    };
    auto dot = [](const std::vector<Real>& a, const std::vector<Real>& b) {
        Real sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += a[i] * b[i];
        return sum;
    };
    std::vector<std::vector<Real>> basis, kbasis, bbasis;
    std::mt19937 random(1);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Real> w(static_cast<size_t>(s.n));
    for (Real& x : w)
        x = uniform(random);
    std::vector<double> previous;
    for (int32_t step = 1; step <= std::min(s.n, 600); ++step) {
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < basis.size(); ++i) {
                const Real c = dot(kbasis[i], w);
                for (size_t j = 0; j < w.size(); ++j)
                    w[j] -= c * basis[i][j];
            }
        std::vector<Real> kw = K(w);
        const Real norm = std::sqrt(dot(kw, w));
        if (!(norm > 0))
            break;
        for (size_t j = 0; j < w.size(); ++j) {
            w[j] /= norm;
            kw[j] /= norm;
        }
        basis.push_back(w);
        kbasis.push_back(kw);
        bbasis.push_back(second(w));
        w = solver.solve(bbasis.back());
        if (step % 10 != 0 && step != s.n)
            continue;
        const int32_t m = static_cast<int32_t>(basis.size());
        std::vector<double> t(static_cast<size_t>(m) * m), vectors(static_cast<size_t>(m) * m);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < m; ++j)
                t[static_cast<size_t>(i) * m + j] = static_cast<double>(dot(basis[i], bbasis[j]));
        JacobiEigenSymmetric(t.data(), m, vectors.data());
        std::vector<double> values;
        for (int32_t i = 0; i < m; ++i)
            if (t[static_cast<size_t>(i) * m + i] > 0)
                values.push_back(1.0 / t[static_cast<size_t>(i) * m + i]);
        std::sort(values.begin(), values.end());
        values.resize(std::min<size_t>(values.size(), static_cast<size_t>(count)));
        bool settled = values.size() == previous.size();
        for (size_t i = 0; settled && i < values.size(); ++i)
            settled = std::fabs(values[i] - previous[i]) <= 1e-10 * values[i];
        // On the whole space the Ritz values are the eigenvalues themselves.
        if ((settled || m == s.n) && static_cast<int32_t>(values.size()) == count)
            return values;
        previous = values;
    }
    throw std::runtime_error("the reference eigenvalues do not settle");
}

// Each element's consistent mass lumped to its diagonal in the nodal basis, scaled to the
// element's mass: per free unknown, and the total of the model.
struct LumpedMasses {
    std::vector<Real> free;
    Real total = 0;
};

LumpedMasses LumpedMass(const LagrangeSystem& s, int order, double density)
{
    LumpedMasses m;
    m.free.assign(static_cast<size_t>(s.n), 0);
    for (const std::vector<int32_t>& e : s.m.elements) {
        std::vector<Real> diagonal(e.size(), 0);
        Real element = 0;
        ForEachPoint(s.m, order, e, [&](const ElementPoint& q) {
            element += q.weight * density;
            for (size_t i = 0; i < e.size(); ++i)
                diagonal[i] += q.weight * density * q.values[i] * q.values[i];
        });
        m.total += element;
        const Real sum = std::accumulate(diagonal.begin(), diagonal.end(), Real(0));
        for (size_t i = 0; i < e.size(); ++i)
            for (int32_t u : s.unknown[e[i]])
                if (u >= 0)
                    m.free[u] += diagonal[i] * element / sum;
    }
    return m;
}

} // namespace

double LagrangeTetFreeMassShare(const ModelBuilder& mesh, const LagrangeProblem& problem, double density)
{
    const LagrangeSystem s = Assemble(mesh, problem);
    const LumpedMasses m = LumpedMass(s, problem.order, density);
    return static_cast<double>(std::accumulate(m.free.begin(), m.free.end(), Real(0)) / (3 * m.total));
}

std::vector<Vec3d> LagrangeTetDisplacements(const ModelBuilder& mesh, const LagrangeProblem& problem)
{
    const LagrangeSystem s = Assemble(mesh, problem);
    const LagrangeMesh& m = s.m;

    const int order = problem.order;
    const std::vector<std::array<int, 4>> lattice = LatticeOf(order);
    std::vector<Real> f(static_cast<size_t>(s.n), 0);
    auto add = [&](int32_t node, const Vec3r& v, Real factor) {
        for (int i = 0; i < 3; ++i)
            if (s.unknown[node][i] >= 0)
                f[s.unknown[node][i]] += factor * At(v, i);
    };
    const Vec3r body = Extended(problem.body_force);
    for (const std::vector<int32_t>& e : m.elements)
        ForEachPoint(m, order, e, [&](const ElementPoint& q) {
            for (size_t p = 0; p < e.size(); ++p)
                add(e[p], body, q.weight * q.values[p]);
        });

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
    // Loads of degree `order` over each face: exact.
    const auto face_rule = SimplexRule(2, order / 2 + 2);
    for (const loaded_face_t& face : faces)
        for (const auto& [l2, weight] : face_rule) {
            Real l[4] = {0, 0, 0, 0};
            for (int c = 0; c < 3; ++c)
                l[face.corners[c]] = l2[c];
            for (size_t j = 0; j < face.nodes.size(); ++j)
                add(face.nodes[j], traction, face.area * weight * ShapeValue(face.at[j], order, l));
        }
    for (const auto& [node, force] : problem.point_loads)
        add(node, Extended(force), 1);

    f = RefinedSolver(s.k).solve(f);
    std::vector<Vec3d> u(static_cast<size_t>(mesh.nodeCount()), Vec3d{0.0, 0.0, 0.0});
    for (int32_t a = 0; a < mesh.nodeCount(); ++a) {
        Real c[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            if (s.unknown[a][i] >= 0)
                c[i] = f[s.unknown[a][i]];
        u[a] = Rounded(Vec3r{c[0], c[1], c[2]});
    }
    return u;
}

std::vector<double> LagrangeTetFrequencies(const ModelBuilder& mesh, const LagrangeProblem& problem, double density,
                                           int32_t count)
{
    const LagrangeSystem s = Assemble(mesh, problem);
    const std::vector<Real> mass = LumpedMass(s, problem.order, density).free;
    std::vector<double> f = LowestPositiveEigenvalues(
        s,
        [&](const std::vector<Real>& v) {
            std::vector<Real> r(v.size());
            for (size_t i = 0; i < v.size(); ++i)
                r[i] = mass[i] * v[i];
            return r;
        },
        count);
    for (double& x : f)
        x = std::sqrt(x) / (2.0 * 3.14159265358979323846);
    return f;
}

std::vector<double> LagrangeTetLoadFactors(const ModelBuilder& mesh, const LagrangeProblem& problem,
                                           const SymMat3d& stress, int32_t count)
{
    const LagrangeSystem s = Assemble(mesh, problem);
    // G = minus the geometric stiffness of the uniform stress: -int grad N' S grad N, on every
    // component alike.
    BandMatrix<Real> g = s.band();
    const Real S[3][3] = {{stress.xx, stress.xy, stress.xz}, {stress.xy, stress.yy, stress.yz}, {stress.xz, stress.yz, stress.zz}};
    for (const std::vector<int32_t>& e : s.m.elements)
        ForEachPoint(s.m, problem.order, e, [&](const ElementPoint& q) {
            const std::vector<Vec3r>& d = q.gradients;
            s.scatter(g, e, [&](size_t p, size_t r, int i, int j) {
                if (i != j)
                    return Real(0);
                Real sum = 0;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        sum += At(d[p], a) * S[a][b] * At(d[r], b);
                return -q.weight * sum;
            });
        });
    const std::vector<Real> zero(static_cast<size_t>(s.n), 0);
    return LowestPositiveEigenvalues(
        s,
        [&](const std::vector<Real>& v) {
            std::vector<Real> r = g.residual(zero, v);
            for (Real& x : r)
                x = -x;
            return r;
        },
        count);
}
