/*
 * Recovers shell stresses from nodal displacements, and nodal forces from stored states.
 * shellStress prepares the element, turns the displacements into its frame and evaluates strains
 * point by point, writing surface stresses in global axes and state records in local ones. Record
 * 0 is the centroid and records 1 to 3 are the integration points; shellStateForce integrates
 * those three back into forces, and shellStressFromState rebuilds both surface stresses from one
 * record. The strain rows in _shell belong to the point set last, so they must be set again before
 * each evaluation.
 */
#include <cmath>

#include "control/model/materials.h"
#include "elements/block_ops.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "elements/shell/shell_element.h"

namespace {

const double ZERO_POINT[3] = {0.0, 0.0, 0.0};
constexpr double CENTROID[3] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
constexpr int32_t MEMBRANE_DOFS[3] = {0, 1, 5};
constexpr int32_t BENDING_DOFS[3] = {2, 3, 4};

// (1 / 2A) B u of one part: the strains (or curvatures) of the vertices' local dofs.
void PlaneStrain(const double (*held)[3][3], const int32_t* dofs, const Vec6d* local, double two_area,
                 double* strain)
{
    for (int32_t s = 0; s < 3; ++s) {
        double sum = 0.0;
        for (int32_t v = 0; v < 3; ++v) {
            // The six dofs are read as consecutive doubles from tx on, so index 5 is rz.
            const double* u = &local[v].tx;
            for (int32_t r = 0; r < 3; ++r)
                sum += held[v][r][s] * u[dofs[r]];
        }
        strain[s] = sum / two_area;
    }
}

// D e with D = [[a, b, 0], [b, a, 0], [0, 0, g]].
void PlaneStress(const shell_constants_t& c, const double* e, double* out)
{
    out[0] = c.a * e[0] + c.b * e[1];
    out[1] = c.b * e[0] + c.a * e[1];
    // e[2] is the engineering shear strain, so it takes g and not 2g.
    out[2] = c.g * e[2];
}

// f_i += w B_i^T s (the held rows, so w carries the 1/(2A) and the point's area share).
void AddPlaneForce(Vec6d* f, const double (*held)[3][3], const int32_t* dofs, const double* s, double w)
{
    for (int32_t v = 0; v < 3; ++v) {
        double* out = &f[v].tx;
        for (int32_t r = 0; r < 3; ++r)
            out[dofs[r]] += w * (held[v][r][0] * s[0] + held[v][r][1] * s[1] + held[v][r][2] * s[2]);
    }
}

// The plane stress (xx, yy, xy) of the local frame as a global tensor R^T S R.
SymMat3d GlobalPlaneStress(const Mat3d& frame, double xx, double yy, double xy)
{
    // The components run xx, yy, zz, xy, xz, yz; those across the shell are zero in plane stress.
    const SymMat3d local{xx, yy, 0.0, xy, 0.0, 0.0};
    SymMat3d global;
    TransformSymMat3d(&global, &frame, &local);
    return global;
}

SymMat3f Rounded(const SymMat3d& s)
{
    SymMat3f r;
    r.assign(&s);
    return r;
}

} // namespace

