/*
 * Drives the solver's own set-up steps on a small model, so that tests can stop after the
 * first-level graphs, the first assembly or the numbering of any p-cycle. All steps work through
 * shared globals (p, p_cycle, p_stage, k11, entity_dofs, dof_map), so the order of calls matters:
 * the model is prepared first, refinement marks are set next, and then the p2 preparation and the
 * cycles follow in rising order. The two collectors at the end read the finished state: one
 * flattens the stored level records into dof pairs, the other derives the expected pairs from the
 * elements alone.
 */
#include "tests/support/level_setup.h"

#include <algorithm>

#include "elements/assembly.h"
#include "elements/block_scatter.h"

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/supercomponents.h"
#include "tests/support/model_loader.h"

ModelFile TwoTetrahedra()
{
    ModelBuilder b = UnitTetrahedron();
    b.addNode({1, 1, 1});
    b.addTet(1, 2, 3, 4);
    return b.build();
}

// Sets the run's level count, cycle and stage after the load, because LoadModel starts by
// resetting the run state, and before the fixes and graphs are read.
void PrepareLevelModel(const ModelFile& model, int32_t levels)
{
    LoadModel(model);
    p = levels;
    p_cycle = 0;
    p_stage = 1;
    ReadBoundaryConditions();
    FindSupercomponents();
    k11.keepUpper();
}

// The thread count, rigid-mode flag and solve mode are globals set ahead of the preparation; the
// graph's values are allocated only once k11's structure exists.
assembly_state_t AssembleFirstLevel(const ModelFile& model, int32_t threads, bool allow_rigid_modes)
{
    omp = threads;
    rbm = allow_rigid_modes;
    solve_mode = 0;
    PrepareLevelModel(model, 1);
    AllocGraphValues(&k11);
    assembly_state_t state;
    AssembleSystem(0, &state);
    return state;
}

void ReleaseLevelModel()
{
    connectivity_graphs.release();
    k11.freeArrays();
    k11.freeStructure();
    k11.n = k11.n_adj = 0;
    node_components.free();
    edge_components.free();
    ReleaseModel();
}

// Steps through the element records from the first, since they are reached by NextElement and not
// by index. The element must lie in 0 to n_elems - 1.
void SetMarks(int32_t element, uint32_t marks)
{
    elem_t* e = elems;
    for (int32_t i = 0; i < element; ++i)
        NextElement(e);
    e->refine_marks = marks;
}

void SetAllMarks(uint32_t marks)
{
    for (int32_t i = 0; i < n_elems; ++i)
        SetMarks(i, marks);
}

void EndCycle()
{
    first_new_dof = n_unknown_nodes;
    FreeEntityDofs(&entity_dofs);
}

// Numbers the p2 dofs under cycle 1, stage 0, and stores the table and the map before freeing
// both. NumberCycle allocates the table afresh and inherits from what was stored.
void NumberP2Preparation()
{
    InitEntityDofs(&entity_dofs);
    ReserveEntityDofsSlot(&entity_dofs);
    p_cycle = 1;
    p_stage = 0;
    AllocEntityDofs(&entity_dofs);
    MarkEdgesForRefinement(&entity_dofs);
    StoreEntityDofs(&entity_dofs);
    BuildEdgeDofMap(&dof_map);
    StoreDofMapLevel(&dof_map);
    dof_map.n_map = 0;
    FreeDofMap(&dof_map);
    FreeEntityDofs(&entity_dofs);
    p_stage = -1;
}

// A nonzero result, or cycle 1, skips the shift and the store; the table stays allocated in either
// case, for the caller or EndCycle to free.
int32_t NumberCycle(int32_t cycle)
{
    p_cycle = cycle;
    AllocEntityDofs(&entity_dofs);
    InheritEntityDofs(&entity_dofs);
    const int32_t result = NumberNewDofs(&entity_dofs);
    if (result == 0 && cycle >= 2) {
        ShiftEntityDofNumbers(&entity_dofs);
        StoreEntityDofs(&entity_dofs);
    }
    return result;
}

int32_t NumberLevelsUpTo(int32_t cycle)
{
    NumberP2Preparation();
    int32_t result = 0;
    // EndCycle runs only between cycles: it frees the table and moves first_new_dof, so calling it
    // after the last one would take away the table the tests inspect.
    for (int32_t c = 1; c <= cycle; ++c) {
        result = NumberCycle(c);
        if (result != 0)
            return result;
        if (c < cycle)
            EndCycle();
    }
    return result;
}

