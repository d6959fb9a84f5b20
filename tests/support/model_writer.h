#pragma once

// Builds model files for the tests. ModelBuilder takes node points, tetrahedra and shell
// triangles and derives what the format stores: the edges, the faces with their signed edge
// runs and the elements' signed face references (faces run inwards as seen from a
// tetrahedron, in the given vertex order for a shell). The result is a ModelFile: the
// records section by section, open for edits before it is turned into bytes, with helpers
// for the records of the later sections.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "elements/vectors.h"

struct ModelNode {
    Vec3d xyz;
    int32_t file_id;
};

struct ModelEdge {
    int32_t first, second;                   // 1-based vertex node numbers
    bool curved = false;
    std::array<int32_t, 3> curve = {0, 0, 0}; // the second is the 1-based mid-side point, 0 = none
    int32_t file_id = 0;
};

struct ModelFace {
    std::array<int32_t, 3> edges;  // signed 1-based edge references of its closed run
    uint8_t flag = 0;              // non-zero: one extra int32 follows the edges
    int32_t extra = 0;
    int32_t file_id = 0;
};

struct ModelSolid {
    std::array<int32_t, 4> faces;  // signed 1-based face references
    int32_t file_id = 0;
};

struct ModelShell {
    int32_t face;                  // signed 1-based face reference
    int32_t file_id = 0;
};

// The contact block in one of its forms: format version 1 (three counts), version 2
// conforming (byte 0, three counts) or version 2 nonconforming (byte 1, a pair count).
// records holds whatever follows the counts.
struct ModelContacts {
    bool nonconforming = false;
    std::array<int32_t, 3> counts = {0, 0, 0};
    int32_t n_pairs = 0;
    std::string records;
};

// Groups: a (label, node) pair, or a (label, first, last) range of edges, faces or (for
// material ranges) elements; all 1-based, ranges inclusive.
struct ModelNodeGroup {
    int32_t label;
    int32_t node;
};

struct ModelRange {
    int32_t label;
    int32_t first, last;
};

// A coordinate system of a load record: codes up to 2 are the global axes; 3 Cartesian,
// 4 cylindrical and 5 spherical write the system after the values.
struct ModelCoordSys {
    int32_t code = 0;
    Vec3d origin = {0.0, 0.0, 0.0};
    Vec3d axis1 = {1.0, 0.0, 0.0};
    Vec3d axis2 = {0.0, 1.0, 0.0};
};

// One record of the load section: a constraint (type 1) or a force-type load (type 2).
struct ModelLoad {
    int32_t label = 1;  // group label
    uint8_t type = 1;
    int32_t id = 0;
    ModelCoordSys cs;
    // constraint
    bool has_values = true;              // false: fixed along the normal of its entities
    uint8_t dof_mask = 0;                // bits 0-2 translations, 3-5 rotations
    std::array<double, 6> values = {};   // written for the set bits of dof_mask
    // force-type load
    uint8_t file_kind = 0;               // 0 pressure, 1 force, 2 pin, 3 moment, 4 moment about a direction, 5 total
    bool use_extent = false;
    Vec3d value = {0.0, 0.0, 0.0};       // the kinds of one value write value.y
    Vec3d moment = {0.0, 0.0, 0.0};      // of a total load
    bool has_gradient = false;
    std::array<double, 9> gradient = {}; // by rows
    double length_unit = 1.0, angle_unit = 1.0, factor = 1.0; // not written for pin loads
};

ModelLoad FixedConstraint(int32_t label, int32_t id, uint8_t dof_mask, std::array<double, 6> values = {});
ModelLoad NormalConstraint(int32_t label, int32_t id);
ModelLoad PressureLoad(int32_t label, int32_t id, double pressure);
// A force on the loaded set; with use_extent the force is the total over the set.
ModelLoad ForceLoad(int32_t label, int32_t id, Vec3d force, bool use_extent);

// An attribute entry: a constant (mode 0) or a table of (x, y) pairs over the argument of
// its mode.
struct ModelAttr {
    uint8_t mode = 0;
    double value = 0.0;
    std::vector<std::pair<double, double>> table;
};

ModelAttr ConstantAttr(double value);
ModelAttr TableAttr(uint8_t mode, std::vector<std::pair<double, double>> table);

