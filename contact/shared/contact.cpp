/*
 * Turns one contact between a slave entity and a point on a target node, edge or face into linear
 * equations. initFlags derives the on state and the solved components from type, direction and
 * distance, so these must be set first. constraintBlocks then expresses the slave by slave, target
 * and constant terms, and getConstraint spreads the target term over the target's nodes by
 * interpolation weights. local picks a piece of the edge or face, and ksi is the position within
 * that piece.
 */
#include "contact/contact.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "contact/contact_blocks.h"
#include "contact/sub_entities.h"
#include "control/base/fatal_error.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"

namespace {

// Edge coordinates of a, b, m and face coordinates of C0, C1, C2, M0, M1, M2.
constexpr double EDGE_POINT_COORDS[3][2] = {{1.0, 0.0}, {0.0, 1.0}, {0.5, 0.5}};
constexpr double FACE_POINT_COORDS[6][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0},
                                            {0.5, 0.5, 0.0}, {0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}};

[[noreturn]] void UnknownDimension() { throw Error(FATAL_INTERNAL, "Unknown contact dimension"); }

// A sub-entity index outside its table would read past it; it can only come from a
// contact that set-up never completed.
void CheckLocal(int8_t local, int8_t count)
{
    if (local < 0 || local >= count)
        throw Error(FATAL_INTERNAL, "Unknown contact sub-entity %d", local);
}

double KsiComponent(const Vec3d& ksi, int32_t k) { return k == 0 ? ksi.x : (k == 1 ? ksi.y : ksi.z); }

double Component(const Vec3d& v, int32_t c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

} // namespace

// Indices start at -1, distance and touching at NaN. A comparison with NaN is false, so initFlags
// leaves a switchable contact off while its distance is not filled in.
Contact::Contact()
    : direction{0.0, 0.0, 0.0}, distance(std::numeric_limits<double>::quiet_NaN()), tEntity(-1),
      stiffness{0.0, 0.0}, flags(0), tDim(-1), targetNodes{-1, -1, -1, -1, -1, -1}, local(-1),
      ksi{0.0, 0.0, 0.0}, _force(0.0), nSwitches(-1), baseType(-1),
      touching(std::numeric_limits<double>::quiet_NaN())
{
}

int32_t Contact::targetNode(int32_t i) const { return targetNodes[i]; }

bool Contact::followsEndNodes() const { return false; }

const char* Contact::kindName() const { return ""; }

bool Contact::isSwitchable() const
{
    // For type 7 the answer comes from baseType. Types 0, 2 and 6 are not switchable, so initFlags
    // turns them on whatever the distance.
    int8_t t = type();
    if (t == 7)
        t = baseType;
    return t == 1 || t == 3 || t == 4 || t == 5;
}

bool Contact::setOn(bool on)
{
    // Counts changes of state alone. From -1 the first change gives 0, so only the second one
    // counts as 1.
    if (on != isOn())
        nSwitches = std::max(0, nSwitches + 1);
    if (on)
        flags |= CONTACT_ON;
    else
        flags &= ~CONTACT_ON;
    return on;
}

void Contact::initFlags(int32_t all_components)
{
    flags = 0;
    setOn(!isSwitchable() || distance >= 0.0);
    const int8_t t = type();
    if (t == 0) {
        flags |= all_components;
        return;
    }
    // For direction (0.1, -0.9, 0.2) c is 1: types 3 and 5 get bits 7 - 2 = 5, the two other
    // components, and the remaining types get bit value 2, the component their equation is solved
    // for.
    const int32_t c = DominantComponent(direction);
    if (t == 3 || t == 5)
        flags |= 7 & ~(1 << c);
    else
        flags |= 1 << c;
}

int32_t Contact::tDof() const { return tEntity + (tDim != TARGET_NODE ? n_vertex_nodes : 0); }

// Gives the lowest flagged translation. With neither of the first two bits set it answers 2
// without testing that bit, so the flags must be initialised.
int32_t Contact::flaggedComponent() const
{
    if (flags & 1)
        return 0;
    return (flags & 2) ? 1 : 2;
}

void Contact::targetWeights(double w[6], bool midNodes) const
{
    ComputeTargetWeights(w, midNodes, tDim, ksi, local);
}

