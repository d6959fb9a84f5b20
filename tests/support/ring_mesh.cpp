/*
 * Builds a tetrahedral mesh of a thick ring, supports and loads it, and gives the closed-form
 * answers to check results against. ThickRingMesh keeps the cylindrical coordinates of the vertex
 * nodes, HeldRing adds material, supports and the inner load, and WorstLameRadialError reads those
 * coordinates back by index. The order in which nodes are added therefore ties mesh, supports and
 * checks together.
 */
#include "tests/support/ring_mesh.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;

} // namespace

RingMesh ThickRingMesh(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h)
{
    RingMesh ring;
    ModelBuilder builder;
    // Zero-based node index, which must match the order of the addNode loops. The modulo closes
    // the ring: with nr = 2 and nt = 8, id(1, 8, 0) equals id(1, 0, 0) = 1, so the seam has no
    // doubled nodes.
    auto id = [&](int32_t i, int32_t j, int32_t k) { return (k * nt + (j % nt)) * (nr + 1) + i; };
    for (int32_t k = 0; k <= nz; ++k)
        for (int32_t j = 0; j < nt; ++j)
            for (int32_t i = 0; i <= nr; ++i) {
                const double r = a + (b - a) * i / nr, t = 2 * PI * j / nt, z = h * k / nz;
                builder.addNode({r * std::cos(t), r * std::sin(t), z});
                ring.cylindrical.push_back({r, t, z});
            }
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < nt; ++j)
            for (int32_t i = 0; i < nr; ++i) {
                auto c = [&](int di, int dj, int dk) { return id(i + di, j + dj, k + dk); };
                const int32_t c000 = c(0, 0, 0), c111 = c(1, 1, 1);
                // The six tetrahedra share the diagonal c000 to c111; as each cell is cut alike,
                // neighbours split their common face along the same line.
                builder.addTet(c000, c(1, 0, 0), c(1, 1, 0), c111);
                builder.addTet(c000, c(1, 1, 0), c(0, 1, 0), c111);
                builder.addTet(c000, c(0, 1, 0), c(0, 1, 1), c111);
                builder.addTet(c000, c(0, 1, 1), c(0, 0, 1), c111);
                builder.addTet(c000, c(0, 0, 1), c(1, 0, 1), c111);
                builder.addTet(c000, c(1, 0, 1), c(1, 0, 0), c111);
            }
    ring.model = builder.build();
    ModelFile& m = ring.model;
    // Every edge gets the image of its parametric mid-point where that leaves the chord.
    for (int32_t e = 0; e < static_cast<int32_t>(m.edges.size()); ++e) {
        const Vec3d& p = ring.cylindrical[m.edges[e].first - 1];
        const Vec3d& q = ring.cylindrical[m.edges[e].second - 1];
        double dt = q.y - p.y;
        // Takes the short way round at the seam: with nt = 8, an edge from 7 PI / 4 to 0 has dt =
        // -7 PI / 4, which becomes PI / 4. This needs nt >= 3, so that a cell spans less than PI.
        if (dt > PI)
            dt -= 2 * PI;
        if (dt < -PI)
            dt += 2 * PI;
        if (dt == 0.0)
            continue;
        const double r = 0.5 * (p.x + q.x), t = p.y + 0.5 * dt, z = 0.5 * (p.z + q.z);
        m.curveEdge(e, {r * std::cos(t), r * std::sin(t), z});
    }
    return ring;
}

namespace {

// The ring of one isotropic material with the load of its inner surface (label 1), its rigid
// motions held at three vertex nodes of the outer rim at z = 0 in the directions the Lame
// field leaves them.
RingMesh HeldRing(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h, double young, double nu,
                  const ModelLoad& inner)
{
    RingMesh ring = ThickRingMesh(nr, nt, nz, a, b, h);
    ModelFile& m = ring.model;
    m.materials = {IsotropicMaterial(1, young, nu, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([a](const Vec3d& p) { return std::fabs(std::hypot(p.x, p.y) - a) < 1e-9; }));
    auto rim = [&](int32_t j) { return j * (nr + 1) + nr; };
    m.addNodeGroup(2, {rim(0)});
    m.addNodeGroup(3, {rim(nt / 4)});
    m.addNodeGroup(4, {rim(nt / 2)});
    // The radial direction is x at 0 and 180 degrees and y at 90, and stays free there; the six
    // held components just stop the rigid motions. The angles need nt divisible by 4.
    m.loads = {inner, FixedConstraint(2, 2, 0x6), FixedConstraint(3, 3, 0x5), FixedConstraint(4, 4, 0x6)};
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {}, {}));
    return ring;
}

} // namespace

RingMesh PressurisedRing(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h, double pressure,
                         double young, double nu)
{
    return HeldRing(nr, nt, nz, a, b, h, young, nu, PressureLoad(1, 1, pressure));
}

RingMesh RadiallyDisplacedRing(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h, double displacement,
                               double young, double nu)
{
    ModelLoad radial = FixedConstraint(1, 1, 0x1, {displacement});
    // In the cylindrical system the mask 0x1 holds the radial component, not the global x.
    radial.cs.code = 4;
    return HeldRing(nr, nt, nz, a, b, h, young, nu, radial);
}

double LameRadialDisplacement(double r, double a, double b, double pressure, double young, double nu)
{
    // For a = 1, b = 2 and pressure = 3, A = 1 and B = 4; with nu = 0.3 the result at r = 1 is 5.9
    // / young.
    const double A = pressure * a * a / (b * b - a * a), B = A * b * b;
    return ((1 - nu) * A * r + (1 + nu) * B / r) / young;
}

double WorstLameRadialError(const RingMesh& ring, const std::vector<Vec3d>& displacements, double a, double b,
                            double pressure, double young, double nu)
{
    double worst = 0.0;
    // Entries past the vertex nodes are ignored. The pressure must be positive, as the error is
    // divided by exact itself, not by its magnitude.
    for (size_t i = 0; i < displacements.size() && i < ring.cylindrical.size(); ++i) {
        const Vec3d& c = ring.cylindrical[i];
        const double exact = LameRadialDisplacement(c.x, a, b, pressure, young, nu);
        const double radial = displacements[i].x * std::cos(c.y) + displacements[i].y * std::sin(c.y);
        worst = std::max(worst, std::fabs(radial - exact) / exact);
    }
    return worst;
}

PolarStress LameStress(double r, double a, double b, double pressure)
{
    const double A = pressure * a * a / (b * b - a * a), k = b * b / (r * r);
    return {A * (1.0 - k), A * (1.0 + k)};
}

PolarStress PolarStressAt(const std::array<float, 6>& t, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    // The off-diagonal term is stored once, hence the factor 2. At theta = PI / 2 radial is t[3]
    // and hoop is t[0].
    return {t[0] * c * c + 2.0 * t[1] * s * c + t[3] * s * s, t[0] * s * s - 2.0 * t[1] * s * c + t[3] * c * c};
}
