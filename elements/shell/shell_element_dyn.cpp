// The dynamic solver's shell triangle: the static stiffness and body loads with the lumped
// mass, the rotary inertia and the geometric stiffness of a prestressed membrane state.

#include <cmath>
#include <limits>

#include "control/base/fatal_error.h"
#include "control/model/materials.h"
#include "elements/assembly_state.h"
#include "elements/block_ops.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "sparse/coord_systems.h"

namespace {

const double ZERO_POINT[3] = {0.0, 0.0, 0.0};

// Positions of the plate dofs (w, theta_x, theta_y) in a vertex's six.
constexpr int32_t PLATE_DOFS[3] = {2, 3, 4};

// g_a^T S g_b for the packed plane stress (xx, yy, xy).
double Form(const double* s, double ax, double ay, double bx, double by)
{
    // S is [[s0, s2], [s2, s1]], so a = (1, 0) with b = (0, 1) gives the shear s[2] alone.
    return ax * (s[0] * bx + s[2] * by) + ay * (s[2] * bx + s[1] * by);
}

} // namespace

// Sums B u over the vertices and applies the plane stress law. It reads the membrane rows as they
// stand, so setMembranePoint must have chosen the point first. Those rows hold 2A B^T, hence the
// one division by two_area at the end.
void ElementIntegrator::shellStressAtPoint(double* stress, const double (*motion)[3],
                                           const shell_constants_t& membrane) const
{
    double e[3] = {0.0, 0.0, 0.0};
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c)
                e[c] += _shell.membrane[v][r][c] * motion[v][r];
    const double two_area = _shell.two_area;
    stress[0] = (membrane.a * e[0] + membrane.b * e[1]) / two_area;
    stress[1] = (membrane.b * e[0] + membrane.a * e[1]) / two_area;
    stress[2] = membrane.g * e[2] / two_area;
}

// Fills one row of gamma per plate dof at integration point j. Columns 0 to 3 are 2A times the x
// and y derivatives of H_x, then of H_y; columns 4 and 5 are H_x and H_y themselves, without the
// 2A. The caller has to weigh the two groups differently for that reason. It needs the edge
// coefficients of computeDktCoefficients.
void ElementIntegrator::dktRotationMatrix(int32_t j, double (*gamma)[6]) const
{
    const shell_element_t& s = _shell;
    const double* l = quadrature_tables.tri3.points[j];
    const double xi = l[1], eta = l[2], l1 = 1.0 - xi - eta;
    double d[4][9];
    dktDerivatives(xi, eta, d);
    // The quadratic triangle's functions: corners, then the mid-sides 2-3, 3-1, 1-2.
    const double n[6] = {l1 * (2.0 * l1 - 1.0), xi * (2.0 * xi - 1.0), eta * (2.0 * eta - 1.0),
                         4.0 * xi * eta, 4.0 * eta * l1, 4.0 * xi * l1};
    const double *p = s.p, *t = s.t, *q = s.q, *r = s.r;
    // Per vertex the mid-side that follows it and the one before it (edge index k - 4).
    constexpr int32_t AFTER[3] = {2, 0, 1}, BEFORE[3] = {1, 2, 0};
    for (int32_t v = 0; v < 3; ++v) {
        // For vertex 0, a = 2 is mid-side 1-2 and b = 1 is mid-side 3-1, so n[5] and n[4] are its
        // two neighbours.
        const int32_t a = AFTER[v], b = BEFORE[v];
        const double na = n[3 + a], nb = n[3 + b];
        // r is 3 y^2 / l^2 of the edge, so the remaining edge coefficients follow from it without
        // the lengths: an edge along x has r = 0, which gives c = 1/4 and e = -1/2.
        const double c_a = (1.0 - r[a]) / 4.0, c_b = (1.0 - r[b]) / 4.0;
        const double e_a = (r[a] - 2.0) / 4.0, e_b = (r[b] - 2.0) / 4.0;
        const double hx[3] = {(p[a] * na - p[b] * nb) / 4.0, (q[a] * na + q[b] * nb) / 4.0, n[v] - c_a * na - c_b * nb};
        const double hy[3] = {(t[a] * na - t[b] * nb) / 4.0, -n[v] + e_a * na + e_b * nb, -(q[a] * na + q[b] * nb) / 4.0};
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t m = 3 * v + k;
            double* g = gamma[m];
            g[0] = s.y31 * d[0][m] + s.y12 * d[2][m];
            g[1] = -s.x31 * d[0][m] - s.x12 * d[2][m];
            g[2] = s.y31 * d[1][m] + s.y12 * d[3][m];
            g[3] = -s.x31 * d[1][m] - s.x12 * d[3][m];
            g[4] = hx[k];
            g[5] = hy[k];
        }
    }
}

// Adds the part from the in-plane displacements. Their linear gradients are the same all over the
// element, so between points only the stress changes. Only blocks with i <= j are formed, as the
// packed storage holds no others.
void ElementIntegrator::shellGeometricBlock(Mat6d* k, const double* stress, double f) const
{
    const shell_element_t& s = _shell;
    // 2A times the gradient of each vertex's linear function.
    const double bx[3] = {s.y23, s.y31, s.y12}, by[3] = {-s.x23, -s.x31, -s.x12};
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = i; j < 3; ++j) {
            const double g = f * Form(stress, bx[i], by[i], bx[j], by[j]);
            double* out = k[ShellBlockIndex(i, j)].a;
            // Entries 0 and 7 of the 6 x 6 block are (u_x, u_x) and (u_y, u_y); the form does not
            // couple the two directions.
            out[0] += g;
            out[7] += g;
        }
}

