#pragma once

// The evaluation context of one element at a time: its geometry, the shape-function
// values and gradients at the current point, the Jacobian of the geometric map and the
// element's quality figures. Each thread of an
// element loop owns one integrator and reuses it for every element it handles.

#include <cstdint>
#include <limits>
#include <vector>

#include "elements/interior_condensation.h"
#include "elements/element_records.h"
#include "elements/shell/shell_element.h"
#include "elements/solid_stiffness_kernel.h"
#include "elements/vectors.h"

struct assembly_state_t;
struct element_inputs_t;
struct body_load_t;
struct material_t;
struct solid_prestress_t;
class VariableLoad;
class press_bc_t;

constexpr int32_t MAX_ELEMENT_FUNCTIONS = 63; // the most any element uses is 35

// What the solid stress evaluation reads besides the integrator's element.
struct solid_stress_input_t {
    const Vec3d* coefficients = nullptr; // displacement coefficients, one per function
    const Vec3d* point_values = nullptr; // nodal vector of the point argument (entity map), or null
    double parameter = 0.0;              // the load value of the attribute evaluations
    double aspect_ratio = 1.0;           // as stored in the element record
    bool first_level = false;            // decide the distortion flag (p_cycle 0)
    bool thermal = false;                // thermal run: the free thermal strain is not a stress
};

// What the shell stress evaluation reads besides the integrator's element.
struct shell_stress_input_t {
    const Vec6d* displacements = nullptr; // six per vertex, global axes
    double thickness = 0.0;
    bool thermal = false;                 // thermal run: the membrane's free expansion
    double temp_gradient = std::numeric_limits<double>::quiet_NaN(); // across the thickness; NaN = none
};

// What the element loop and the stress passes fill in before evaluating an element.
struct elem_info_t {
    int32_t element_number;   // 1-based
    int32_t order;
    int32_t n_geometry_nodes;
    int32_t n_functions;
    int32_t reserved_flag;    // bit 4 of the type word, never set
    const material_t* material;
    int32_t reserved_value;   // bits 18-29 of the type word, never set
    int32_t curved;           // the element has a curved edge
    int32_t face_curved;      // the face being integrated is curved
    Vec3d geometry[MAX_ELEMENT_FUNCTIONS];        // vertex points, then quadratic edge coefficients
    double temperatures[MAX_ELEMENT_FUNCTIONS];   // temperature change per function, hierarchic form
    int32_t edge_flags[12];                       // per local edge: 1 when run against its global direction
    int32_t face_edge_flags[12];                  // the edge flags of the face being integrated
    int32_t face_vertex_orders[18];               // per local face: the local vertex at each global position
    int32_t face_vertex_order[4];                 // of the face being integrated (three used)
    Vec3d face_geometry[19];                      // the geometry coefficients of that face

    void clear();
    void copyFrom(const elem_info_t& other);
};

class ElementIntegrator {
public:
    // Kind 0 (solid tetrahedron) or 4 (shell triangle); any other kind is fatal 12.
    ElementIntegrator(int32_t kind, int32_t element_number, int32_t order, int32_t n_functions,
                      int32_t n_geometry_nodes);

    void setKind(int32_t kind);
    // Sets the integrator up for a mesh element at an order: kind, counts, material,
    // orientation tables, geometry (mid-side points as edge coefficients) and the dof of
    // each of the first n_mapped functions as the entity map. number is 1-based.
    void setupElement(const elem_t* e, int32_t number, int32_t order, int32_t n_mapped);
    // Takes the element number, order, counts and curved flag from the record and keeps a
    // copy of it; its geometry coefficients become the element's.
    void setElementInfo(const elem_info_t& info);
    elem_info_t& info() { return _info; }
    const elem_info_t& info() const { return _info; }
    void assign(const ElementIntegrator& other);

