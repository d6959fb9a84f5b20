#include "elements/shell/shell_element.h"

#include <cmath>

#include "control/base/fatal_error.h"
#include "control/model/body_loads.h"
#include "control/model/materials.h"
#include "control/model/shell_thickness.h"
#include "elements/assembly_state.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"

namespace {

const double ZERO_POINT[3] = {0.0, 0.0, 0.0};

// Positions of the membrane and the plate dofs in a vertex's six.
constexpr int32_t MEMBRANE_DOFS[3] = {0, 1, 5};
constexpr int32_t BENDING_DOFS[3] = {2, 3, 4};

// The drilling tie's stiffness per unit volume, as a share of the shear modulus: it moves
// the answers of held shells by about that share and puts the turn it holds well above
// the rounding of the membrane's own entries.
constexpr double DRILLING_TIE = 1e-6;
constexpr double MEAN_TURN[3] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};

// K_ij += B_i^T D B_j for the held matrices (2A B^T per vertex), D = [[a, b, 0], [b, a, 0],
// [0, 0, g]] already carrying the point's weight and the 1/(2A)^2.
void AddPlaneStiffness(Mat6d* k, const double (*held)[3][3], const int32_t* dofs, double g, double a, double b)
{
    for (int32_t i = 0; i < 3; ++i) {
        // D B_i (rows: the three strains; columns: vertex i's three dofs).
        double db[3][3];
        for (int32_t r = 0; r < 3; ++r) {
            const double* h = held[i][r];
            db[0][r] = a * h[0] + b * h[1];
            db[1][r] = b * h[0] + a * h[1];
            db[2][r] = g * h[2];
        }
        for (int32_t j = i; j < 3; ++j) {
            double* out = k[ShellBlockIndex(i, j)].a;
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t c = 0; c < 3; ++c) {
                    const double* h = held[j][c];
                    out[6 * dofs[r] + dofs[c]] += h[0] * db[0][r] + h[1] * db[1][r] + h[2] * db[2][r];
                }
        }
    }
}

// f_i gains h times the sum of the e_xx and e_yy columns of each held row: the load of an
// equal free strain (or curvature) in both directions.
void AddEqualStrainLoad(Vec6d* f, const double (*held)[3][3], const int32_t* dofs, double h)
{
    for (int32_t i = 0; i < 3; ++i) {
        double* v = &f[i].tx;
        for (int32_t r = 0; r < 3; ++r)
            v[dofs[r]] += h * (held[i][r][0] + held[i][r][1]);
    }
}

} // namespace

double ShellThicknessOf(elem_t* e, int32_t number)
{
    const double* t = shell_thickness.at(e->faceSlots()[0]);
    if (!t)
        FatalError(FATAL_BAD_MODEL_DATA, "Shell element %d has no thickness", number);
    return *t;
}

shell_state_t ShellStateOf(const SymMat3f& s) { return shell_state_t{{s.xx, s.yy, s.zz}, {s.xy, s.xz, s.yz}}; }

SymMat3f ShellStateRecord(const shell_state_t& s)
{
    return SymMat3f{static_cast<float>(s.membrane[0]), static_cast<float>(s.membrane[1]),
                    static_cast<float>(s.membrane[2]), static_cast<float>(s.moment[0]),
                    static_cast<float>(s.moment[1]),   static_cast<float>(s.moment[2])};
}

void ElementIntegrator::setShellFrame(const Vec3d* vertices, double* x, double* y, Mat3d* frame) const
{
    const Vec3d e1 = vertices[1] - vertices[0];
    const Vec3d e2 = vertices[2] - vertices[1];
    Vec3d normal;
    CrossVec3d(&normal, &e1, &e2);
    const double length = NormVec3d(&e1), area = NormVec3d(&normal);
    if (length == 0.0 || area == 0.0)
        FatalError(FATAL_DEGENERATE_ELEMENT, "Degenerate element %d", _element_number - 1);
    const Vec3d axis1 = Scaled(e1, 1.0 / length), axis3 = Scaled(normal, 1.0 / area);
    Vec3d axis2;
    CrossVec3d(&axis2, &axis3, &axis1);
    *frame = Mat3d{{axis1.x, axis1.y, axis1.z, axis2.x, axis2.y, axis2.z, axis3.x, axis3.y, axis3.z}};
    for (int32_t i = 0; i < 3; ++i) {
        const Vec3d d = vertices[i] - vertices[0];
        x[i] = DotVec3d(&axis1, &d);
        y[i] = DotVec3d(&axis2, &d);
    }
}