// Adds the plate's part: a weighs the products of the rotation gradients, which act through the
// thickness, and b those of the rotations themselves, which stand for the slopes of the
// deflection. A sign change of both rotations leaves the products as they are.
void ElementIntegrator::shellBendingGeometricBlock(Mat6d* k, const double (*gamma)[6], const double* stress,
                                                   double a, double b) const
{
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = i; j < 3; ++j) {
            double* out = k[ShellBlockIndex(i, j)].a;
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t c = 0; c < 3; ++c) {
                    const double* x = gamma[3 * i + r];
                    const double* y = gamma[3 * j + c];
                    const double g = a * (Form(stress, x[0], x[1], y[0], y[1]) + Form(stress, x[2], x[3], y[2], y[3])) +
                                     b * Form(stress, x[4], x[5], y[4], y[5]);
                    out[6 * PLATE_DOFS[r] + PLATE_DOFS[c]] += g;
                }
        }
}

// Sets k, f, lumped and rotary, but adds the geometric stiffness to its target. With kg given, the
// geometric part goes there negated and k stays purely elastic; with kg null, it is added to k
// with its own sign. Without prestress kg is left untouched.
void ElementIntegrator::shellMatricesDyn(Mat6d* k, Mat6d* kg, Vec6d* f, double thickness, double* lumped,
                                         SymMat3d* rotary, const Vec3d (*prestress)[2],
                                         Vec6d* const* body_vectors, const element_inputs_t& inputs)
{
    // The dynamic solver has no thermal loads.
    element_inputs_t mechanical = inputs;
    mechanical.thermal = false;
    // NaN is how shellMatrices is told that there is no gradient; a zero would still run the
    // thermal branch.
    mechanical.temp_gradient = std::numeric_limits<double>::quiet_NaN();
    // This call also fills _shell with the frame, edges and plate coefficients that all the steps
    // below read, so it has to come first.
    shellMatrices(k, f, thickness, body_vectors, mechanical);

    const shell_element_t& s = _shell;
    const double rho = _info.material->density.evaluate(ZERO_POINT, 0.0, 0.0);
    const double two_area = s.two_area, area = two_area / 2.0;
    // A third of the element's mass: two_area 1, thickness 0.1 and density 6000 give 100 per
    // vertex, 300 in all. The test below is written so that a NaN mass fails it too.
    const double vertex_mass = two_area * thickness * rho / 6.0;
    // Without mass the modes have no scale: a massless element ends the run as a solid's does.
    if (!(vertex_mass > 0.0))
        FatalErrorCode(FATAL_DEGENERATE_ELEMENT);
    // The plate's inertia t^2 m / 12 about both in-plane axes and none about the normal: 0.1 and
    // 100 give 0.0833.
    const SymMat3d local{thickness * thickness * vertex_mass / 12.0, thickness * thickness * vertex_mass / 12.0,
                         0.0, 0.0, 0.0, 0.0};
    const SymMat3d inertia = *RotateSymMat3d(&local, &s.frame);
    for (int32_t v = 0; v < 3; ++v) {
        lumped[v] = vertex_mass;
        rotary[v] = inertia;
    }
    if (!prestress)
        return;

    // The prestress motion in the element's frame: u, v and the drilling rotation per vertex.
    double motion[3][3];
    for (int32_t v = 0; v < 3; ++v) {
        // Copies, because rotateVectors works in place and the prestress belongs to the caller.
        Vec3d t = prestress[v][0], r = prestress[v][1];
        rotateVectors(1, &t, &s.frame);
        rotateVectors(1, &r, &s.frame);
        motion[v][0] = t.x;
        motion[v][1] = t.y;
        motion[v][2] = r.z;
    }
    shell_constants_t bending, membrane;
    shellElasticConstants(&bending, &membrane, thickness, 0.0);
    const double sign = kg ? -1.0 : 1.0;
    // Collected apart from k, which shellMatrices has already turned to global axes while these
    // blocks are still in the element's.
    Mat6d geometric[6] = {};
    for (int32_t j = 0; j < 3; ++j) {
        // Has to precede the stress, whose drilling rows depend on the point.
        setMembranePoint(j);
        double stress[3];
        shellStressAtPoint(stress, motion, membrane);
        // The point's area share A/3 times the thickness, over the (2A)^2 carried by the two
        // gradients: t / (12 A).
        shellGeometricBlock(geometric, stress, sign * thickness / (12.0 * area));
        double gamma[9][6];
        dktRotationMatrix(j, gamma);
        // The gradient weight is A/3 times t^3 / 12 over (2A)^2, which is t^3 / (144 A). The
        // rotations carry no 2A, so their weight is plainly A t / 3.
        shellBendingGeometricBlock(geometric, gamma, stress, sign * thickness * thickness * thickness / (144.0 * area),
                                   sign * area * thickness / 3.0);
    }
    Mat6d* target = kg ? kg : k;
    for (int32_t b = 0; b < 6; ++b) {
        Mat6d turned;
        CongruenceMat6dFrame(&geometric[b], &s.frame, &turned);
        AddAssignMat6d(&target[b], &turned);
    }
}
