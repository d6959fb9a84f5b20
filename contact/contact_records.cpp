/*
 * Evaluates pin contacts and slave-target contacts over a nodal displacement vector, giving the
 * signed gap, its tolerance and the spring force, and reads and prints their records.
 * Displacements are fetched through ValueAt, which maps an entity to its dof node and checks it
 * against a length shared by the whole file. A NodalVectorLength must therefore be alive, with the
 * right length, while a shorter vector is in use. The pin also builds its constraint equation,
 * which states that its gap is zero, solved for one component of its slave node.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "contact/constraint_dof_nodes.h"
#include "contact/contact_blocks.h"
#include "contact/contact_library.h"
#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "elements/vector_ops.h"

namespace LIBNS {

namespace {

// The maximum in effect turns the bound off while no NodalVectorLength is alive.
int32_t vector_length = std::numeric_limits<int32_t>::max(); // see NodalVectorLength

// The entry of an entity in a nodal vector, in the numbering C takes (on a mixed model's
// refined level the quadratic modes of skinned solid edges have rows too); an entity without
// a dof node at this level contributes nothing.
NodalValue ValueAt(const NodalValue* u, int32_t entity)
{
    const int32_t node = ConstraintDofNode(entity, false);
    if (node >= vector_length)
        FatalError(FATAL_INTERNAL, "Contact entity %d read at dof node %d of a vector of %d", entity, node,
                   vector_length);
    return node < 0 ? NodalValue{} : u[node];
}

// The slave's displacement: at a vertex its entry, at an edge the value at the midpoint
// (the mean of its ends where u holds the vertex dof nodes only).
NodalValue SlaveValue(const TContact& c, const NodalValue* u, bool withModes)
{
    if (!c.isEdge())
        return ValueAt(u, c.sDof());
    // Edge entities are numbered after the vertex nodes.
    const int32_t edge = c.sDof() - n_vertex_nodes;
    const NodalValue a = ValueAt(u, edge_nodes[edge][0]);
    const NodalValue b = ValueAt(u, edge_nodes[edge][1]);
    NodalValue v{};
    AxpyNodal(&v, 0.5, &a);
    AxpyNodal(&v, 0.5, &b);
    // The mode is an amplitude on top of the linear part, not the midpoint's own value: ends 2 and
    // 4 with mode m give 3 + edge_mode_mid * m.
    if (withModes) {
        const NodalValue mode = ValueAt(u, c.sDof());
        AxpyNodal(&v, edge_mode_mid, &mode);
    }
    return v;
}

} // namespace

// Guards nest: each keeps the length it replaces, so they must be destroyed in reverse order of
// creation.
NodalVectorLength::NodalVectorLength(int32_t n) : _outer(vector_length) { vector_length = n; }

NodalVectorLength::~NodalVectorLength() { vector_length = _outer; }

// ---- LibContact

LibContact::LibContact() : force{} {}

// Pins inherit this zero force; only TContact overrides it.
NodalValue* LibContact::springForce(NodalValue* f, const NodalValue*, bool) const
{
    *f = NodalValue{};
    return f;
}

int32_t LibContact::label() const { return -1; }

// ---- PinContact

PinContact::PinContact()
    : point{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::quiet_NaN()},
      pointFlag(0), slaveIndex(-1), component(-1)
{
    tDim = TARGET_FACE;
}

int32_t PinContact::nTargetNodes(bool midNodes) const { return midNodes ? 6 : 3; }

// Before the pin set-up has chosen its slave corner the pin has no slave.
int32_t PinContact::sDof() const
{
    return slaveIndex >= 0 && slaveIndex < 6 ? targetNodes[slaveIndex] : -1;
}

// Also false while no slave is chosen, as sDof is then -1.
bool PinContact::isEdge() const { return sDof() >= n_vertex_nodes; }

void PinContact::print(FILE* file) const { PrintPinContactLine(*this, file); }

const char* PinContact::kindName() const { return "pin "; }

// Solves sum w_i (n . u_i) = distance for component c of the slave node. With v = n / n_c, this
// gives v . u_s = distance / (n_c ws) - sum over the other nodes of (w_i / ws) v . u_i. The slave
// node's weight ws must not be zero.
int32_t PinContact::getConstraint(Mat6d* slave, Mat6d targets[6], double rhs[3]) const
{
    ScaledIdentityMat6d(slave, 1.0);
    for (int i = 0; i < 6; ++i)
        ScaledIdentityMat6d(&targets[i], 0.0);
    rhs[0] = rhs[1] = rhs[2] = 0.0;
    if (!isOn())
        return 0;
    // Tested only for a pin that is on, since an off pin has already returned without an equation.
    if (slaveIndex < 0 || slaveIndex >= 6)
        throw Error(FATAL_INTERNAL, "Pin contact without a slave node");
    const int32_t c = flaggedComponent();
    const double nc = c == 0 ? direction.x : (c == 1 ? direction.y : direction.z);
    if (nc == 0.0)
        return 0;
    const double v[3] = {direction.x / nc, direction.y / nc, direction.z / nc};
    Mat6d target;
    ScaledIdentityMat6d(&target, 0.0);
    for (int k = 0; k < 3; ++k) {
        // The identity minus v clears the diagonal of row c, because v[c] is 1. Direction (0.6, 0,
        // 0.8) with c = 2 gives v = (0.75, 0, 1) and the row (-0.75, 0, 0), so the component never
        // depends on itself.
        slave->a[6 * c + k] -= v[k];
        target.a[6 * c + k] += v[k];
    }
    double w[6];
    targetWeights(w, false);
    const double ws = w[slaveIndex];
    for (int i = 0; i < 6; ++i) {
        if (i == slaveIndex)
            continue;
        targets[i] = target;
        ScaleMat6d(&targets[i], -w[i] / ws);
    }
    rhs[c] = distance / nc / ws;
    // Bits 0 to 2 are the translations; a pin gives no rotation equation.
    return flags & 7;
}

double PinContact::gap(const NodalValue* u, double* tol, bool midNodes) const
{
    double w[6];
    targetWeights(w, false);
    // getConstraint uses the unrounded direction, so a solution that meets the equation can show a
    // gap at float rounding level.
    const Vec3d n = RoundVec3dToFloat(&direction);
    double largest = 0.0;
    double g = 0.0;
    const int32_t count = nTargetNodes(midNodes);
    for (int32_t i = 0; i < count; ++i) {
        const NodalValue ui = ValueAt(u, targetNode(i));
        const double d = DotTranslation(&n, &ui);
        // Unweighted, so that the tolerance keeps the size of the displacements even where the
        // weighted terms cancel.
        largest = std::max(largest, std::fabs(d));
        g += w[i] * d;
    }
    *tol = std::max(epsDistClose * std::fabs(distance), epsClose * largest);
    return g - distance;
}

void PinContact::read(FILE* f)
{
    // The file holds single precision coordinates, widened to double below.
    float coordinates[3];
    Read12ByteRecords(f, coordinates, 1);
    point = Vec3d{coordinates[0], coordinates[1], coordinates[2]};
    pointFlag = ReadBool(f) != 0;
}

// ---- TContact

TContact::TContact()
    : _type(0), endContacts{nullptr, nullptr}, components{-1, -1}, _label(-1), externalLabel(0),
      slaveKind(0), _sDof(-1)
{
    distance = 0.0;
}

int32_t TContact::nTargetNodes(bool midNodes) const { return TargetNodeCount(tDim, targetNodes, midNodes); }

// An edge follows its ends only while both end contacts come from its own pair and it has switched
// fewer than five times.
bool TContact::followsEndNodes() const
{
    return slaveKind == 1 && nSwitches < 5 && endContacts[0] && endContacts[1] &&
           endContacts[0]->_label == _label && endContacts[1]->_label == _label;
}

const char* TContact::kindName() const { return _type == 6 || _type == 7 ? "spring " : ""; }

// midNodes must tell whether u holds the quadratic modes; it governs slave and targets alike, so
// both sides are interpolated to the same order.
double TContact::gap(const NodalValue* u, double* tol, bool midNodes) const
{
    if (!isSwitchable()) {
        *tol = 0.0;
        return 0.0;
    }
    const Vec3d n = RoundVec3dToFloat(&direction);
    const NodalValue us = SlaveValue(*this, u, midNodes);
    const double s = DotTranslation(&n, &us);
    double w[6];
    targetWeights(w, false);
    double t = 0.0;
    const int32_t count = nTargetNodes(midNodes);
    for (int32_t i = 0; i < count; ++i) {
        const NodalValue ui = ValueAt(u, targetNode(i));
        t += w[i] * DotTranslation(&n, &ui);
    }
    *tol = epsClose * std::max(std::fabs(t), std::fabs(s));
    // With s = 0.2, t = 0.5 and distance = -0.1 the gap is -0.2, a penetration once it is below
    // -tol.
    return s - t - distance;
}

NodalValue* TContact::springForce(NodalValue* f, const NodalValue* u, bool midNodes) const
{
    *f = NodalValue{};
    // A spring that cannot switch always acts; a switchable one acts only while on.
    if ((_type != 6 && _type != 7) || (isSwitchable() && !isOn()))
        return f;
    // Starts as the slave's displacement and becomes the relative one as the weighted target
    // values are subtracted.
    NodalValue d = SlaveValue(*this, u, midNodes);
    double w[6];
    targetWeights(w, false);
    const int32_t count = nTargetNodes(midNodes);
    for (int32_t i = 0; i < count; ++i) {
        const NodalValue ui = ValueAt(u, targetNode(i));
        AxpyNodal(&d, -w[i], &ui);
    }
    // Only a switchable spring measures its stretch from the contact distance; the others use the
    // relative displacement alone.
    if (isSwitchable())
        AxpyTranslation(&d, -distance, &direction);

    const Mat3d k = SpringMatrix(stiffness[0], stiffness[1], direction);
    return MulBlockDiag(f, &k, &d);
}

void TContact::print(FILE* file) const
{
    // The edge's own index is printed here, while sDof below includes the vertex offset.
    if (isEdge())
        std::fprintf(file, followsEndNodes() ? "sedge %4d:" : "iedge %4d:", _sDof - n_vertex_nodes);
    else
        std::fprintf(file, "node  %4d:", _sDof);
    std::fprintf(file, "  type = %d  sDof = %4d", _type, _sDof);
    std::fprintf(file, isOn() ? "  on " : "  off");
    if (contactManager && contactManager->nonconforming) {
        // Printed with the opposite sign of the stored field: -0.1 shows as 0.1.
        std::fprintf(file, "  label = %3d  tDim = %1d  tEntity = %4d  distance = %10.3g", _label, tDim, tEntity,
                     -distance);
        std::fprintf(file, "  direction = %10.3g %10.3g %10.3g", direction.x, direction.y, direction.z);
        std::fprintf(file, "  local = %1d  ksi = %10.3g %10.3g %10.3g", local, ksi.x, ksi.y, ksi.z);
    } else {
        std::fprintf(file, "  tDof = %4d", tDof());
        std::fprintf(file, "  direction = %10.3g %10.3g %10.3g", direction.x, direction.y, direction.z);
        std::fprintf(file, "  components = (%d, %d)", components[0], components[1]);
    }
    if (_type == 6 || _type == 7)
        std::fprintf(file, "  stiffness = %.3g  %.3g", stiffness[0], stiffness[1]);
    std::fprintf(file, "\n");
    std::fflush(file);
}

void TContact::read(FILE* f)
{
    const int32_t slave = ReadInt(f);
    const int32_t target = ReadInt(f);
    if (slave < 1 || target < 1)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative entity index in the contacts data");
    // File indices start at 1. For an edge record this is still a plain edge index; the caller
    // checks the upper bounds and adds the vertex offset.
    _sDof = slave - 1;
    tEntity = target - 1;
    _type = ReadBool(f);
    externalLabel = ReadInt(f);
    CheckContactType(_type, externalLabel);
    // Reset because one object may be read into repeatedly and type 0 brings no direction.
    direction = Vec3d{0.0, 0.0, 0.0};
    // The record's length depends on its type: a direction follows unless the type is 0, and two
    // stiffnesses only for type 6. Reading the wrong set would misalign the records after it.
    if (_type != 0) {
        Vec3d v;
        ReadVec3dArray(f, &v, 1);
        UnitVec3d(&direction, &v);
        // The stored direction is the reverse of the file's, at unit length: (0, 0, 2) becomes (0,
        // 0, -1).
        direction = Vec3d{-direction.x, -direction.y, -direction.z};
    }
    if (_type == 6) {
        ReadDoubles(f, stiffness, 2);
        CheckSpringStiffness(stiffness, externalLabel);
    }
    distance = 0.0;
    // A NaN direction is as unusable as a zero one.
    if (_type != 0 && !(NormVec3d(&direction) >= 0.1)) {
        // The label is any int32 of the file: its successor is formed in 64 bits.
        AddLogRecord(&indicator, EDGETOEDGE_CONTACT_BAD_DIRECTION, "%lld", static_cast<long long>(externalLabel) + 1);
        FatalErrorCode(FATAL_EDGE_CONTACT_DIRECTION);
    }
}

} // namespace LIBNS