    // Orientation data read by the point-setting operations; unset (null), they are the
    // element information's own tables.
    void setOrientation(const int32_t* edge_flags, const int32_t* face_vertex_orders);
    void setFaceOrientation(const int32_t* edge_flags, const int32_t* vertex_order);
    void setEdgeFlag(const int32_t* flag);
    // Coefficients of the face or edge whose surface or line Jacobian is asked for.
    void setFaceNodes(const Vec3d* coefficients, int32_t n);
    void setEdgeNodes(const Vec3d* coefficients, int32_t n);
    // When set, the geometric map uses the vertex coefficients only.
    void setStraightGeometry(bool straight) { _straight_geometry = straight; }
    bool straightGeometry() const { return _straight_geometry; }
    // The global entity of each function (selector 1) and two tables of the caller
    // (selectors 2 and 3) for the interpolation operations.
    int32_t* entityMap() { return _entity_map; }
    void setAlternativeMaps(const int32_t* first, const int32_t* second);

    // Points: each fills the values and reference gradients of the functions it serves.
    void setIntegrationPoint4(int32_t i);   // functions 0-9
    void setIntegrationPoint15(int32_t i);  // 0-19
    void setIntegrationPoint45(int32_t i);  // 0-34
    void setOutputPoint(int32_t point, int32_t order); // 0-9, 10-19 from order 3, 20-34 from order 4
    void setReferencePoint(double xi, double eta, double zeta); // values 0-3 only
    void setTriangleNodePoint(int32_t i);   // 0-5
    void setTrianglePoint6(int32_t i);      // values 0-14, gradients 0-5
    void setTrianglePoint12(int32_t i);     // values 0-14, gradients 0-5
    void setEdgePoint(int32_t i);           // values 0-3, derivatives 0-2

    // Point i of the tetrahedron rule of 4, 15 or 45 points with its Jacobian: returns the
    // point's integration weight (rule weight x reference volume x |det J|), |det J| in det.
    double setTetRulePoint(int32_t points, int32_t i, double* det);
    // J, its inverse and the physical gradients at the current point; returns |det J|. A zero determinant is fatal 4.
    double computeJacobian();
    // max / min of |det J| over the 4-point rule (the largest double when the min is 0).
    double jacobianRatio();
    // |t1 x t2| of the face-node coefficients at the current triangle point.
    double faceJacobian();
    // |t| of the edge-node coefficients at the current edge point.
    double edgeJacobian();
    void checkAspectRatio();

    // Sum of N_i value[m(i)] over the first n functions, m chosen by the selector
    // (0 identity, 1 entity map, 2 and 3 the alternative maps); single precision.
    double interpolateScalar(const float* values, int32_t n, bool enabled, int32_t selector) const;
    void interpolateVector(Vec3d* out, const Vec3d* values, int32_t n, bool enabled, int32_t selector) const;

    // The stiffness K (packed upper triangle of 3x3 blocks over the function count) and the
    // load vectors loads[0] the thermal load f, loads[1] the internal force r of the stored
    // stresses and loads[2 + b] the load of body-load record b of inputs, all added to, of a
    // tetrahedron of order 1 to 4; higher orders are not integrated. At order 4 the interior
    // function is condensed out of K and of every load vector.
    void solidMatrices(Mat3d* k, Vec3d* const* loads, const assembly_state_t& state,
                       const element_inputs_t& inputs);
    // The dynamic solver's tetrahedron: stiffness and body loads (added to k and
    // body_vectors) by the rule of the order alone (4 points to order 2, 15 at 3, 45 at 4),
    // the lumped masses (one per function, written) and, with a prestress, the geometric
    // stiffness of its stress at the 4 points: into kg negated when kg is given (buckling),
    // else into k. No thermal terms; the mass is not condensed at order 4. entities: the
    // element's vertex entities, then its edge entities (its slots), where the prestress of
    // each function is looked up.
    void solidMatricesDyn(Mat3d* k, Mat3d* kg, double* lumped, Vec3d* const* body_vectors,
                          const assembly_state_t& state, const element_inputs_t& inputs,
                          const solid_prestress_t* prestress, const int32_t* entities);
    // M_jk += x N_j N_k over the function count (row-major).
    void addMassTerm(double x, double* m) const;
    // One mass per function adding up to element_mass: the diagonal of M in the basis whose
    // quadratic edge modes are mid-edge values (M itself at order 1), scaled; a diagonal
    // whose sum is not positive is fatal 4.
    void lumpMass(double element_mass, const double* m, double* lumped) const;
    // Vertex and mid-edge values to hierarchic coefficients of an element vector, and the
    // transpose; entries past the quadratic edge modes are left alone.
    void toHierarchicEdges(double* v) const;
    void toHierarchicEdgesTransposed(double* v) const;

