#include "tests/support/lagrange_tets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace {

constexpr int EDGE_ENDS[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
constexpr int FACE_CORNERS[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Cross(const Vec3d& a, const Vec3d& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d Scaled(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3d Added(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double At(const Vec3d& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

// The mesh's nodes of the given order: vertices, then the edge midpoints.
struct LagrangeMesh {
    std::vector<Vec3d> points;
    std::vector<std::vector<int32_t>> elements; // 4 or 10 nodes: vertices, then EDGE_ENDS
};

LagrangeMesh NodesOf(const ModelBuilder& mesh, int order)
{
    LagrangeMesh m;
    for (int32_t i = 0; i < mesh.nodeCount(); ++i)
        m.points.push_back(mesh.node(i));
    std::map<std::pair<int32_t, int32_t>, int32_t> mids;
    for (const std::array<int32_t, 4>& t : mesh.tets()) {
        std::vector<int32_t> e(t.begin(), t.end());
        if (order == 2)
            for (const auto& ends : EDGE_ENDS) {
                const std::pair<int32_t, int32_t> key = std::minmax(t[ends[0]], t[ends[1]]);
                auto it = mids.find(key);
                if (it == mids.end()) {
                    it = mids.emplace(key, static_cast<int32_t>(m.points.size())).first;
                    m.points.push_back(Scaled(Added(m.points[key.first], m.points[key.second]), 0.5));
                }
                e.push_back(it->second);
            }
        m.elements.push_back(e);
    }
    return m;
}

// Lower band of a symmetric matrix: row i holds columns i - width .. i.
struct BandMatrix {
    int32_t n = 0, width = 0;
    std::vector<double> v;
    double& at(int32_t i, int32_t j) { return v[static_cast<size_t>(i) * (width + 1) + (j - i + width)]; }

    void factor()
    {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = std::max(0, i - width); j <= i; ++j) {
                double s = at(i, j);
                for (int32_t k = std::max(std::max(0, i - width), j - width); k < j; ++k)
                    s -= at(i, k) * at(j, k);
                if (i == j) {
                    if (!(s > 0.0))
                        throw std::runtime_error("the reference stiffness is not positive definite");
                    at(i, i) = std::sqrt(s);
                } else {
                    at(i, j) = s / at(j, j);
                }
            }
    }
    void solve(std::vector<double>& b)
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
};

// Gradients of the element's shape functions at the barycentric point l; g the gradients of
// the barycentric coordinates.
std::vector<Vec3d> ShapeGradients(int order, const double* l, const Vec3d* g)
{
    std::vector<Vec3d> d;
    for (int i = 0; i < 4; ++i)
        d.push_back(order == 1 ? g[i] : Scaled(g[i], 4.0 * l[i] - 1.0));
    if (order == 2)
        for (const auto& ends : EDGE_ENDS)
            d.push_back(Scaled(Added(Scaled(g[ends[0]], l[ends[1]]), Scaled(g[ends[1]], l[ends[0]])), 4.0));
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
        const Vec3d &p = m.points[a], &q = m.points[b];
        return p.x != q.x ? p.x < q.x : p.y != q.y ? p.y < q.y : p.z < q.z;
    });
    std::vector<int32_t> first(static_cast<size_t>(nodes), -1);
    int32_t n = 0;
    for (int32_t a : order)
        if (!problem.clamped(m.points[a])) {
            first[a] = n;
            n += 3;
        }
    BandMatrix k;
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
    k.v.assign(static_cast<size_t>(n) * (k.width + 1), 0.0);

    const double lambda = problem.young * problem.poisson / ((1 + problem.poisson) * (1 - 2 * problem.poisson));
    const double mu = problem.young / (2 * (1 + problem.poisson));
    // Gradients of quadratic functions are linear: the 4-point rule of degree 2 is exact.
    const double alpha = 0.5854101966249685, beta = 0.1381966011250105;
    for (const std::vector<int32_t>& e : m.elements) {
        const Vec3d x0 = m.points[e[0]];
        const Vec3d a = Sub(m.points[e[1]], x0), b = Sub(m.points[e[2]], x0), c = Sub(m.points[e[3]], x0);
        const double det = Dot(a, Cross(b, c));
        Vec3d g[4];
        g[1] = Scaled(Cross(b, c), 1.0 / det);
        g[2] = Scaled(Cross(c, a), 1.0 / det);
        g[3] = Scaled(Cross(a, b), 1.0 / det);
        g[0] = Scaled(Added(Added(g[1], g[2]), g[3]), -1.0);
        const double volume = std::fabs(det) / 6.0;
        const int points = problem.order == 1 ? 1 : 4;
        for (int q = 0; q < points; ++q) {
            double l[4];
            for (int i = 0; i < 4; ++i)
                l[i] = points == 1 ? 0.25 : (i == q ? alpha : beta);
            const std::vector<Vec3d> d = ShapeGradients(problem.order, l, g);
            const double w = volume / points;
            for (size_t p = 0; p < e.size(); ++p)
                for (size_t r = 0; r < e.size(); ++r) {
                    const int32_t fp = first[e[p]], fr = first[e[r]];
                    if (fp < 0 || fr < 0 || fr > fp)
                        continue;
                    const double gg = Dot(d[p], d[r]);
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) {
                            if (fr + j > fp + i)
                                continue;
                            const double kij = lambda * At(d[p], i) * At(d[r], j) +
                                               mu * (At(d[p], j) * At(d[r], i) + (i == j ? gg : 0.0));
                            k.at(fp + i, fr + j) += w * kij;
                        }
                }
        }
    }

    // The loaded faces take the force in proportion to their areas: a third of a face's
    // share at each of its corners (linear) or at each of its edge midpoints (quadratic).
    std::vector<std::pair<std::vector<int32_t>, double>> faces;
    double area = 0.0;
    for (const std::vector<int32_t>& e : m.elements)
        for (const auto& corners : FACE_CORNERS) {
            const Vec3d &p = m.points[e[corners[0]]], &q = m.points[e[corners[1]]], &r = m.points[e[corners[2]]];
            if (!problem.loaded(p) || !problem.loaded(q) || !problem.loaded(r))
                continue;
            const Vec3d nrm = Cross(Sub(q, p), Sub(r, p));
            const double s = 0.5 * std::sqrt(Dot(nrm, nrm));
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
    std::vector<double> f(static_cast<size_t>(n), 0.0);
    for (const auto& face : faces)
        for (int32_t a : face.first)
            if (first[a] >= 0)
                for (int i = 0; i < 3; ++i)
                    f[first[a] + i] += At(problem.total_force, i) * face.second / area / 3.0;

    k.factor();
    k.solve(f);
    std::vector<Vec3d> u(static_cast<size_t>(mesh.nodeCount()), Vec3d{0.0, 0.0, 0.0});
    for (int32_t a = 0; a < mesh.nodeCount(); ++a)
        if (first[a] >= 0)
            u[a] = {f[first[a]], f[first[a] + 1], f[first[a] + 2]};
    return u;
}
