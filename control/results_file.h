#pragma once

#include <cstdint>
#include <vector>

#include "control/result_writer.h"
#include "elements/stress/nodal_results.h"
#include "elements/vectors.h"

struct level_solution_t;

// The analysis kind word of the results-file header.
int32_t ResultAnalysisKind();

// Opens the writer on the output path and writes the header; fatal 22 when it cannot.
void WriteResultsHeader(ResultWriter& writer);
void WriteResultsBody(ResultWriter& writer, const NodalResults& results);

// The drivers: header, body and trailer. mode 0 writes the per-entity values in
// level->values without stresses, 1 the level solution with the stored stresses, 2 first
// recomputes the stresses; a uniform field (option uniform) ignores the level.
void WriteResults(const level_solution_t* level, int32_t mode);
void WriteResults6(const std::vector<Vec6d>& vertex_values, int32_t mode);
// One body per stored load step (a work-file position of the step value, the 3-dof
// displacements and stresses); a variable-load run writes the step count and values.
void WriteLoadStepResults(const std::vector<int64_t>& steps);