    // Elastic coefficients of the element's material at a point: shear moduli (G12, G13,
    // G23), normal diagonal (C11, C22, C33) and normal coupling (C12, C13, C23).
    void elasticityAtPoint(Vec3d* shear, Vec3d* diagonal, Vec3d* coupling, const double* point, double parameter,
                           double temperature) const;
    // Initial-stress stiffness and internal force of a stored stress at the current point.
    void addGeometricStiffness(Mat3d* k, double weight, const SymMat3f& stress) const;
    void addStressForce(Vec3d* r, double weight, const SymMat3f& stress) const;
    // f += B^T D (e, e, e, 0, 0, 0) with e the free thermal strain at the current point.
    void addThermalLoad(Vec3d* f, const Vec3d& diagonal, const Vec3d& coupling, const double* point,
                        double parameter) const;
    // The record's acceleration at the current point times factor (weight x density) N_i,
    // added to its load vector when the record applies to this element.
    void addBodyLoad(double factor, const body_load_t& record, Vec3d* vector) const;
    // Eliminates the last function (the interior mode) from the first n - 1: from K unless
    // loads_only, and from each of the n_loads load vectors (entry m of each keeps the
    // interior load). K's last block row and column stay as they are. False, with nothing
    // changed, when the interior block is not positive definite. What was eliminated stays
    // readable through interiorCondensation until the next element.
    bool condenseInteriorFunction(Mat3d* k, Vec3d* const* loads, int32_t n_loads, bool loads_only);
    // The interior mode the last solid element eliminated from its stiffness, or null.
    const interior_condensation_t* interiorCondensation() const
    {
        return _interior.functions > 0 ? &_interior : nullptr;
    }

    // The stress at the current point (computeJacobian done) of the displacement
    // coefficients, one per function (only the vertex functions' with straight geometry).
    // In a thermal run the free thermal strain is taken out of the strains, or, with a
    // thermal_stress output, returned there as the stress it would cause.
    void stressAtPoint(SymMat3d* stress, SymMat3d* thermal_stress, const Vec3d* coefficients, const double* point,
                       double parameter, double temperature, bool thermal_run) const;
    // The element's stresses at its 11 nodal points (centroid, vertices, edge midpoints in
    // local edge order) and the averaging weight; energy: the mean energy density at the 4
    // Gauss points of the quadratic path, left as it is on the output-point path (order 3
    // and above, not distorted); see solid_stress_input_t for the rest.
    double solidStress(SymMat3d* nodal, SymMat3d* gauss, double* thermal_gauss, const solid_stress_input_t& in,
                       double* energy, int32_t* distorted);
    // Whether the element's shape is distorted for stress recovery: its |det J| varies by more
    // than the distortion limit over its output points, or its aspect ratio passes that limit.
    bool shapeDistorted(double aspect_ratio);
    // Linear extrapolation of per_point values from the 4 Gauss points to the nodal points
    // first_row .. count - 1 (centroid 0, vertices 1-4, edge midpoints 5-10).
    void extrapolateGaussToNodes(double* out, const double* values, int32_t count, int32_t per_point,
                                 int32_t first_row) const;

