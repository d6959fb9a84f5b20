// The contact manager of one namespace (see contact/contact_library.h): the owner of every
// contact record, the contact pairs of the model file and the constraints matrix C.
namespace CONTACT_NS {

class ContactManager {
public:
    ContactManager();
    ~ContactManager();
    ContactManager(const ContactManager&) = delete;
    ContactManager& operator=(const ContactManager&) = delete;

    // True when regular or pin contacts exist; with withSprings also spring contacts; else
    // when contact pairs exist (spring pairs only with withSprings).
    bool hasContacts(bool withSprings) const;
    bool hasSwitchableSprings();
    // "Contacts", "Spring contacts" (edge slaves only with level > 0) and "Pin contacts:".
    void listContacts(FILE* file, int level) const;

    // The contact section of the model file, read right after the shell elements.
    void readContacts(FILE* f);
    void arrangePairDofs(const int32_t (*faceNodes)[4], const int32_t (*faceEdges)[4]);
    // Whether the entity (vertex node, n_vertex_nodes + edge, n_vertex_nodes + n_edges +
    // face) takes part in a contact; the marks are built on the first call and kept.
    bool isContactEntity(int32_t entity);

    // Makes the working contact lists from the contact input: the contacts of the pairs
    // shot (or the individual contacts oriented), cleaned, split into regular and spring
    // contacts, the contact dofs of stress recovery parked in the work file, the flags, the
    // supercomponent label of every component of graph, the replacement by springs and
    // the pins (contact/contact_setup.cpp).
    void setUp(component_graph_t& graph);
    // Ties every pin to the nearest boundary sub-triangle and picks its slave corner;
    // nodeComponent (per vertex node its graph component) may be empty
    // (contact/pin_shooting.cpp).
    void shootPinContacts(const std::vector<int32_t>& nodeComponent);
    // The contact pair element of every spring contact, packed into a new block (element i
    // names spring i in material_set); returns the block's bytes, 0 without springs
    // (contact/spring_elements.cpp).
    int64_t makeSpringElements(elem_t*& block) const;
    // The field that shows the contacts: one value per point entity, only the first
    // component non-zero. processed: the slaves of the on contacts get their pair index + 1;
    // otherwise the pairs as read number their sides 1, 2, ... which: a pair (or label),
    // negative for all (contact/painted_displacements.cpp).
    void paintDisplacements(NodalValue* values, int32_t which, bool processed);
    // nProcessed and the endContacts of every edge contact and edge spring, pointing at the
    // node contacts (regular or spring) of its end nodes in their current place; of a
    // conforming model a node contact also stands for its target node.
    void linkEndContacts();

    // Rebuilds C from the contacts and the fixes that meet them, logging and timing it;
    // allDofs: the hierarchic dof nodes take part (edge slaves included).
    void BuildConstraintsMatrix(bool allDofs);
    // The contact equations resolved, the contact-only C stored for the reactions, the fixes
    // of slaves and targets substituted and C resolved again.
    void assembleConstraints(bool allDofs);

    // r = Ct r over n dof nodes with the C of the contacts alone that the build stored.
    void TranspMultiplyContacts(NodalValue* r, int32_t n) const;
    // cA = Ct A C over the vertex rows of A (k11, upper triangle), the dependent components
    // keeping A's diagonal stiffness; lib3 also folds in k12 and k22 where C ties vertex and
    // hierarchic dof nodes (when their values are in memory).
    void BuildConstrainedRealPart(graph_d_t& cA, graph_d_t& A, const k12_matrix_t& k12, k22_matrix_t& k22);

    // With several supercomponents: the directions that the processed contacts, springs
    // and pin contacts hold, added to the rigid-mode data of their components.
    void addRigidModeConstraints(const Vec3f* node_xyz);
#if CONTACT_NDOF == 3
    // diag (count blocks, one per hierarchic dof node from the first) += G^T D_r G for every
    // block G of a masked hierarchic row r of C, D_r = diag at r; a row or column past the
    // count is fatal 35.
    void condenseDiagonal(SymMat3d* diag, int32_t count) const;