void ElementIntegrator::shellElasticConstants(shell_constants_t* bending, shell_constants_t* membrane,
                                              double thickness, double temperature) const
{
    const material_t& m = *_info.material;
    const double e = m.E1.evaluate(ZERO_POINT, 0.0, temperature);
    const double nu = m.nu12.evaluate(ZERO_POINT, 0.0, temperature);
    membrane->g = e / (2.0 * (1.0 + nu));
    membrane->a = e / (1.0 - nu * nu);
    membrane->b = nu * e / (1.0 - nu * nu);
    const double s = thickness * thickness * thickness / 12.0;
    *bending = shell_constants_t{membrane->g * s, membrane->a * s, membrane->b * s};
}

double ElementIntegrator::setShellEdges(const double* x, const double* y)
{
    shell_element_t& s = _shell;
    s.x23 = x[1] - x[2];
    s.x31 = x[2] - x[0];
    s.x12 = x[0] - x[1];
    s.y23 = y[1] - y[2];
    s.y31 = y[2] - y[0];
    s.y12 = y[0] - y[1];
    s.two_area = s.x31 * s.y12 - s.x12 * s.y31;
    if (s.two_area == 0.0)
        FatalError(FATAL_DEGENERATE_ELEMENT, "Degenerate element %d", _element_number - 1);
    return s.two_area;
}

void ElementIntegrator::computeDktCoefficients()
{
    shell_element_t& s = _shell;
    const double xs[3] = {s.x23, s.x31, s.x12}, ys[3] = {s.y23, s.y31, s.y12};
    for (int32_t k = 0; k < 3; ++k) {
        const double l2 = xs[k] * xs[k] + ys[k] * ys[k];
        s.p[k] = -6.0 * xs[k] / l2;
        s.t[k] = -6.0 * ys[k] / l2;
        s.q[k] = 3.0 * xs[k] * ys[k] / l2;
        s.r[k] = 3.0 * ys[k] * ys[k] / l2;
    }
}

void ElementIntegrator::setMembraneB()
{
    shell_element_t& s = _shell;
    // (j, k) = (2, 3), (3, 1), (1, 2): row u_x (y_jk, 0, x_kj), row u_y (0, x_kj, y_jk).
    const double yjk[3] = {s.y23, s.y31, s.y12}, xkj[3] = {-s.x23, -s.x31, -s.x12};
    for (int32_t v = 0; v < 3; ++v) {
        double(*m)[3] = s.membrane[v];
        m[0][0] = yjk[v];
        m[0][1] = 0.0;
        m[0][2] = xkj[v];
        m[1][0] = 0.0;
        m[1][1] = xkj[v];
        m[1][2] = yjk[v];
    }
}

void ElementIntegrator::setMembranePoint(int32_t i) { setMembraneRows(quadrature_tables.tri3.points[i]); }

void ElementIntegrator::setMembraneRows(const double* l)
{
    shell_element_t& s = _shell;
    // The drilling rows: vertex v with (j, k) its successors, from its two edges' normal
    // rotations weighted by the area coordinates of the point.
    const double f[3] = {l[1] * s.y12 - l[2] * s.y31, l[2] * s.y23 - l[0] * s.y12, l[0] * s.y31 - l[1] * s.y23};
    const double m[3] = {-l[1] * s.x12 + l[2] * s.x31, -l[2] * s.x23 + l[0] * s.x12,
                         -l[0] * s.x31 + l[1] * s.x23};
    const double ys[3] = {s.y23, s.y31, s.y12}, xs[3] = {-s.x23, -s.x31, -s.x12};
    for (int32_t v = 0; v < 3; ++v) {
        double* row = s.membrane[v][2];
        row[0] = f[v] * ys[v] / 2.0;
        row[1] = m[v] * xs[v] / 2.0;
        row[2] = (f[v] * xs[v] + m[v] * ys[v]) / 2.0;
    }
    if (s.held_edges != 0)
        dropHeldBulges(l);
}

