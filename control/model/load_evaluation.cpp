/*
 * Evaluates force-type and temperature loads at one point, as a force in out[0..2] and a moment in
 * out[3..5], or a temperature in out[0]. Force-type loads pass through a chain of cases in which
 * the first match wins: CFD pressures, pin loads, totals, constant loads, then loads varying
 * linearly in their coordinate system. Both evaluate methods clear the output first, so a case
 * writes just its own part.
 */
#include <cmath>

#include "control/model/cfd_data.h"
#include "control/model/loads.h"
#include "elements/block_ops.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"

namespace {

void Clear(double* out)
{
    for (int k = 0; k < 6; ++k)
        out[k] = 0.0;
}

void PutForce(double* out, const Vec3d& f)
{
    out[0] = f.x;
    out[1] = f.y;
    out[2] = f.z;
}

void PutMoment(double* out, const Vec3d& m)
{
    out[3] = m.x;
    out[4] = m.y;
    out[5] = m.z;
}

// t1 x t2, of unit length unless it is zero (node and edge points).
Vec3d SurfaceNormal(const Vec3d* tangents)
{
    Vec3d n;
    CrossVec3d(&n, &tangents[0], &tangents[1]);
    NormalizeVec3d(&n);
    return n;
}

Vec3d UnitDirection(const Vec3d& t)
{
    Vec3d u;
    return *UnitVec3d(&u, &t);
}

// A vector given in the system cs, in global axes at p.
Vec3d ToGlobal(int32_t cs, const Vec3d& p, const Vec3d& v)
{
    if (cs == 0)
        return v;
    // The axes can turn with position, as the radial one of a cylindrical system does, so the
    // rotation is taken at p.
    const Mat3d* r = GetCoordinateSystemRotation(cs, &p);
    return *MulMat3dTVec3dTmp(r, &v);
}

} // namespace

void press_bc_t::evaluate(double* out, const Vec3f& point, const Vec3d* tangents, const load_site_t& site) const
{
    Clear(out);
    const Vec3d p{point.x, point.y, point.z};
    const Vec3d n = SurfaceNormal(tangents);
    if (cfd) {
        PutForce(out, Scaled(n, -CfdValueAtFacePoint(*cfd, site)));
        return;
    }
    if (kind == PK_PIN) {
        pinLoadFactor(point, tangents, out);
        return;
    }
    const double s = use_extent ? extent : 1.0;
    const Vec3d v{value[0], value[1], value[2]};
    // Must come before the gradient test: a total load keeps its moment in the first gradient row,
    // which would otherwise be read as a variation over space.
    if (kind == PK_TOTAL) {
        PutForce(out, Scaled(ToGlobal(cs, p, v), 1.0 / s));
        PutMoment(out, Vec3d{gradient[0][0] / s, gradient[0][1] / s, gradient[0][2] / s});
        return;
    }

    if (std::isnan(gradient[0][0])) {
        switch (kind) {
        case PK_PRESSURE:
            PutForce(out, Scaled(n, -value[1]));
            break;
        case PK_FORCE:
            PutForce(out, ToGlobal(cs, p, v));
            break;
        case PK_MOMENT_ABOUT:
            PutMoment(out, Scaled(UnitDirection(tangents[2]), value[1]));
            break;
        case PK_MOMENT:
            PutMoment(out, v);
            break;
        default:
            break;
        }
        for (int k = 0; k < 6; ++k)
            out[k] /= s;
        return;
    }

    // A load varying linearly over the coordinates of its system, in its units.
    const coord_sys_t& system = coord_systems[cs];
    Vec3d q = CoordinateSystem::toLocal(system, p);
    // With length_unit 0.001 a local x of 0.5 becomes 500, so a gradient of 2 along x and a value
    // of 3 give 1003 before the factor.
    q.x /= length_unit;
    q.y /= system.type == CS_CYLINDRICAL || system.type == CS_SPHERICAL ? angle_unit : length_unit;
    q.z /= system.type == CS_SPHERICAL ? angle_unit : length_unit;
    double g[3];
    for (int i = 0; i < 3; ++i)
        g[i] = (gradient[i][0] * q.x + gradient[i][1] * q.y + gradient[i][2] * q.z + value[i]) * factor;
    const Vec3d gv{g[0], g[1], g[2]};
    switch (kind) {
    case PK_PRESSURE:
        PutForce(out, Scaled(n, -g[1]));
        break;
    case PK_FORCE:
        PutForce(out, ToGlobal(cs, p, gv));
        break;
    case PK_MOMENT_ABOUT:
        PutMoment(out, Scaled(UnitDirection(tangents[2]), g[1]));
        break;
    case PK_MOMENT:
        PutMoment(out, gv);
        break;
    default:
        break;
    }
}

double press_bc_t::pinLoadFactor(const Vec3f& point, const Vec3d* tangents, double* out) const
{
    const Vec3d p{point.x, point.y, point.z};
    Vec3d m;
    CrossVec3d(&m, &tangents[0], &tangents[1]);
    const Mat3d* rotation = GetCoordinateSystemRotation(cs, &p);
    const Vec3d radial{rotation->a[0], rotation->a[1], rotation->a[2]};
    const coord_sys_t& system = coord_systems[cs];
    const Vec3d d{value[0] * system.axis1.x + value[1] * system.axis2.x,
                  value[0] * system.axis1.y + value[1] * system.axis2.y,
                  value[0] * system.axis1.z + value[1] * system.axis2.z};
    const Vec3d direction = UnitDirection(d);
    double c = DotVec3d(&direction, &radial);
    // Where the normal points against the radial direction, as on the wall of a hole, c changes
    // sign. A wall point 60 degrees off the load's direction has c = 0.5, then -0.5, and a factor
    // of 0.25; the point opposite it ends at 0.5 and gets 0.
    if (DotVec3d(&m, &radial) < 0.0)
        c = -c;
    const double f = c > 0.0 ? 0.0 : c * c;
    // pin_extent is the integral of f, so the shares d f / pin_extent add up to d over the loaded
    // faces. A null out asks for the factor alone, which needs neither extent.
    if (out) {
        Vec3d force{0.0, 0.0, 0.0};
        if (pin_extent > 0.0)
            force = Scaled(d, f / pin_extent);
        if (extent > 0.0) {
            const Vec3d axial = Scaled(system.axis3, value[2] / extent);
            AddAssignVec3d(&force, &axial);
        }
        PutForce(out, force);
    }
    return f;
}

void thermal_bc_t::evaluate(double* out, const Vec3f& point, const Vec3d*, const load_site_t& site) const
{
    Clear(out);
    if ((id & 1) == 0)
        return;
    const double p[3] = {point.x, point.y, point.z};
    // The table's value is used as it is; length_unit and factor enter the gradient form alone,
    // which has no constant term.
    if (std::isnan(gradient[0]))
        out[0] = temperature.evaluate(p, site.step, 0.0);
    else
        out[0] = (gradient[0] * p[0] + gradient[1] * p[1] + gradient[2] * p[2]) / length_unit * factor;
}