// Returns how many points it wrote to each surface array, 4 or 7, while state always gets four
// records. thermal_state may be null; when it is given, the thermal parts go there and are left
// out of both state and the surface stresses.
int32_t ElementIntegrator::shellStress(SymMat3d* surface1, SymMat3d* surface2, const shell_stress_input_t& in,
                                       SymMat3f* state, SymMat3f* thermal_state)
{
    const double thickness = in.thickness;
    shell_constants_t bending, membrane;
    // Must come before any strain: it sets the frame, the edges and the u_x and u_y membrane rows,
    // which the point calls below do not refresh.
    const double temperature = prepareShell(thickness, in.thermal, &bending, &membrane);
    const shell_element_t& s = _shell;
    Vec6d local[3];
    for (int32_t v = 0; v < 3; ++v) {
        const Vec6d& d = in.displacements[v];
        const Vec3d t{d.tx, d.ty, d.tz};
        const Vec3d w{d.rx, d.ry, d.rz};
        Vec3d lt, lw;
        // The strain rows are written in local axes, so translations and rotations are both turned
        // into the frame first.
        MulMat3dVec3d(&lt, &s.frame, &t);
        MulMat3dVec3d(&lw, &s.frame, &w);
        local[v].setHalves(&lt, &lw);
    }

    const material_t& m = *_info.material;
    // Nodal temperatures count from this offset: the expansion coefficient is looked up at
    // reference + t, but the free strain is the coefficient times t alone.
    const double reference = m.alpha_offset.evaluate(ZERO_POINT, 0.0, 0.0);
    // The stress a free thermal strain (or curvature) e would cause in both directions.
    auto free_part = [](const shell_constants_t& c, double e) { return -(c.a + c.b) * e; };
    // A hindered expansion presses, hence the minus sign: a = 4, b = 1 and a free strain of 0.001
    // give -0.005 in both directions.
    auto membrane_thermal = [&](const double* l) {
        if (!in.thermal)
            return 0.0;
        const double t = shellPointTemperature(l);
        return free_part(membrane, m.alpha.evaluate(ZERO_POINT, 0.0, reference + t) * t);
    };
    // NaN means no gradient. The coefficient is taken at the single temperature from prepareShell,
    // so the thermal moment is the same at all points.
    const double gradient = in.temp_gradient;
    const double bending_thermal =
        std::isnan(gradient) ? 0.0 : free_part(bending, m.alpha.evaluate(ZERO_POINT, 0.0, temperature) * gradient);
    // Thermal parts go to their own records when there are some, else into the stresses.
    const double kept = thermal_state ? 0.0 : 1.0;

    // s refers to _shell, so PlaneStrain sees the drilling rows that setMembraneRows has just
    // written for l.
    auto membrane_at = [&](const double* l, double* out, double* thermal_part) {
        setMembraneRows(l);
        double e[3];
        PlaneStrain(s.membrane, MEMBRANE_DOFS, local, s.two_area, e);
        PlaneStress(membrane, e, out);
        *thermal_part = membrane_thermal(l);
    };
    // The plate rows take the second and third area coordinates as xi and eta; the first follows
    // from them.
    auto moment_at = [&](const double* l, double* out) {
        setBendingRows(l[1], l[2]);
        double k[3];
        PlaneStrain(s.bending, BENDING_DOFS, local, s.two_area, k);
        PlaneStress(bending, k, out);
    };
    // Equal free strains in both directions cause no shear, so the third component of each part
    // has no thermal share. The record rounds to float.
    auto store = [&](int32_t record, const double* sigma, double sigma_thermal, const double* moment) {
        const shell_state_t mechanical{{sigma[0] + kept * sigma_thermal, sigma[1] + kept * sigma_thermal, sigma[2]},
                                       {moment[0] + kept * bending_thermal, moment[1] + kept * bending_thermal,
                                        moment[2]}};
        state[record] = ShellStateRecord(mechanical);
        if (thermal_state)
            thermal_state[record] = ShellStateRecord(
                shell_state_t{{sigma_thermal, sigma_thermal, 0.0}, {bending_thermal, bending_thermal, 0.0}});
    };

    // These are the points at which the stiffness is integrated, so forces summed from their
    // records match it.
    for (int32_t i = 0; i < 3; ++i) {
        const double* l = quadrature_tables.tri3.points[i];
        double sigma[3], sigma_thermal, moment[3];
        membrane_at(l, sigma, &sigma_thermal);
        moment_at(l, moment);
        store(1 + i, sigma, sigma_thermal, moment);
    }

    // The centroid comes first, then the corners, and the mid-sides too if the geometry has six
    // nodes: 7 points, otherwise 4.
    const int32_t points = 1 + (_n_geometry_nodes == 6 ? 6 : 3);
    // A moment M per length bends the surfaces to plus and minus 6 M / t^2: thickness 0.1 gives a
    // factor of 600, so a moment of 2 gives 1200.
    const double factor = 6.0 / (thickness * thickness);
    for (int32_t k = 0; k < points; ++k) {
        const double* l = k == 0 ? CENTROID : quadrature_tables.tri_nodal_points[k - 1];
        double sigma[3], sigma_thermal, moment[3];
        membrane_at(l, sigma, &sigma_thermal);
        moment_at(l, moment);
        if (k == 0)
            store(0, sigma, sigma_thermal, moment);
        const double sx = sigma[0] + kept * sigma_thermal, sy = sigma[1] + kept * sigma_thermal;
        const double mx = factor * (moment[0] + kept * bending_thermal);
        const double my = factor * (moment[1] + kept * bending_thermal);
        const double mxy = factor * moment[2];
        // The same bending part is added on one surface and taken off on the other, so their mean
        // is the membrane stress.
        surface1[k] = GlobalPlaneStress(s.frame, sx + mx, sy + my, sigma[2] + mxy);
        surface2[k] = GlobalPlaneStress(s.frame, sx - mx, sy - my, sigma[2] - mxy);
    }
    return points;
}

// Works from the record alone, with a frame of its own, so it needs no prepareShell and leaves
// _shell as it is.
void ElementIntegrator::shellStressFromState(SymMat3f* surface1, SymMat3f* surface2, const SymMat3f& state,
                                             double thickness) const
{
    double x[3], y[3];
    Mat3d frame;
    setShellFrame(_info.geometry, x, y, &frame);
    const float factor = static_cast<float>(6.0 / (thickness * thickness));
    // The record is read as two runs of three floats: xx, yy, zz hold the membrane stress and xy,
    // xz, yz the moment, each as xx, yy, xy.
    const float* sigma = &state.xx;
    const float* moment = &state.xy;
    float upper[3], lower[3];
    for (int32_t c = 0; c < 3; ++c) {
        // With thickness 1 the factor is 6, so a stress of 10 and a moment of 2 give 22 here and
        // -2 below.
        upper[c] = sigma[c] + factor * moment[c];
        lower[c] = sigma[c] - factor * moment[c];
    }
    *surface1 = Rounded(GlobalPlaneStress(frame, upper[0], upper[1], upper[2]));
    *surface2 = Rounded(GlobalPlaneStress(frame, lower[0], lower[1], lower[2]));
}

// Overwrites f with the nodal forces, in global axes, that balance the stored stresses and
// moments.
void ElementIntegrator::shellStateForce(Vec6d* f, const SymMat3f* states, double thickness)
{
    shell_constants_t bending, membrane;
    // Called for the frame, edges and strain rows; the stresses are already known, so the elastic
    // constants play no part.
    prepareShell(thickness, false, &bending, &membrane);
    for (int32_t v = 0; v < 3; ++v)
        f[v] = Vec6d{};
    // Each point weighs a third of the area and the held rows carry 2A: 1/6 in all. The
    // membrane state is a stress, so its force per length takes the thickness.
    for (int32_t i = 0; i < 3; ++i) {
        // Record 0 is skipped, as the centroid is not an integration point.
        const shell_state_t s = ShellStateOf(states[1 + i]);
        setMembranePoint(i);
        AddPlaneForce(f, _shell.membrane, MEMBRANE_DOFS, s.membrane, thickness / 6.0);
        setBendingPoint(i);
        AddPlaneForce(f, _shell.bending, BENDING_DOFS, s.moment, 1.0 / 6.0);
    }
    // Comes last, because the sums above are in local axes.
    turnShellLoads(f);
}