namespace {

// The level pairs (a, b), a < b, in group order.
std::vector<std::pair<int32_t, int32_t>> LevelPairs(int32_t levels)
{
    // For three levels the order is (0,1), (0,2), (1,2); LevelBlocks uses a pair's position as its
    // group number.
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t a = 0; a < levels; ++a)
        for (int32_t b = a + 1; b < levels; ++b)
            pairs.push_back({a, b});
    return pairs;
}

// Rows of group g run from level_start[g] to level_start[g + 1], and the offset within the group
// is the entity's index. A record without its graph adds nothing; one without values gives null
// blocks.
template <typename K, typename RowDof>
void CollectBlocks(const K& k, int32_t groups, RowDof row_dof, std::vector<level_block_t>& out)
{
    if (!k.level_start || !k.xadj)
        return;
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t r = k.level_start[g]; r < k.level_start[g + 1]; ++r) {
            const int32_t dof = row_dof(g, r - k.level_start[g]);
            for (int32_t i = k.xadj[r]; i < k.xadj[r + 1]; ++i)
                out.push_back({dof, k.adjncy[i], k.mat ? &k.mat[i] : nullptr});
        }
}

} // namespace

std::vector<level_block_t> LevelBlocks()
{
    std::vector<level_block_t> out;
    // Faces have one level in cycle 2 and three in cycle 3, so there are no face level pairs in
    // cycle 2 and three in cycle 3.
    const int32_t face_levels = p_cycle == 2 ? 1 : (p_cycle == 3 ? 3 : 0);
    const auto edge_pairs = LevelPairs(p_cycle);
    const auto face_pairs = LevelPairs(face_levels);
    CollectBlocks(k12, k12.group_count, [](int32_t, int32_t i) { return i; }, out);
    CollectBlocks(k12_faces, k12_faces.group_count, [](int32_t, int32_t i) { return i; }, out);
    CollectBlocks(k22, k22.group_count, [](int32_t g, int32_t e) { return EdgeLevelDof(e, g); }, out);
    CollectBlocks(k22_faces, k22_faces.group_count, [](int32_t g, int32_t f) { return FaceLevelDof(f, g); }, out);
    CollectBlocks(k22_edge_levels, k22_edge_levels.group_count,
                  [&](int32_t g, int32_t e) { return EdgeLevelDof(e, edge_pairs[g].first); }, out);
    // The edge level varies fastest over these groups: in cycle 2, groups 0, 1, 2 belong to edge
    // levels 0, 1, 0.
    CollectBlocks(k22_edge_faces, k22_edge_faces.group_count,
                  [](int32_t g, int32_t e) { return EdgeLevelDof(e, g % p_cycle); }, out);
    CollectBlocks(k22_face_levels, k22_face_levels.group_count,
                  [&](int32_t g, int32_t f) { return FaceLevelDof(f, face_pairs[g].first); }, out);
    return out;
}

std::vector<std::pair<int32_t, int32_t>> ElementHierarchicPairs()
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        const elem_type_t& t = elem_types[e->type];
        const int32_t V = t.n_vertices, E = t.n_edges, F = t.n_faces;
        // For a tetrahedron (4 vertices, 6 edges, 4 faces) this gives 10, 20 and 34 local
        // functions in cycles 1, 2 and 3.
        const int32_t n = p_cycle == 1 ? V + E : (p_cycle == 2 ? V + 2 * E + F : V + 3 * E + 3 * F);
        std::vector<int32_t> dofs;
        for (int32_t i = 0; i < n; ++i) {
            int32_t level = 0;
            const int32_t d = GetElementDof(i, &level, e);
            dofs.push_back(level < 0 ? EntityToDofNode(d, false) : d);
        }
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) {
                const int32_t a = std::min(dofs[i], dofs[j]), b = std::max(dofs[i], dofs[j]);
                // Negative dofs are dropped, and so are pairs whose larger dof is below k11.n, as
                // those belong to the first level.
                if (a >= 0 && b >= k11.n && a != b)
                    pairs.push_back({a, b});
            }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}
