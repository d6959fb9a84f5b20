/*
 * Derives two lookups from compressed block rows: an index of the stored entries by column, and
 * the list of k22 rows that hold a diagonal. A counting sort fills colptr and colent in place.
 * Results are kept while their sizes still fit, so a change of structure that leaves the sizes
 * alone needs them emptied first.
 */
#include "sparse/transposed_index.h"

#include <vector>

#include "control/base/fatal_error.h"
#include "sparse/block_graphs.h"
#include "sparse/level/level_matrices.h"
#include "sparse/level_block_products.h"

namespace {

template <class G>
void BuildIndex(G* g, int32_t first)
{
    const size_t columns = static_cast<size_t>(g->n) + 1;
    if (g->colptr.size() == columns && g->colent.size() == static_cast<size_t>(g->n_adj))
        return;
    g->colptr.assign(columns, 0);
    g->colent.resize(static_cast<size_t>(g->n_adj));
    for (int32_t k = 0; k < g->n_adj; ++k) {
        const int32_t c = g->adjncy[k] - first;
        if (c < 0 || c >= g->n)
            InternalError("Column %d of a block graph lies outside its %d rows", g->adjncy[k], g->n);
        ++g->colptr[static_cast<size_t>(c)];
    }
    // With three rows and stored columns 1, 2, 2 the counts 0, 1, 2, 0 shift to 0, 0, 1, 2 and sum
    // to the starts 0, 0, 1, 3.
    ShiftRight(g->colptr.data(), static_cast<int32_t>(columns));
    PrefixSum(g->colptr.data(), static_cast<int32_t>(columns));
    // colptr[c] runs through column c while the entries are placed, ending at the start of
    // column c + 1; shifting right once more gives the starts back.
    for (int32_t i = 0; i < g->n; ++i)
        for (int32_t k = g->xadj[i]; k < g->xadj[i + 1]; ++k)
            g->colent[static_cast<size_t>(g->colptr[static_cast<size_t>(g->adjncy[k] - first)]++)] = {i, k};
    ShiftRight(g->colptr.data(), static_cast<int32_t>(columns));
}

} // namespace

void BuildTransposedIndex(graph_t* graph, int32_t first) { BuildIndex(graph, first); }

void BuildTransposedIndex(k22_matrix_t* k22, int32_t first) { BuildIndex(k22, first); }

void BuildK22RowMap(k22_matrix_t* k22)
{
    if (k22->row_map.size() == static_cast<size_t>(k22->diag_count))
        return;
    k22->row_map.clear();
    // The position in row_map is the diagonal index: if rows 0, 2 and 3 have dofs, index 1 gives
    // row 2.
    for (int32_t i = 0; i < k22->n; ++i)
        if (LevelRecordRowDof(LR_K22, i) >= 0)
            k22->row_map.push_back(i);
    if (k22->row_map.size() != static_cast<size_t>(k22->diag_count))
        FatalError(FATAL_INTERNAL, "Mismatch between diag and xadj in k22");
}