// Expresses the slave motion u by the target motion t as slave * u + target * t + rhs, and returns
// a bit mask of the components that have an equation. The blocks are filled even when the mask is
// 0, so look at the mask first. Types 0, 3 and 5 take over all six target components, 3 and 5 with
// an offset of distance along direction.
int32_t Contact::constraintBlocks(Mat6d* slave, Mat6d* target, double rhs[3]) const
{
    rhs[0] = rhs[1] = rhs[2] = 0.0;
    const int8_t t = type();
    if (t == 0 || t == 3 || t == 5) {
        ScaledIdentityMat6d(slave, 0.0);
        ScaledIdentityMat6d(target, 1.0);
        if (t == 0)
            return 63;
        if (!isOn())
            return 0;
        rhs[0] = distance * direction.x;
        rhs[1] = distance * direction.y;
        rhs[2] = distance * direction.z;
        return 63;
    }
    ScaledIdentityMat6d(slave, 1.0);
    ScaledIdentityMat6d(target, 0.0);
    if (t != 1 && t != 2 && t != 4)
        return 0;
    // Type 2 applies whether on or off, and its right side stays 0 below.
    if (t != 2 && !isOn())
        return 0;
    const int32_t c = flaggedComponent();
    const double nc = Component(direction, c);
    // A zero direction along the solved component gives no equation to solve.
    if (nc == 0.0)
        return 0;
    // Solves n . (u - t) = distance for component c. With direction (0, 0.6, 0.8), distance 0.4
    // and c = 2, v is (0, 0.75, 1) and u.z = -0.75 u.y + 0.75 t.y + t.z + 0.5. Since v[c] is 1,
    // the slave's diagonal entry cancels to 0 and u.z does not depend on itself.
    const double v[3] = {direction.x / nc, direction.y / nc, direction.z / nc};
    for (int k = 0; k < 3; ++k) {
        slave->a[6 * c + k] -= v[k];
        target->a[6 * c + k] += v[k];
    }
    if (t != 2)
        rhs[c] = distance / nc;
    return flags & 7;
}

