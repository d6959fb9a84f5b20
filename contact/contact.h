#pragma once

// The base of every contact record. A contact ties one slave dof entity (a vertex node, or
// an edge standing for its mid-node) to a target point on a node, an edge or a face. What
// does not depend on the dofs per node lives here, once for lib3 and lib6; the derived
// records of each namespace are in contact/contact_records_ns.h.

#include <cstdint>
#include <cstdio>

#include "elements/vectors.h"

constexpr int32_t CONTACT_ON = 0x200; // flags: the contact is on

// Target dimensions (tDim).
constexpr int8_t TARGET_NODE = 0;
constexpr int8_t TARGET_EDGE = 1;
constexpr int8_t TARGET_FACE = 2;

class Contact {
public:
    Contact();
    Contact(const Contact&) = default;
    Contact& operator=(const Contact&) = default; // the Contact part only, not the class
    virtual ~Contact() = default;

    virtual int32_t nTargetNodes(bool midNodes) const = 0;
    virtual int32_t targetNode(int32_t i) const;
    virtual int32_t sDof() const = 0;
    virtual bool isEdge() const = 0;
    // The slave block, six weighted target blocks and the right-hand side of
    // u_s = S u_s + sum T_i u_i + rhs for the components of the returned mask (0: none).
    virtual int32_t getConstraint(Mat6d* slave, Mat6d targets[6], double rhs[3]) const;
    virtual bool followsEndNodes() const;
    virtual int8_t type() const = 0;
    // The point on the flat sub-entity that holds the target point.
    virtual Vec3d* targetPoint(Vec3d* out, const Vec3f* coordinates) const;
    virtual void print(FILE* file) const = 0;
    virtual const char* kindName() const;

    bool isSwitchable() const;
    bool isOn() const { return (flags & CONTACT_ON) != 0; }
    // Counts a change of state; the first change from construction counts 0.
    bool setOn(bool on);
    // After set-up: the on state and the dependent components; all_components is the full
    // component mask of the namespace (7 or 63).
    void initFlags(int32_t all_components);
    int32_t tDof() const;
    void targetWeights(double w[6], bool midNodes) const;
    // S, one unweighted target block T and rhs of the contact's equation.
    int32_t constraintBlocks(Mat6d* slave, Mat6d* target, double rhs[3]) const;
    // The component coded in flags: the one the equation is solved for.
    int32_t flaggedComponent() const;

    Vec3d direction;       // unit contact direction n
    double distance;       // gap kept along n, or the offset of a bonded-with-offset contact; NaN = not set
    int32_t tEntity;       // target node, edge or face index within its kind
    double stiffness[2];   // normal, tangential stiffness of a spring
    int32_t flags;         // bits 0 .. NDOF-1 dependent slave components; CONTACT_ON
    int8_t tDim;           // TARGET_NODE, TARGET_EDGE or TARGET_FACE
    int32_t targetNodes[6];// target entities: node; a, b, edge; corners, edges 01, 02, 12
    int8_t local;          // sub-segment or sub-triangle holding the target point
    Vec3d ksi;             // barycentric coordinates of the target point on that sub-entity
    double _force;         // normal force, read by the switching test
    int32_t nSwitches;     // changes of state after the first one; -1 = never changed
    int8_t baseType;       // of a type-7 spring: the type it replaced; else -1
    double touching;       // an individual contact's slave offset along n where it touches (its first set-up); NaN = not measured
};

// Interpolation weights of a target point over its target nodes; in the hierarchic basis
// (edge entries scaled by the edge mode's midpoint value) when midNodes is false.
void ComputeTargetWeights(double w[6], bool midNodes, int8_t tDim, const Vec3d& ksi, int8_t local);

// Bodies shared by the records of both namespaces.
int32_t TargetNodeCount(int8_t tDim, const int32_t targetNodes[6], bool midNodes);
void PrintPinContactLine(const Contact& pin, FILE* file);
// Fatal 35 for a NaN or negative stiffness of a spring record of the model file.
void CheckSpringStiffness(const double stiffness[2], int32_t label);
// Fatal 13 for a contact type the model file does not define (0 to 6; springs that replace
// contacts are made by the set-up), naming the record by its label.
void CheckContactType(int8_t type, int32_t label);
// Fatal 13 unless 0 <= index < count: an entity number of the contact section that lies
// outside its table.
void CheckContactEntity(int64_t index, int32_t count);
// Fatal 13 for a negative label; any other is the file's own number, which the totals by
// label take as it is.
void CheckContactLabel(int32_t label);

// The nodal value of a dof node: NDOF doubles.
template <int NDOF>
struct NodalValueOf;
template <>
struct NodalValueOf<3> {
    using type = Vec3d;
};
template <>
struct NodalValueOf<6> {
    using type = Vec6d;
};

// The dominant component of a direction: the first of the largest magnitudes.
int32_t DominantComponent(const Vec3d& n);