    // Mixed models: for every solid entity that a bonded shell slave targets, the solid's
    // rotation there over the translations of the nearby entities (half the curl, averaged
    // over the tetrahedra that hold the entity); fills srIndex and _srEquations.
    void buildSolidRotationEquations();
    // The equation of an entity; Error 35 when it has none.
    const ConstraintsRow& solidRotationEquation(int32_t entity) const;
#endif
    // The force of every contact from the solution x and the nodal forces f (all: every dof
    // node and contact, else the vertex rows and the processed contacts).
    void computeContactForces(const NodalValue* x, const NodalValue* f, bool all);
    // Sizes and zeroes the contact pressures of the results (p3 per 3-dof, p6 per 6-dof class
    // position); in a nonconforming solid stress run prints the total force per contact label,
    // fills p3 from the contact forces and sets maxPressure of every pair
    // (contact/contact_pressure.cpp).
    void computePressure(std::vector<Vec3d>& p3, std::vector<Vec6d>& p6);
    // Whether computePressure fills p3: a nonconforming solid stress run with contacts.
    bool fillsPressure() const;
    // One switching pass over the solution u and the residual r of n dof nodes, x the force
    // scale; returns the change mask (1 on, 2 off, 4 a spring changed) and rebuilds C.
    int32_t switchContacts(const NodalValue* u, const NodalValue* r, double x, int32_t n);
    // The normal force of every on contact (all of them with all, else the processed ones)
    // and pin from the nodal forces v (one value per entity); off contacts get 0, springs
    // keep theirs.
    void setNormalForces(const NodalValueF* v, bool all);
    // Adds the packed on/off states of all contacts to the history; false when the history
    // held them already (the configuration repeats).
    bool pushStates(ContactStatesHistory& history) const;

    // Joins the graph components tied by bonded contacts or by springs of load-carrying
    // stiffness into supercomponents, numbered in the order of their lowest component; one
    // label per component into labels (contact/supercomponents.cpp).
    void computeSupercomponents(const std::vector<TContact>& springs, int32_t nComponents,
                                const std::vector<TContact>& regular, int32_t* labels) const;
    // Turns the contacts whose slave cannot be a dependent dof (fixed, slave of several
    // contacts, or a target node) into springs of type 7, and relinks the edge contacts to
    // the contacts of their end nodes.
    void replaceContactsBySprings();

    int32_t nProcessed = 0;                 // node-slave contacts at the front of contacts
    std::vector<TContact> contacts;         // node and edge contacts, all types but springs
    std::vector<TContact> springContacts;   // spring contacts (types 6 and 7)
    std::vector<PinContact> pinContacts;    // pin contacts of the model file's tag-8 block
    ConstraintsMatrix C;                    // u = C v + d of this namespace
    double switchFraction = 0.0;            // share of the tested contacts switched in the last pass
    std::vector<ContactPair> pairs;         // pairs of a nonconforming section, in file order
    WorkFileArray<BoundarySubTriangle> boundaryTriangles; // boundary sub-triangles of the pin set-up
    bool newFormContacts = false;           // the section has the form of version 2 or later
    bool anySwitchable = false;             // some contact is switchable (set-up)
    bool allBonded = true;                  // all contacts bonded, no springs and no pins (set-up)
    bool switchingDisabled = false;         // switching passes change nothing (option switchings < 0)
    bool nonconforming = false;             // the section describes contact pairs
    bool hasPrescribedGap = false;          // some contact of type 4 or 5 has distance >= 0 (set-up)
    double movedShare = 0.0;                // of a repeated set-up: the share of the last correction the mesh
                                            // has moved by since the set-up before (the increments' step)
    KeptPairStates keptPairStates;          // the separating contacts of pairs as the repeated set-ups left them
    std::vector<int32_t> contactEntities;   // the entity lists of a version-1 section
    std::vector<int8_t> entityMarks;        // per entity 2 = contact entity; built on first use
    int32_t nSpringPairs = 0;               // pairs of type 6
    int8_t springsSwitchable = -1;          // cache of hasSwitchableSprings: -1 not computed
    std::vector<int32_t> srIndex;           // per entity its solid rotation equation, -1 none
#if CONTACT_NDOF == 3
    std::vector<ConstraintsRow> _srEquations; // solid rotation equations: entity column -> block
#endif
};

extern ContactManager* contactManager; // the manager main built; null outside its lifetime

// The contact pressure per 3-dof entity (and per 6-dof entity) that a switching pass with
// switchable springs has computed for their test; empty outside such a pass.
extern std::vector<Vec3d> switchingPressure3;
extern std::vector<Vec6d> switchingPressure6;

// Three-way order of contacts (-1, 0, 1): nonconforming models by slave, type, target
// dimension and target entity; listing order by slave then target dof; otherwise node
// slaves first, then by components, target dof and slave.
int32_t CompareContacts(const TContact& a, const TContact& b, bool listingOrder = false);

} // namespace CONTACT_NS