int32_t Contact::getConstraint(Mat6d* slave, Mat6d targets[6], double rhs[3]) const
{
    Mat6d target;
    const int32_t mask = constraintBlocks(slave, &target, rhs);
    double w[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (mask != 0)
        targetWeights(w, false);
    for (int i = 0; i < 6; ++i) {
        targets[i] = target;
        ScaleMat6d(&targets[i], w[i]);
    }
    return mask;
}

Vec3d* Contact::targetPoint(Vec3d* out, const Vec3f* coordinates) const
{
    *out = Vec3d{0.0, 0.0, 0.0};
    auto add = [&](double s, int32_t index) {
        const Vec3f& p = coordinates[targetNode(index)];
        out->x += s * static_cast<double>(p.x);
        out->y += s * static_cast<double>(p.y);
        out->z += s * static_cast<double>(p.z);
    };
    switch (tDim) {
    case TARGET_NODE:
        add(1.0, 0);
        break;
    case TARGET_EDGE:
        CheckLocal(local, 2);
        for (int32_t k = 0; k < 2; ++k)
            add(KsiComponent(ksi, k), EDGE_SUB_SEGMENTS[local][k]);
        break;
    case TARGET_FACE:
        CheckLocal(local, 4);
        for (int32_t k = 0; k < 3; ++k)
            add(KsiComponent(ksi, k), FACE_SUB_TRIANGLES[local][k]);
        break;
    default:
        UnknownDimension();
    }
    return out;
}

// Carries ksi from the piece to coordinates L of the whole entity, then weighs the nodes. With
// midNodes the weights are nodal and sum to 1 when ksi does; without, corners keep L and the mid
// entries weigh edge modes, scaled by edge_mode_mid.
void ComputeTargetWeights(double w[6], bool midNodes, int8_t tDim, const Vec3d& ksi, int8_t local)
{
    for (int i = 0; i < 6; ++i)
        w[i] = 0.0;
    const double edge_scale = midNodes ? 1.0 : edge_mode_mid;
    switch (tDim) {
    case TARGET_NODE:
        w[0] = 1.0;
        return;
    case TARGET_EDGE: {
        CheckLocal(local, 2);
        double L[2] = {0.0, 0.0};
        for (int32_t k = 0; k < 2; ++k) {
            const double* p = EDGE_POINT_COORDS[EDGE_SUB_SEGMENTS[local][k]];
            L[0] += KsiComponent(ksi, k) * p[0];
            L[1] += KsiComponent(ksi, k) * p[1];
        }
        // For L = (0.75, 0.25) q is 0.75: the nodal weights are 0.375, -0.125 and 0.75, the others
        // 0.75, 0.25 and 0.75 * edge_mode_mid.
        const double q = 4.0 * L[0] * L[1];
        if (midNodes) {
            w[0] = L[0] - q / 2.0;
            w[1] = L[1] - q / 2.0;
        } else {
            w[0] = L[0];
            w[1] = L[1];
        }
        w[2] = q * edge_scale;
        return;
    }
    case TARGET_FACE: {
        CheckLocal(local, 4);
        double L[3] = {0.0, 0.0, 0.0};
        for (int32_t k = 0; k < 3; ++k) {
            const double* p = FACE_POINT_COORDS[FACE_SUB_TRIANGLES[local][k]];
            for (int32_t j = 0; j < 3; ++j)
                L[j] += KsiComponent(ksi, k) * p[j];
        }
        const double q01 = 4.0 * L[0] * L[1];
        const double q02 = 4.0 * L[0] * L[2];
        const double q12 = 4.0 * L[1] * L[2];
        if (midNodes) {
            // Each corner gives up half of the two edges that meet in it. At the centre each q is
            // 4/9, a corner gets 1/3 - 4/9 = -1/9, and the six weights sum to 1.
            w[0] = L[0] - (q01 + q02) / 2.0;
            w[1] = L[1] - (q01 + q12) / 2.0;
            w[2] = L[2] - (q02 + q12) / 2.0;
        } else {
            w[0] = L[0];
            w[1] = L[1];
            w[2] = L[2];
        }
        w[3] = q01 * edge_scale;
        w[4] = q02 * edge_scale;
        w[5] = q12 * edge_scale;
        return;
    }
    default:
        UnknownDimension();
    }
}

int32_t TargetNodeCount(int8_t tDim, const int32_t targetNodes[6], bool midNodes)
{
    // A solid edge takes part with its quadratic mode whatever covers it or its corners; a
    // shell's own edges have none.
    switch (tDim) {
    case TARGET_NODE:
        return 1;
    case TARGET_EDGE:
        return midNodes && SolidHoldsEntity(targetNodes[2]) ? 3 : 2;
    case TARGET_FACE:
        return midNodes && SolidHoldsEntity(targetNodes[3]) && SolidHoldsEntity(targetNodes[4]) &&
                       SolidHoldsEntity(targetNodes[5])
                   ? 6
                   : 3;
    default:
        UnknownDimension();
    }
}

void PrintPinContactLine(const Contact& pin, FILE* file)
{
    if (pin.isEdge())
        std::fprintf(file, "edge %4d:", pin.sDof() - n_vertex_nodes);
    else
        std::fprintf(file, "node  %4d:", pin.sDof());
    std::fprintf(file, "  sDof = %4d", pin.sDof());
    std::fprintf(file, pin.isOn() ? "  on " : "  off");
    std::fprintf(file, "  tDim = %1d  tEntity = %4d  rhs = %10.3g", pin.tDim, pin.tEntity, pin.distance);
    std::fprintf(file, "  direction = %10.3g %10.3g %10.3g", pin.direction.x, pin.direction.y, pin.direction.z);
    std::fprintf(file, "  local = %1d  ksi = %10.3g %10.3g %10.3g\n", pin.local, pin.ksi.x, pin.ksi.y, pin.ksi.z);
    std::fflush(file);
}

void CheckSpringStiffness(const double stiffness[2], int32_t label)
{
    // NaN needs its own test because NaN < 0 is false; a stiffness of 0 passes.
    for (int32_t i = 0; i < 2; ++i)
        if (std::isnan(stiffness[i]) || stiffness[i] < 0.0)
            FatalError(FATAL_CONTACT_LIBRARY, "Bad stiffness [%d] = %.3g in spring contact %d", i, stiffness[i], label);
}

void CheckContactEntity(int64_t index, int32_t count)
{
    if (index < 0 || index >= count)
        FatalError(FATAL_BAD_MODEL_DATA, "Entity index out of range in the contacts data");
}

void CheckContactType(int8_t type, int32_t label)
{
    // Type 7 is not accepted from the data, although isSwitchable handles it. The cast prints a
    // negative type as its byte value, -1 as 255.
    if (type < 0 || type > 6)
        FatalError(FATAL_BAD_MODEL_DATA, "Unknown type %d of contact %d in the contacts data",
                   static_cast<uint8_t>(type), label);
}

void CheckContactLabel(int32_t label)
{
    if (label < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Contact label %d out of range in the contacts data", label);
}

// Strict comparisons leave ties with the lower index, so (1, 1, 0) and a zero vector both give 0.
// Dividing by the largest component keeps the ratios in constraintBlocks at most 1 in size.
int32_t DominantComponent(const Vec3d& n)
{
    int32_t c = 0;
    if (std::fabs(n.x) < std::fabs(n.y))
        c = 1;
    if (std::fabs(Component(n, c)) < std::fabs(n.z))
        c = 2;
    return c;
}
