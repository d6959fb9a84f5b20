// The contact records of one namespace (see contact/contact_library.h).
namespace CONTACT_NS {

constexpr int32_t ALL_COMPONENTS = (1 << CONTACT_NDOF) - 1;
using NodalValue = NodalValueOf<CONTACT_NDOF>::type;

class ConstraintsRow;

// While alive, the nodal vectors that the contacts read hold n dof nodes: an entry past them
// is an internal error (fatal 1) instead of a read of whatever follows the vector.
class NodalVectorLength {
public:
    explicit NodalVectorLength(int32_t n);
    ~NodalVectorLength();
    NodalVectorLength(const NodalVectorLength&) = delete;
    NodalVectorLength& operator=(const NodalVectorLength&) = delete;

private:
    int32_t _outer;
};

class LibContact : public Contact {
public:
    LibContact();

    void initFlags() { Contact::initFlags(ALL_COMPONENTS); }

    // The signed gap along the direction (negative below -tol: penetration) over a nodal
    // vector in the hierarchic basis; tol receives the tolerance of the switching test.
    virtual double gap(const NodalValue* u, double* tol, bool midNodes) const = 0;
    virtual NodalValue* springForce(NodalValue* f, const NodalValue* u, bool midNodes) const;
    virtual int32_t label() const;

    // The switching test of one contact over the solution u and the residual forces r of
    // the last solve, x the force scale, all: a level above the first. An off contact that
    // penetrates is switched on (1), an on contact that pulls is switched off (2); 0 when it
    // keeps its state (contact/contact_switch_test.cpp).
    int32_t checkSwitch(const NodalValue* u, const NodalValue* r, double x, bool all);

    // The contact's pending row of C: the slave block S, the target dof nodes' blocks and
    // the distance of u_s = S u_s + sum T_t u_t + d, returning the dependent components (0:
    // no equation). allDofs: the hierarchic targets too. rotational (lib3, mixed models):
    // the row of the rotational dof node of a shell slave.
    int32_t constraintRow(BlockOf<CONTACT_NDOF>::type* S, ConstraintsRow& targets,
                          double rowDistance[CONTACT_NDOF], bool allDofs, bool rotational) const;

    NodalValue force; // the force vector of the contact
};

class PinContact : public LibContact {
public:
    PinContact();

    int32_t nTargetNodes(bool midNodes) const override;
    int32_t sDof() const override;
    bool isEdge() const override;
    int32_t getConstraint(Mat6d* slave, Mat6d targets[6], double rhs[3]) const override;
    int8_t type() const override { return 1; }
    void print(FILE* file) const override;
    const char* kindName() const override;
    double gap(const NodalValue* u, double* tol, bool midNodes) const override;

    // One pin record of the model file's tag-8 block.
    void read(FILE* f);

    Vec3d point;        // the pin point as read
    int8_t pointFlag;   // flag read with the point; rewritten by the pin set-up
    int32_t slaveIndex; // which targetNodes entry is the pin's slave node; -1 = not chosen
    int32_t component;  // graph component of the pin's target face
};

class TContact : public LibContact {
public:
    TContact();
    TContact(const TContact&) = default;
    TContact& operator=(const TContact&) = default;

    int32_t nTargetNodes(bool midNodes) const override;
    int32_t sDof() const override { return _sDof; }
    bool isEdge() const override { return slaveKind > 0; }
    bool followsEndNodes() const override;
    int8_t type() const override { return _type; }
    void print(FILE* file) const override;
    const char* kindName() const override;
    double gap(const NodalValue* u, double* tol, bool midNodes) const override;
    NodalValue* springForce(NodalValue* f, const NodalValue* u, bool midNodes) const override;
    int32_t label() const override { return _label; }

    // One individual contact record of the conforming contact section.
    void read(FILE* f);
    // Exchanges slave and target of a node-node or edge-edge contact (contact/contact_list_cleanup.cpp).
    void flip();

    int8_t _type;              // contact type 0..7
    TContact* endContacts[2];  // of an edge slave: the contacts of its end nodes
    int32_t components[2];     // graph components of the target [0] and the slave [1]
    int32_t _label;            // index of the pair that produced the contact; -1 none
    int32_t externalLabel;     // label of the pair or record in the model file
    int8_t slaveKind;          // 0 node slave, 1 edge slave, 2 edge slave not following its ends
    int32_t _sDof;             // slave dof entity: vertex node, or n_vertex_nodes + edge
};

} // namespace CONTACT_NS