// Positions of the attribute entries of a material in the file.
enum ModelAttrIndex {
    MA_E1, MA_NU12, MA_G12, MA_E2, MA_NU13, MA_G13, MA_E3, MA_NU23, MA_G23, MA_D1, MA_D2, MA_D3,
    MA_DENSITY, MA_ALPHA, MA_ALPHA_OFFSET, MA_H, MA_I, MA_PRINCIPAL_STRENGTH, MA_YIELD_STRENGTH, MA_COUNT
};

struct ModelMaterial {
    int32_t label = 1; // the label of its material ranges
    std::array<ModelAttr, MA_COUNT> attrs;
};

ModelMaterial IsotropicMaterial(int32_t label, double young, double poisson, double density, double yield);
// Structural steel in SI units.
ModelMaterial SteelMaterial(int32_t label);

// Faces first .. last (1-based, inclusive) of one thickness.
struct ModelThickness {
    int32_t first, last;
    double thickness;
};

// A record of the tagged list: the tag byte and what follows it.
struct ModelTaggedRecord {
    uint8_t tag;
    std::string body;
};

struct ModelBodyLoad {
    int32_t kind = 1;                 // 1 acceleration, 2 rotation, 3 both; 0 or below: no load
    int32_t value = 0;
    bool complement = false;
    std::vector<int32_t> element_ids; // host file ids
    Vec3d acceleration = {0.0, 0.0, 0.0};
    Vec3d omega = {0.0, 0.0, 0.0};
    Vec3d alpha = {0.0, 0.0, 0.0};
    int32_t frame_flag = 0;           // 1: omega and alpha in the axes u, v, u x v
    Vec3d centre = {0.0, 0.0, 0.0};
    Vec3d u = {1.0, 0.0, 0.0};
    Vec3d v = {0.0, 1.0, 0.0};
};

struct ModelPin {
    std::array<float, 3> point;
    uint8_t flag = 0;
};

using ModelRanges = std::vector<std::pair<int32_t, int32_t>>; // 1-based inclusive (first, last)

ModelTaggedRecord BodyLoadRecord(const ModelBodyLoad& load);
ModelTaggedRecord AdaptivityRecord(int32_t mask, double setting, const ModelRanges& nodes, const ModelRanges& edges,
                                   const ModelRanges& observed_elements, const ModelRanges& excluded_elements);
ModelTaggedRecord UniformFieldRecord(Vec3d field);
ModelTaggedRecord PinContactsRecord(const std::vector<ModelPin>& pins);
ModelTaggedRecord VariableLoadRecord(std::array<double, 4> params);
// A point mass carried by the faces of the given file ids.
ModelTaggedRecord ConcentratedMassRecord(Vec3d point, double mass, const std::vector<int32_t>& face_ids);
// One sample of flow data on a face: 0-based mesh face, area coordinates in the order of the
// tails of the face's edge run, the point and the value.
struct ModelCfdSample {
    int32_t face;
    std::array<double, 3> coordinates;
    Vec3d xyz;
    double value;
};
// A CFD data set: kind 0 pressures, else temperatures (kind 1 writes its extra word).
ModelTaggedRecord CfdDataRecord(uint8_t kind, const std::vector<ModelCfdSample>& samples);

// A contact pair of the nonconforming contact section between two lists of faces.
struct ModelContactPair {
    int32_t label = 1;                           // the pair's label in the file
    uint8_t type = 0;                            // 0 bonded, 1-5 contact types, 6 spring pair
    std::array<std::vector<int32_t>, 2> faces;   // 0-based faces of each side
    std::array<Vec3d, 2> normals = {};           // of a non-bonded pair: each side's outward normal
    double distance = 0.0;
    std::array<double, 2> stiffness = {0.0, 0.0}; // of a spring pair: normal, tangential
    double gap = 0.0;                             // of a non-bonded pair: the initial gap at every dof (< 0: overlap)
};

class ModelFile;
// Appends the pair to the model's (nonconforming) contact section. A bonded pair gives
// every corner and edge of a side its own point as the given point, on the first face of
// the other side that holds it; points that lie on none are left out.
void AddContactPair(ModelFile& m, const ModelContactPair& pair);

