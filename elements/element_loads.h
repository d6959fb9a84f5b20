#pragma once

// Force-type loads (press_bcs) and temperature loads (thermal_bcs) attached by label to
// vertex nodes, edges and faces, turned into right-hand-side entries under the load's
// record index as load case. Entities that take part in a contact carry no loads. The
// loads of the element volume (body loads, thermal strains) come with the element itself.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elements/vectors.h"

struct assembly_state_t;
struct elem_t;
struct element_inputs_t;
class ElementIntegrator;

// Before assembly: extent and pin_extent of every force-type load. A load with use_extent
// measures its set (1 per vertex node, the length of each edge, the area of each face); a
// pin load adds each face's area to extent and its integral of the pin factor to
// pin_extent. The edge and face tables must be in memory.
void ComputeLoadExtents();

// Loads on vertex nodes (at the first level and in full assemblies) and on edges: a node
// takes the load's value at its point, an edge of a shell half of its value times its
// length at each end and the end moments that its shells' drilling rotations take from it,
// any other edge the integral of the load against its functions (AddEdgeLoad). state gives the step argument; nothing unless inputs scatter loads.
void AssembleNodalLoads(uint8_t full, const assembly_state_t* state, const element_inputs_t& inputs);

// Adds an edge-load vector (ends, then the p2 and p3 modes; n of them) of edge e: the ends
// unless a p-cycle is assembled incrementally, then the hierarchic modes of every level
// (full assembly from p_cycle 1) or of the current level (incremental p-cycle), as the
// level of inputs says.
void AddEdgeLoad(const Vec3d* loads, int32_t edge, int32_t n, uint8_t full, int32_t load_case,
                 const element_inputs_t& inputs);

// How a face-load entry is added: AddRHS6 at a k11 row; AddNodeRHS of a solid's or of a
// shell's function at a dof; AddRHS at a hierarchic dof of the current level.
enum face_load_kind_t : uint8_t { FACE_LOAD_ROW6, FACE_LOAD_NODE, FACE_LOAD_SHELL_NODE, FACE_LOAD_HIERARCHIC };

// One right-hand-side addition of an element's face loads; a 3-dof value sits in the
// translation half.
struct face_load_entry_t {
    int32_t load_case;
    int32_t d;
    face_load_kind_t kind;
    Vec6d value;
};

// The loads on the faces of one solid or shell element, integrated with the thread's
// integrator set up for the element (its order, geometry and info) and appended to entries as
// the additions the rules of the assembly (full, the level and model kind of inputs) make;
// loads3 and loads6 are the thread's load buffers (63 entries). Runs on the element's own
// thread; marks the element's face_load_mark when one of its faces carries a force-type load.
void IntegrateElementLoads(Vec3d* loads3, Vec6d* loads6, elem_t* element, ElementIntegrator* integrator,
                           uint8_t full, const element_inputs_t& inputs, std::vector<face_load_entry_t>* entries);

// Adds the entries to the right-hand sides, in their order, with the element's scatter.
void ScatterElementLoads(const face_load_entry_t* entries, size_t count);

// The balancing load of a 6-dof model: one Vec6f per k11 row holding the internal forces of
// the stored shell states (shell_increment_states; none stored: zero); a null target is left
// alone. An element row past the target is fatal 1.
void ComputeBalancingLoad(std::vector<Vec6f>* target);
// The same internal forces in a model of solids and shells, added to target (one Vec3f per
// dof node): the translation part at each shell vertex's translation row, the moment part at
// its rotation row. A row past the target is fatal 1.
void AddShellStateForces(std::vector<Vec3f>* target);
