#pragma once

// The set-up of the hierarchic levels as the run driver takes it, for tests of the
// numbering, the level graphs, the level assembly and the level storage.

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "elements/assembly_state.h"
#include "sparse/level/level_matrices.h"
#include "tests/support/model_writer.h"

// Tetrahedra (0,0,0) (1,0,0) (0,1,0) (0,0,1) and (1,0,0) (0,1,0) (0,0,1) (1,1,1), sharing
// the face of nodes 1, 2, 3: 5 nodes, 9 edges, 7 faces.
ModelFile TwoTetrahedra();

// Loads the model for a run of levels p levels, reads its fixes and builds its connectivity
// graphs, with the upper triangle of k11 kept, as the first level leaves them.
void PrepareLevelModel(const ModelFile& model, int32_t levels);

// The first level of the model as the run driver prepares it for a one-level run,
// assembled with the fixes applied; rbm as given. Returns the assembly's state with what it found.
assembly_state_t AssembleFirstLevel(const ModelFile& model, int32_t threads, bool allow_rigid_modes);

// Frees what PrepareLevelModel, AssembleFirstLevel and the levels built.
void ReleaseLevelModel();

// Tests on the two tetrahedra prepared for a run of Levels levels (the set-up's printing
// kept out of the test's output).
template <int32_t Levels>
class TwoTetrahedraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        PrepareLevelModel(TwoTetrahedra(), Levels);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { ReleaseLevelModel(); }
};

// Sets the refinement marks of every element (group A in bits 0-2, group B in bits 3-5).
void SetAllMarks(uint32_t marks);
// Sets the marks of mesh element i (0-based).
void SetMarks(int32_t element, uint32_t marks);

// The numbering before the p-cycles: the p2 dofs, stored with the p2 part of the dof map;
// p_stage -1 after it.
void NumberP2Preparation();
// The numbering step of cycle (table allocated and inherited, new dofs numbered, shifted and
// stored); returns the NumberNewDofs result.
int32_t NumberCycle(int32_t cycle);
// The p2 preparation and the numbering of every p-cycle up to cycle, leaving the table of
// that cycle in memory with p_stage -1; returns the last NumberNewDofs result (the cycle
// whose result is 1 ends the walk there).
int32_t NumberLevelsUpTo(int32_t cycle);
// Ends the current cycle as the run driver does: the next numbering starts after its dofs.
void EndCycle();

// One stored off-diagonal block of the hierarchic level records, with the dof nodes of its
// row and column.
struct level_block_t {
    int32_t row;
    int32_t col;
    const LevelBlock* block; // null while the record holds no values
};

// Every off-diagonal block of k12, k12_faces, k22, k22_faces, k22_edge_levels,
// k22_edge_faces and k22_face_levels at the current p_cycle (no active edges).
std::vector<level_block_t> LevelBlocks();

// The upper triangle of every element's pairs of local functions at the current p_cycle
// that involve a hierarchic dof, as (smaller dof, larger dof), each pair once.
std::vector<std::pair<int32_t, int32_t>> ElementHierarchicPairs();