class ModelFile {
public:
    int32_t version = 2;
    std::vector<ModelNode> nodes;      // vertex nodes
    std::vector<ModelNode> mid_nodes;  // points of curved edges, numbered after the vertex nodes
    std::vector<ModelEdge> edges;
    std::vector<ModelFace> faces;
    std::vector<ModelSolid> solids;
    std::vector<ModelShell> shells;
    ModelContacts contacts;
    // The counts block is written from the sizes of these lists.
    std::vector<ModelNodeGroup> node_groups;
    std::vector<ModelRange> edge_groups;
    std::vector<ModelRange> face_groups;
    std::vector<ModelRange> material_ranges; // over element numbers, solids first
    std::vector<ModelLoad> loads;
    std::vector<ModelMaterial> materials;
    std::vector<ModelThickness> thicknesses; // written only when the model has shells
    std::vector<ModelTaggedRecord> tagged;   // tag 0 follows them

    // The same model with edge e (0-based) stored the other way round.
    void flipEdge(int32_t e);
    // The same model with face f (0-based) storing its run backwards.
    void reverseFace(int32_t f);
    // Gives edge e a mid-side point; returns its 0-based number in the node list.
    int32_t curveEdge(int32_t e, Vec3d point);

    // Groups of 0-based entities under one label; runs of consecutive edges or faces
    // become one range each.
    void addNodeGroup(int32_t label, const std::vector<int32_t>& nodes);
    void addEdgeGroup(int32_t label, const std::vector<int32_t>& edges);
    void addFaceGroup(int32_t label, const std::vector<int32_t>& faces);
    // The 0-based faces whose three corners satisfy the test.
    std::vector<int32_t> facesWhere(const std::function<bool(const Vec3d&)>& test) const;
    // The 0-based edges whose end nodes both satisfy the test.
    std::vector<int32_t> edgesWhere(const std::function<bool(const Vec3d&)>& test) const;
    // The 0-based vertex nodes that satisfy the test.
    std::vector<int32_t> nodesWhere(const std::function<bool(const Vec3d&)>& test) const;

    // The counts block: header words 7 to 14.
    std::array<int32_t, 8> countsBlock() const;
    std::string bytes() const;
    void write(const std::string& path) const;
    // Byte offset of the end of every section, in file order, with the section's name.
    std::vector<std::pair<std::string, size_t>> sectionEnds() const;
};

// A thermal load file: the results-file header of a thermal analysis, then per vertex node
// and per edge (each edge after its marker word) the point and the temperature.
struct ThermalLoadFile {
    int32_t kind = 2;
    std::array<int32_t, 4> counts = {0, 0, 0, 0}; // 3-dof nodes, 3-dof edges, 6-dof nodes, 6-dof edges
    std::vector<std::array<float, 4>> nodes, edges;
    int32_t edge_marker = 1;
    std::string bytes() const;
};

// The model turned by the rotation (x -> rotation x, about the origin): its points and the
// vectors of its force-type loads in global axes. Constraints keep their axes, so only those
// that fix every translation (or none) turn with the model; tagged records stay as written.
void TurnModel(ModelFile& m, const Mat3d& rotation);

// The model's vertex nodes and edge mid-points (3-dof counts), all at one temperature.
ThermalLoadFile UniformThermalLoad(const ModelFile& m, float temperature);

// The point of every vertex node, then of every edge (its mid-side node, else its middle).
std::vector<Vec3d> EntityPoints(const ModelFile& m);

// An external displacement file (/importdisp, /subtractdisp): the count, then the field at
// every entity's point.
std::string ExternalDisplacementFile(const ModelFile& m, const std::function<Vec3d(const Vec3d&)>& field);

constexpr double DEFAULT_SHELL_THICKNESS = 0.01;

class ModelBuilder {
public:
    // Returns the node's 0-based number.
    int32_t addNode(Vec3d xyz);
    // A tetrahedron of any vertex order; a negatively oriented one is turned around.
    void addTet(int32_t a, int32_t b, int32_t c, int32_t d);
    // A shell triangle; its face runs a -> b -> c.
    void addTriangle(int32_t a, int32_t b, int32_t c);
    // Adds the mirror image of every tetrahedron across the plane where coordinate `axis` (0,
    // 1 or 2) equals `plane`; the nodes on the plane are shared, the images' nodes follow.
    void addMirrorImage(int axis, double plane);