    // The shell triangle (three vertices of six dofs, order 1 whatever the level): the
    // membrane with drilling rotations plus the discrete Kirchhoff plate, integrated in the
    // element's flat frame at the three mid-edge-weighted points and turned to global axes.
    // k: the six packed 6x6 blocks; f: the thermal load per vertex; body_vectors: one load
    // vector per body-load record of inputs. All are overwritten or added to as the solid's.
    void shellMatrices(Mat6d* k, Vec6d* f, double thickness, Vec6d* const* body_vectors,
                       const element_inputs_t& inputs);
    // The dynamic solver's shell: shellMatrices without thermal loads (k, body_vectors;
    // f zeroed), the lumped mass rho t A / 3 of each vertex with the rotary inertia t^2/12 of
    // it about the in-plane axes (global axes), and, given the prestress motion (translation
    // and rotation per vertex, global axes), the geometric stiffness of its membrane stress:
    // negated into kg when given (buckling), else into k.
    void shellMatricesDyn(Mat6d* k, Mat6d* kg, Vec6d* f, double thickness, double* lumped, SymMat3d* rotary,
                          const Vec3d (*prestress)[2], Vec6d* const* body_vectors, const element_inputs_t& inputs);
    // The membrane stress (xx, yy, xy) of the local motion (u, v, drilling per vertex) at the
    // current membrane point.
    void shellStressAtPoint(double* stress, const double (*motion)[3], const shell_constants_t& membrane) const;
    // Rows (w, theta_x, theta_y of each vertex) of 2A dHx/dx, 2A dHx/dy, 2A dHy/dx,
    // 2A dHy/dy, Hx, Hy at membrane point j: the discrete Kirchhoff rotations.
    void dktRotationMatrix(int32_t j, double (*gamma)[6]) const;
    // The in-plane and the bending geometric blocks of a point's stress, local axes.
    void shellGeometricBlock(Mat6d* k, const double* stress, double f) const;
    void shellBendingGeometricBlock(Mat6d* k, const double (*gamma)[6], const double* stress, double a,
                                    double b) const;
    // The frame (rows axis1 along X1 - X0, axis2, axis3 the normal) and the local vertex
    // coordinates; a zero first edge or normal is fatal 4.
    void setShellFrame(const Vec3d* vertices, double* x, double* y, Mat3d* frame) const;
    void shellElasticConstants(shell_constants_t* bending, shell_constants_t* membrane, double thickness,
                               double temperature) const;
    // The edge projections of the local coordinates; returns 2A (0 is fatal 4).
    double setShellEdges(const double* x, const double* y);
    void computeDktCoefficients();
    // The constant translation rows of the membrane matrix, then the drilling rows at
    // membrane point i (0-2).
    void setMembraneB();
    void setMembranePoint(int32_t i);
    void addMembraneStiffness(Mat6d* k, double cg, double ca, double cb) const;
    // k gains stiffness (theta - w)^2 with theta the drilling rotations of the vertices
    // weighted by turn_weights (three) and w the turn (dv/dx - du/dy) / 2 of the linear
    // membrane displacement field.
    void addDrillingTie(Mat6d* k, double stiffness, const double* turn_weights) const;
    // The plate curvature matrix at bending point i (the membrane point i).
    void setBendingPoint(int32_t i);
    void addBendingStiffness(Mat6d* k, double cg, double ca, double cb) const;
    // Thermal loads of the membrane at the point of area coordinates l, and of the plate under
    // the temperature gradient; local axes.
    void addShellThermalLoad(Vec6d* f, double ca, double cb, double two_area, const double* l) const;
    void addShellBendingThermalLoad(Vec6d* f, double ca, double cb, double gradient, double two_area,
                                    double temperature) const;
    // The record's acceleration at the centroid times factor (mass), a third to each vertex.
    void addShellBodyLoad(double factor, const body_load_t& record, Vec6d* vector) const;
    const shell_element_t& shell() const { return _shell; }
    // The shell's edges held across by their fixes (elem_t::held_edges), whose drilling bulge
    // the membrane leaves out.
    void setShellHeldEdges(uint32_t held) { _shell.held_edges = held; }