void ElementIntegrator::dropHeldBulges(const double* l)
{
    shell_element_t& s = _shell;
    // Edge k from vertex a = k + 1 to b = k + 2 (mod 3) moves by L_a L_b (theta_b - theta_a)
    // c / 2 in the membrane's field, c = (y_b - y_a, x_a - x_b); its strains come from the
    // gradient of L_a L_b, and the rows of both ends lose them.
    const double ys[3] = {s.y23, s.y31, s.y12}, xs[3] = {-s.x23, -s.x31, -s.x12};
    for (int32_t k = 0; k < 3; ++k) {
        if (!(s.held_edges & (1u << k)))
            continue;
        const int32_t a = (k + 1) % 3, b = (k + 2) % 3;
        const double cx = s.y[b] - s.y[a], cy = s.x[a] - s.x[b];
        const double gx = l[a] * ys[b] + l[b] * ys[a], gy = l[a] * xs[b] + l[b] * xs[a];
        const double strain[3] = {cx * gx / 2.0, cy * gy / 2.0, (cx * gy + cy * gx) / 2.0};
        for (int32_t c = 0; c < 3; ++c) {
            s.membrane[b][2][c] -= strain[c];
            s.membrane[a][2][c] += strain[c];
        }
    }
}

void ElementIntegrator::addMembraneStiffness(Mat6d* k, double cg, double ca, double cb) const
{
    AddPlaneStiffness(k, _shell.membrane, MEMBRANE_DOFS, cg, ca, cb);
}

void ElementIntegrator::addDrillingTie(Mat6d* k, double stiffness, const double* turn_weights) const
{
    const shell_element_t& s = _shell;
    // d(theta - w) per vertex over (u_x, u_y, theta_z); the linear field's derivatives are
    // dN/dx = y_jk / 2A and dN/dy = x_kj / 2A.
    const double yjk[3] = {s.y23, s.y31, s.y12}, xkj[3] = {-s.x23, -s.x31, -s.x12};
    const double h = 1.0 / (2.0 * s.two_area);
    double d[3][3];
    for (int32_t v = 0; v < 3; ++v) {
        d[v][0] = h * xkj[v];
        d[v][1] = -h * yjk[v];
        d[v][2] = turn_weights[v];
    }
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = i; j < 3; ++j) {
            double* out = k[ShellBlockIndex(i, j)].a;
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t c = 0; c < 3; ++c)
                    out[6 * MEMBRANE_DOFS[r] + MEMBRANE_DOFS[c]] += stiffness * d[i][r] * d[j][c];
        }
}

void ElementIntegrator::setBendingPoint(int32_t i)
{
    const double* l = quadrature_tables.tri3.points[i];
    setBendingRows(l[1], l[2]);
}

void ElementIntegrator::dktDerivatives(double xi, double eta, double (*d)[9]) const
{
    const shell_element_t& s = _shell;
    const double *p = s.p, *t = s.t, *q = s.q, *r = s.r;
    const double a = 1.0 - 2.0 * xi, b = 1.0 - 2.0 * eta;
    // Derivatives of the rotation interpolations H_x and H_y (Batoz, Bathe and Ho) over the
    // nine plate dofs (w, theta_x, theta_y per vertex); index k - 4 of the edge terms.
    const double hx_xi[9] = {p[2] * a + (p[1] - p[2]) * eta,
                             q[2] * a - (q[1] + q[2]) * eta,
                             -4.0 + 6.0 * (xi + eta) + r[2] * a - (r[1] + r[2]) * eta,
                             -p[2] * a + (p[0] + p[2]) * eta,
                             q[2] * a - (q[2] - q[0]) * eta,
                             -2.0 + 6.0 * xi + r[2] * a + (r[0] - r[2]) * eta,
                             -(p[1] + p[0]) * eta,
                             (q[0] - q[1]) * eta,
                             -(r[1] - r[0]) * eta};
    const double hy_xi[9] = {t[2] * a + (t[1] - t[2]) * eta,
                             1.0 + r[2] * a - (r[1] + r[2]) * eta,
                             -q[2] * a + (q[1] + q[2]) * eta,
                             -t[2] * a + (t[0] + t[2]) * eta,
                             -1.0 + r[2] * a + (r[0] - r[2]) * eta,
                             -q[2] * a - (q[0] - q[2]) * eta,
                             -(t[0] + t[1]) * eta,
                             (r[0] - r[1]) * eta,
                             -(q[0] - q[1]) * eta};
    const double hx_eta[9] = {-p[1] * b - (p[2] - p[1]) * xi,
                              q[1] * b - (q[1] + q[2]) * xi,
                              -4.0 + 6.0 * (xi + eta) + r[1] * b - (r[1] + r[2]) * xi,
                              (p[0] + p[2]) * xi,
                              (q[0] - q[2]) * xi,
                              -(r[2] - r[0]) * xi,
                              p[1] * b - (p[0] + p[1]) * xi,
                              q[1] * b + (q[0] - q[1]) * xi,
                              -2.0 + 6.0 * eta + r[1] * b + (r[0] - r[1]) * xi};
    const double hy_eta[9] = {-t[1] * b - (t[2] - t[1]) * xi,
                              1.0 + r[1] * b - (r[1] + r[2]) * xi,
                              -q[1] * b + (q[1] + q[2]) * xi,
                              (t[0] + t[2]) * xi,
                              (r[0] - r[2]) * xi,
                              -(q[0] - q[2]) * xi,
                              t[1] * b - (t[0] + t[1]) * xi,
                              -1.0 + r[1] * b + (r[0] - r[1]) * xi,
                              -q[1] * b - (q[0] - q[1]) * xi};
    for (int32_t m = 0; m < 9; ++m) {
        d[0][m] = hx_xi[m];
        d[1][m] = hy_xi[m];
        d[2][m] = hx_eta[m];
        d[3][m] = hy_eta[m];
    }
}