    int32_t nodeCount() const { return static_cast<int32_t>(_nodes.size()); }
    const Vec3d& node(int32_t i) const { return _nodes[i]; }
    const std::vector<std::array<int32_t, 4>>& tets() const { return _tets; }

    // The model with steel (label 1) over all elements and every shell face of thickness
    // DEFAULT_SHELL_THICKNESS.
    ModelFile build() const;

private:
    std::vector<Vec3d> _nodes;
    std::vector<std::array<int32_t, 4>> _tets;
    std::vector<std::array<int32_t, 3>> _triangles;
};

// The tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1).
ModelBuilder UnitTetrahedron();

// nx x ny x nz hexahedra over [0, size.x] x [0, size.y] x [0, size.z], each split into six
// tetrahedra around its diagonal from the lowest to the highest corner, so neighbouring
// hexahedra share their faces.
ModelBuilder BoxMesh(int32_t nx, int32_t ny, int32_t nz, Vec3d size);
// One hexahedron of side 1 in six tetrahedra.
ModelFile UnitBox();
// The same box placed at origin, added to a builder as a part of its own: it shares no node
// with what the builder holds, or only lowest_corner, a node already there at origin.
void AddBoxMesh(ModelBuilder& b, int32_t nx, int32_t ny, int32_t nz, Vec3d origin, Vec3d size,
                int32_t lowest_corner = -1);
// The same box sharing every node the builder already holds on one of its grid points.
void AddBoxMeshOnPoints(ModelBuilder& b, int32_t nx, int32_t ny, int32_t nz, Vec3d origin, Vec3d size);

// nx x ny rectangles of the plate [0, lx] x [0, ly] at z = z0, two shell triangles each.
ModelBuilder PlateMesh(int32_t nx, int32_t ny, double lx, double ly, double z0 = 0.0);
// The same plate over [0, lx] x [0, ly] moved to origin, added to a builder as a part of its own.
void AddPlateMesh(ModelBuilder& b, int32_t nx, int32_t ny, Vec3d origin, double lx, double ly);

// Two steel boxes meeting on the plane z = 1, each of n x n x layers hexahedra: the lower
// [0,w]^2 x [0,1] (lower), the upper [0,w]^2 x [1,2] (upper), w the width, joined by the pair
// between their faces on the plane, the lower box's on side 0 (the pair's faces are filled
// in). The lower box's nodes come first; lowerNodes receives their count.
ModelFile TwoBoxesWithPair(int32_t lower, int32_t upper, ModelContactPair pair, int32_t* lowerNodes = nullptr,
                           double width = 1.0, int32_t layers = 1);

// A solid beam of n x 1 x 2 hexahedra over [0, size.x] x [0, size.y] x [0, size.z] continued
// by a shell strip of the same section, material and thickness size.z: n x 1 rectangles over
// [size.x, 2 size.x] x [0, size.y] in the plane z = size.z / 2, with nodes of their own; those
// at x = size.x are bonded to the solid's nodes there by conforming node contacts. The solid's
// nodes come first; solidNodes receives their count.
ModelFile SolidBeamContinuedByShell(int32_t n, Vec3d size, int32_t* solidNodes = nullptr);

// Bonds a part that shares an interface plane z = z0 node for node with the part before it:
// every vertex node from `first` on that lies on the plane where a node before `first` lies
// becomes a bonded node contact onto that node, and every edge between two such nodes a
// bonded edge contact onto the edge of their targets (the model's contact section, conforming).
void BondCoincidentInterface(ModelFile& m, int32_t first, double z0);
// The same over the interface of the points that satisfy the test.
void BondCoincidentNodes(ModelFile& m, int32_t first, const std::function<bool(const Vec3d&)>& on_interface);

// The bundled example: a steel cantilever box of 8 x 2 x 2 hexahedra, 4 x 1 x 1 m, fixed
// at x = 0 (label 1) and carrying a total downward force of 100 kN on its face at x = 4
// (label 2).
ModelFile CantileverExample();