    // Stresses of both shell surfaces (the membrane stress plus and minus 6 M / t^2) at the
    // centroid, the vertices and, with six geometry nodes, the edge midpoints, in global
    // axes; returns the point count. The element's four state records are written to state
    // and their thermal parts to thermal_state, or added into state when it is null.
    int32_t shellStress(SymMat3d* surface1, SymMat3d* surface2, const shell_stress_input_t& in, SymMat3f* state,
                        SymMat3f* thermal_state);
    // Both surface stresses of the centroid's state record, in global axes.
    void shellStressFromState(SymMat3f* surface1, SymMat3f* surface2, const SymMat3f& state,
                              double thickness) const;
    // The vertex forces (global axes) in equilibrium with the four state records.
    void shellStateForce(Vec6d* f, const SymMat3f* states, double thickness);

    // Physical gradients of the 10 quadratic functions at the 10 nodes of a tetrahedron
    // with mid-side nodes, as table[node][function]; extrapolated from the Gauss points.
    void getSFGradients(std::vector<std::vector<Vec3d>>& table);
    // Replaces each vector v by R v.
    void rotateVectors(int32_t n, Vec3d* vectors, const Mat3d* r) const;

    // Face and edge integrals, over the face set up by setFaceNodes (three vertex points,
    // then for quadratic geometry the quadratic coefficients of its edges 0-1, 0-2, 1-2),
    // setFaceOrientation and info().face_curved, or the edge set up by setEdgeNodes (two end
    // points and an optional quadratic coefficient) and setEdgeFlag. n counts the face or
    // edge functions that receive loads; entities are the face's vertex nodes, then its
    // edges, in the order of its geometry (the CFD values are interpolated over them).
    double faceArea();
    // First moment of the face: the integral of x.
    void faceMoment(Vec3d* out);
    double edgeLength();
    void edgeMoment(Vec3d* out);
    // The face's area and the integral of the load's pin factor over it.
    void pinLoadExtent(double* integral, double* area, const press_bc_t& load);
    // Packed upper triangle (21 values, by rows) of the integrals of N_i N_j over the face
    // for its vertex functions and quadratic edge modes; nodal: of the quadratic triangle's
    // Lagrange functions instead.
    void faceMassMatrix(double* out, bool nodal);
    // out[i] += the integral of N_i times the traction; 6 points on a straight face, 12 on a
    // curved one.
    void faceLoad(Vec3d* out, int32_t n, const VariableLoad& load, const int32_t* entities);
    // The same with the 12-point rule, the load's moment integrated into the rotation half.
    void faceLoad6(Vec6d* out, int32_t n, const VariableLoad& load, const int32_t* entities);
    // out[i] += the integral of N_i times the line load along the edge (at most 4 functions:
    // the ends, the quadratic and the cubic mode); step is the load's step argument.
    void edgeLoad(Vec3d* out, int32_t n, const VariableLoad& load, double step);

    int32_t kind() const { return _kind; }
    int32_t elementNumber() const { return _element_number; }
    int32_t order() const { return _order; }
    int32_t functionCount() const { return _n_functions; }
    int32_t geometryNodeCount() const { return _n_geometry_nodes; }
    int32_t vertexCount() const { return _n_vertices; }
    int32_t faceCount() const { return _n_faces; }
    bool curved() const { return _info.curved != 0; }
    const elem_type_t* topology() const { return _topology; }

    const double* values() const { return _values; }
    const Vec3d* referenceGradients() const { return _reference_gradients; }
    const Vec3d* gradients() const { return _gradients; }
    const Mat3d& jacobian() const { return _jacobian; }
    const Mat3d& inverseJacobian() const { return _inverse; }
    const Vec3d* faceTangents() const { return _tangents; }
    // Barycentric coordinates of the current point (4, 3 or 2 of them).
    const double* pointCoordinates() const { return _point; }

