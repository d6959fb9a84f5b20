#pragma once

// The set-up of the hierarchic levels as the run driver takes it, for tests of the
// numbering, the level graphs, the level assembly and the level storage.

#include <cstdint>

#include "tests/support/model_writer.h"

// Tetrahedra (0,0,0) (1,0,0) (0,1,0) (0,0,1) and (1,0,0) (0,1,0) (0,0,1) (1,1,1), sharing
// the face of nodes 1, 2, 3: 5 nodes, 9 edges, 7 faces.
ModelFile TwoTetrahedra();

// Loads the model for a run of levels p levels and builds its connectivity graphs, with
// the upper triangle of k11 kept, as the first level leaves them.
void PrepareLevelModel(const ModelFile& model, int32_t levels);

// Sets the refinement marks of every element (group A in bits 0-2, group B in bits 3-5).
void SetAllMarks(uint32_t marks);
// Sets the marks of mesh element i (0-based).
void SetMarks(int32_t element, uint32_t marks);

// The p2 preparation and the numbering of every p-cycle up to cycle, leaving the table of
// that cycle in memory with p_stage -1; returns the last NumberNewDofs result (the cycle
// whose result is 1 ends the walk there).
int32_t NumberLevelsUpTo(int32_t cycle);
// Ends the current cycle as the run driver does: the next numbering starts after its dofs.
void EndCycle();
