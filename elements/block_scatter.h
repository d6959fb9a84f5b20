#pragma once

// The scatter of element matrices and loads into the block matrices of the current p level
// (k11, the hierarchic k12 / k22 records) and the right-hand sides, by dof lookup. Nothing
// here locks: the element loop runs side by side only elements that share no row.
//
// Element blocks are the upper triangle over the element's local functions, by rows: for
// i = 0 .. n-1 and j = i .. n-1 block k = 0, 1, 2, ... couples function i (row) with j.
// Local functions: V vertices, E edge p2 modes, E edge p3 modes, F face p3 modes, E edge p4
// modes, F first and F second face p4 modes.

#include <cstdint>
#include <vector>

#include "elements/element_records.h"
#include "elements/interior_condensation.h"
#include "elements/vectors.h"

// What the scatter reads of the hierarchic dof numbering of the current level; the dof
// numbering points it at its tables each p-cycle. Empty at the first level.
struct hierarchic_dofs_view_t {
    int32_t first_face_dof = 0;          // first face dof; 0 while no face dof exists
    const int32_t* dof_entity = nullptr; // edge or face of hierarchic dof d, at d - k11.n
    int32_t dof_entity_count = 0;
    const int32_t* edge_dofs = nullptr;  // dof of edge e at level l: edge_dofs[e * edge_levels + l], -1 = none
    int32_t edge_levels = 0;             // entries per edge (p_cycle)
    const int32_t* face_dofs = nullptr;  // dof of face f at level l: face_dofs[f * face_levels + l], -1 = none
    int32_t face_levels = 0;             // entries per face (1 at p_cycle 2, 3 at p_cycle 3)
};

extern hierarchic_dofs_view_t hierarchic_dofs;

// Per-load-case right-hand sides over all dof nodes (frequency-response runs); used instead
// of the matrices' own right-hand sides when not empty. Load case -1 is the last one.
extern std::vector<std::vector<Vec3f>> load_case_rhs;
extern std::vector<std::vector<Vec6f>> load_case_rhs6;

// One element's matrices and loads as the element loop hands them over. Pointers belong to
// the caller; a null load list adds nothing.
struct element_scatter_t {
    int32_t n = 0;                                       // local functions
    bool shell = false;                                  // 6x6 blocks (shell, or a contact pair scattered as one)
    const elem_t* element = nullptr;
    const Mat3d* blocks = nullptr;                       // n(n+1)/2 3x3 blocks
    const Mat6d* blocks6 = nullptr;                      // n(n+1)/2 6x6 blocks
    const Mat3d* second = nullptr;                       // initial-stress blocks (buckling) or null
    const Mat6d* second6 = nullptr;
    const Vec6d* loads6 = nullptr;                       // one load per local function
    const Vec3d* loads = nullptr;
    const Vec3d* internal_force = nullptr;               // per local function
    std::vector<Vec3f>* internal_force_target = nullptr; // null: no internal force wanted
    int32_t n_body_loads = 0;
    const Vec6d* const* body_loads6 = nullptr;           // per body load one load per local function
    const Vec3d* const* body_loads = nullptr;
    int32_t first_body_load_case = 0;                    // load case of body load 0: the number of force loads
    const int32_t* dofs = nullptr;                       // dof of every local function (LookUpElementDofs)
    const int32_t* levels = nullptr;                     // and its level; for AssembleMatrix and AssembleHierarchicBlocks
    const interior_condensation_t* interior = nullptr;   // the interior mode a solid of order 4 eliminated, or null
    const double* lumped = nullptr;                      // dynamic solver: lumped mass per local function
    const SymMat3d* rotary = nullptr;                    // dynamic solver: shell rotary inertia per vertex
};

// Dof lookup. A vertex function gives its vertex entity with level -1; a hierarchic mode the
// dof of its level, -1 when the entity has none.
int32_t GetElementDof(int32_t local, int32_t* level, const elem_t* e);
// The same ladder for one face given by its vertex and edge counts and its entity list
// (vertices, edges, then the face).
int32_t GetLocalDofByCounts(int32_t local, int32_t* level, int32_t n_vertices, int32_t n_edges,
                            const int32_t* entities);
// GetElementDof of the first n local functions, so that the scatter looks nothing up.
void LookUpElementDofs(const elem_t* e, int32_t n, int32_t* dofs, int32_t* levels);
int32_t GetEdgeDof(int32_t level, int32_t edge_entity);
int32_t GetFaceDof(int32_t level, int32_t face_entity);

// Block scatter; i, j, a, b are k11 rows (dof nodes).
void AddMatrix(const Mat3d* block, int32_t i, const Mat3d* second, int32_t j);
void AddMatrix6(const Mat6d* block, int32_t a, int32_t b, const Mat6d* second);
// Adds a block that involves at least one hierarchic dof: 0 when added, 1 when the pair is
// not one it handles. A vertex function has level -1.
int32_t AddMatrixHierarchic(const Mat3d* block, int32_t r, int32_t lr, int32_t c, int32_t lc, const Mat3d* second);
const Mat3d* OptionalMat3dAt(int32_t k, const Mat3d* list);
void CheckNoInitialStress(const Mat3d* second);

// Right-hand-side scatter.
// Whether element loads go into the right-hand sides (not in dynamic and buckling runs).
bool ScatteredLoads();
void AddRHS(int32_t load_case, int32_t d, const Vec3d* v);
void AddRHS6(int32_t load_case, int32_t row, const Vec6d* v);
void AddNodeRHS(const Vec6d* loads6, int32_t i, const Vec3d* loads, int32_t d, bool shell, int32_t load_case);

// Element scatter, one call per element.
void AssembleMatrix(const element_scatter_t& s);
void AssembleVertexSystem(const element_scatter_t& s);
// The p-cycle's own blocks and loads, and what an order-4 element's interior mode changed in
// the lower levels'; true when that reached the vertex system.
bool AssembleHierarchicBlocks(const element_scatter_t& s);
// Row i of the vertex system; k is the block counter, advanced by one per column.
void AssembleVertexRow(const element_scatter_t& s, int32_t i, int32_t& k);