void ElementIntegrator::setBendingRows(double xi, double eta)
{
    shell_element_t& s = _shell;
    double derivatives[4][9];
    dktDerivatives(xi, eta, derivatives);
    const double *hx_xi = derivatives[0], *hy_xi = derivatives[1], *hx_eta = derivatives[2], *hy_eta = derivatives[3];
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t d = 0; d < 3; ++d) {
            const int32_t m = 3 * v + d;
            double* row = s.bending[v][d];
            row[0] = s.y31 * hx_xi[m] + s.y12 * hx_eta[m];
            row[1] = -s.x31 * hy_xi[m] - s.x12 * hy_eta[m];
            row[2] = -s.x31 * hx_xi[m] - s.x12 * hx_eta[m] + s.y31 * hy_xi[m] + s.y12 * hy_eta[m];
        }
}

void ElementIntegrator::addBendingStiffness(Mat6d* k, double cg, double ca, double cb) const
{
    AddPlaneStiffness(k, _shell.bending, BENDING_DOFS, cg, ca, cb);
}

double ElementIntegrator::shellPointTemperature(const double* l) const
{
    return l[0] * _info.temperatures[0] + l[1] * _info.temperatures[1] + l[2] * _info.temperatures[2];
}

void ElementIntegrator::addShellThermalLoad(Vec6d* f, double ca, double cb, double two_area, const double* l) const
{
    const material_t& m = *_info.material;
    const double t = shellPointTemperature(l);
    const double t0 = m.alpha_offset.evaluate(ZERO_POINT, 0.0, 0.0);
    const double a = m.alpha.evaluate(ZERO_POINT, 0.0, t0 + t);
    AddEqualStrainLoad(f, _shell.membrane, MEMBRANE_DOFS, a * t * two_area * (ca + cb));
}

void ElementIntegrator::addShellBendingThermalLoad(Vec6d* f, double ca, double cb, double gradient,
                                                   double two_area, double temperature) const
{
    const double a = _info.material->alpha.evaluate(ZERO_POINT, 0.0, temperature);
    AddEqualStrainLoad(f, _shell.bending, BENDING_DOFS, a * gradient * two_area * (ca + cb));
}

void ElementIntegrator::addShellBodyLoad(double factor, const body_load_t& record, Vec6d* vector) const
{
    if ((!record.has_rotation && !record.has_acceleration) || !record.appliesTo(_element_number - 1, true))
        return;
    const Vec3d* x = _info.geometry;
    const Vec3d centroid{(x[0].x + x[1].x + x[2].x) / 3.0, (x[0].y + x[1].y + x[2].y) / 3.0,
                         (x[0].z + x[1].z + x[2].z) / 3.0};
    const Vec3d acc = record.accelerationAt(centroid);
    for (int32_t i = 0; i < 3; ++i) {
        vector[i].tx += factor * acc.x / 3.0;
        vector[i].ty += factor * acc.y / 3.0;
        vector[i].tz += factor * acc.z / 3.0;
    }
}