    double volume() const { return _volume; }
    double aspectRatio() const { return _aspect_ratio; }
    double storedJacobianRatio() const { return _jacobian_ratio; }

private:
    // a T at the current point: T the element's temperature change there, a the expansion
    // at the reference temperature plus T.
    double freeThermalStrain(const double* point, double parameter) const;
    // The point of the geometric map at the current point.
    Vec3d geometricPoint() const;
    void setTetPoint(const double* l, int32_t count);
    void setTrianglePoint(const double* l, int32_t gradient_count);
    // The shell's frame, constants, edges, DKT coefficients and constant membrane rows;
    // returns the temperature its material is taken at.
    double prepareShell(double thickness, bool thermal_run, shell_constants_t* bending, shell_constants_t* membrane);
    void setMembraneRows(const double* l);
    // Takes the drilling bulge of the held edges out of the membrane's current rows.
    void dropHeldBulges(const double* l);
    void setBendingRows(double xi, double eta);
    // d[0..3][m]: dHx/dxi, dHy/dxi, dHx/deta, dHy/deta of plate dof m at (xi, eta).
    void dktDerivatives(double xi, double eta, double (*d)[9]) const;
    double shellPointTemperature(const double* l) const;
    // Each half of the three vertex vectors from the shell's frame to global axes.
    void turnShellLoads(Vec6d* f) const;
    // J and det J at the current point, without the degeneracy check.
    double determinant();
    const int32_t* edgeFlags() const { return _edge_flags ? _edge_flags : _info.edge_flags; }
    const int32_t* faceVertexOrders() const
    {
        return _face_vertex_orders ? _face_vertex_orders : _info.face_vertex_orders;
    }
    const int32_t* mapFor(int32_t selector) const;

    int32_t _kind = 0;
    int32_t _element_number = 0;
    int32_t _order = 0;
    int32_t _n_functions = 0;
    int32_t _n_geometry_nodes = 0;
    int32_t _n_vertices = 0;
    int32_t _n_faces = 0;
    bool _straight_geometry = false;
    const elem_type_t* _topology = nullptr;

    double _point[4] = {};
    double _values[MAX_ELEMENT_FUNCTIONS] = {};
    Vec3d _reference_gradients[MAX_ELEMENT_FUNCTIONS] = {};
    Mat3d _jacobian = {};
    Mat3d _inverse = {};
    double _det = 0.0;
    Vec3d _gradients[MAX_ELEMENT_FUNCTIONS] = {};
    Vec3d _tangents[2] = {};

    int32_t _entity_map[MAX_ELEMENT_FUNCTIONS] = {};
    const int32_t* _alternative_maps[2] = {nullptr, nullptr};
    const int32_t* _edge_flags = nullptr;
    const int32_t* _face_vertex_orders = nullptr;
    const int32_t* _face_edge_flags = nullptr;
    const int32_t* _face_vertex_order = nullptr;
    const int32_t* _edge_flag = nullptr;
    const Vec3d* _face_nodes = nullptr;
    int32_t _n_face_nodes = 0;
    const Vec3d* _edge_nodes = nullptr;
    int32_t _n_edge_nodes = 0;

    SolidStiffnessKernel _stiffness_kernel;
    shell_element_t _shell;
    double _volume = 0.0;
    double _aspect_ratio = 1.0;
    double _jacobian_ratio = 1.0;
    interior_condensation_t _interior;
    elem_info_t _info;
};

// Sets up the integrator for a record of kind 0 or 4 with order 2 and all its vertex and
// edge points as geometry (10 for a tetrahedron, 6 for a triangle): the points are read
// from coordinates (indexed by entity), every edge point becomes its quadratic edge
// coefficient, and the curved flag is set when an edge point lies off its chord midpoint
// by more than 0.001 times the edge length.
void MakeElementIntegrator(ElementIntegrator* integrator, const elem_t* element, int32_t element_number,
                           const Vec3f* coordinates);

// getSFGradients of the element with the model's node_xyz.
void GetElementSFGradients(std::vector<std::vector<Vec3d>>& table, const elem_t* element);
