// The rigid body modes of one namespace (see contact/contact_library.h): for every graph
// component of the vertex-node graph the rigid motions its fixes, the plane-model
// restrictions and the contacts leave free, parked in the work file as nodal vectors and
// projected out of the iterative solvers' vectors.
namespace CONTACT_NS {

using ::ComponentModes;

class RigidModes {
public:
    // One mode record per component (count = *components), restricted by the model type.
    void init(int32_t* components);
    // The directions of a fix of component i (see ComponentModes::addConstraints).
    void addConstraints(int32_t component, uint32_t mask, const Mat3d* frame, Vec3d point);
    // Rigid body modes over all components (one supercomponent: component 0 alone); cached.
    int32_t countModes();
    // The modes the solvers must project out: 0 in buckling runs and while a soft spring
    // holds the model, which this switches on when the modes cannot be projected (several
    // supercomponents or pin contacts).
    int32_t activeCount();
    // The modes storeVectors writes: the active ones, and in a buckling run all of them (those
    // of each part of a model of several), which its iterations deflate.
    int32_t storedCount();
    // Whether the active modes are loaded as vectors, which the solvers project out.
    bool vectorsStored() { return activeCount() > 0 && useVectors; }
    // The 6 - count rigid body modes of component i, pure translations first.
    Vec6d* modes(int32_t component);
    // Writes the modes of component 0 as nodal vectors at the end of the work file; in a
    // buckling run of several supercomponents those of every component, each zero beside it.
    void storeVectors();

    int32_t* graphComponents = nullptr;   // the number of graph components
    std::vector<ComponentModes> components; // one per graph component
    int32_t nModes = -1;                  // cached countModes; -1 = not computed
    uint8_t useVectors = 0;               // the stored vectors are loaded and projected out
};

extern RigidModes rigidModes;

// The rigid modes of the library that owns manager, for code written for either library.
inline RigidModes& RigidModesOf(const ContactManager&) { return rigidModes; }

// The loaded rigid-mode vectors: a list that owns its nodes and their data, each a nodal
// vector of the stored length.
struct RigidModeVector {
    RigidModeVector* next;
    NodalValue* data;
};
struct RigidModeVectorList {
    RigidModeVector* head = nullptr;
    RigidModeVector* tail = nullptr;
};
extern RigidModeVectorList rigidModeVectors;

// Reads the stored vectors back as an orthonormal set over the dof nodes of the level.
void LoadRigidModeVectors();
// Appends a copy of a nodal vector (the full length of a stored vector) to the list.
void AppendRigidModeVector(const NodalValue* v);
void FreeRigidModeVectors();
// v -= (v . s) s for every loaded vector s, over the first n dof nodes.
void ProjectOutRigidModes(NodalValue* v, int32_t n);
void ProjectOutRigidModesFloat(NodalValueF* v, int32_t n);

} // namespace CONTACT_NS