void ElementIntegrator::turnShellLoads(Vec6d* f) const
{
    for (int32_t i = 0; i < 3; ++i) {
        const Vec6d local = f[i];
        RotateVec6d(&_shell.frame, &local, &f[i]);
    }
}

double ElementIntegrator::prepareShell(double thickness, bool thermal_run, shell_constants_t* bending,
                                       shell_constants_t* membrane)
{
    shell_element_t& s = _shell;
    setShellFrame(_info.geometry, s.x, s.y, &s.frame);
    const material_t& m = *_info.material;
    double temperature = 0.0;
    if (m.needsPointTemperature(thermal_run))
        temperature = m.alpha_offset.evaluate(ZERO_POINT, 0.0, 0.0) +
                      (_info.temperatures[0] + _info.temperatures[1] + _info.temperatures[2]) / 3.0;
    shellElasticConstants(bending, membrane, thickness, temperature);
    setShellEdges(s.x, s.y);
    computeDktCoefficients();
    setMembraneB();
    return temperature;
}

void ElementIntegrator::shellMatrices(Mat6d* k, Vec6d* f, double thickness, Vec6d* const* body_vectors,
                                      const element_inputs_t& inputs)
{
    const material_t& m = *_info.material;
    const double rho = m.density.evaluate(ZERO_POINT, 0.0, 0.0);
    for (int32_t b = 0; b < 6; ++b)
        k[b] = Mat6d{};
    for (int32_t i = 0; i < 3; ++i)
        f[i] = Vec6d{};

    shell_constants_t bending, membrane;
    const double temperature = prepareShell(thickness, inputs.thermal, &bending, &membrane);
    const double two_area = _shell.two_area;
    _volume = thickness * two_area / 2.0;

    const double cm = thickness / (6.0 * two_area);
    const double cg = cm * membrane.g, ca = cm * membrane.a, cb = cm * membrane.b;
    for (int32_t i = 0; i < 3; ++i) {
        setMembranePoint(i);
        addMembraneStiffness(k, cg, ca, cb);
        if (inputs.thermal)
            addShellThermalLoad(f, ca, cb, two_area, quadrature_tables.tri3.points[i]);
    }
    // A flat patch of these membranes turns about its normal for nothing when every vertex
    // takes the same drilling rotation and none moves. A shell's neighbour at an angle or a
    // held drilling rotation stops that; a solid face does not (a solid node takes no
    // rotation), so on a solid's skin, and on the fin it runs on into, the turn is left to
    // rounding. The tie costs nothing in rigid motions and uniform strains, so the element
    // still passes the patch test, and it is small beside the membrane's own stiffness.
    if (inputs.drilling_tie)
        addDrillingTie(k, DRILLING_TIE * membrane.g * _volume, MEAN_TURN);
    // A vertex between two held edges bends neither, so nothing else of this element holds
    // its drilling rotation: it is tied to the membrane's turn alone, which costs nothing in
    // rigid motions and uniform strains (a shell held at all three vertices was singular).
    for (int32_t v = 0; v < 3; ++v)
        if ((_shell.held_edges | (1u << v)) == 7u) {
            double own[3] = {0.0, 0.0, 0.0};
            own[v] = 1.0;
            addDrillingTie(k, DRILLING_TIE * membrane.g * _volume, own);
        }
    if (inputs.thermal)
        turnShellLoads(f);
    for (int32_t b = 0; b < inputs.n_body_loads; ++b)
        addShellBodyLoad(_volume * rho, inputs.body_loads[b], body_vectors[b]);

    const double cbend = 1.0 / (6.0 * two_area);
    const double bg = cbend * bending.g, ba = cbend * bending.a, bb = cbend * bending.b;
    const bool gradient = !std::isnan(inputs.temp_gradient);
    Vec6d bending_load[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        setBendingPoint(i);
        addBendingStiffness(k, bg, ba, bb);
        if (gradient)
            addShellBendingThermalLoad(bending_load, ba, bb, inputs.temp_gradient, two_area, temperature);
    }
    if (gradient) {
        turnShellLoads(bending_load);
        for (int32_t i = 0; i < 3; ++i)
            AddAssignVec6d(&f[i], &bending_load[i]);
    }

    for (int32_t b = 0; b < 6; ++b) {
        const Mat6d local = k[b];
        CongruenceMat6dFrame(&local, &_shell.frame, &k[b]);
    }
}
