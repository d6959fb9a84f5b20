/*
 * Manages the memory and row structure of the block graphs: allocation by model type, freeing,
 * sorting, and the reduction of a full pattern to its upper half. Allocation reads n and n_adj, so
 * both must be set first. Sorting and keepUpper move column numbers alone, so they belong before
 * any values are attached. The freeing functions release arrays, while clear, init and reset only
 * forget the pointers and suit arrays already freed or owned elsewhere.
 */
#include "sparse/block_graphs.h"

#include <algorithm>
#include <cstdlib>

#include "control/base/allocation.h"
#include "control/globals.h"

graph_t::~graph_t()
{
    FreeArray(rhs);
    FreeArray(rhs6);
    freeStructure();
}

void graph_t::clear()
{
    n = n_adj = 0;
    xadj = adjncy = nullptr;
    colptr.clear();
    colent.clear();
}

void graph_t::freeStructure()
{
    FreeArray(xadj);
    FreeArray(adjncy);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<int32_t>().swap(colptr);
    std::vector<std::pair<int32_t, int32_t>>().swap(colent);
}

// The base destructor runs afterwards and frees the shared arrays again, which relies on FreeArray
// leaving a null pointer behind.
graph_d_t::~graph_d_t() { freeArrays(); }

void graph_d_t::freeArrays()
{
    freeStructure();
    FreeArray(offdiag);
    FreeArray(diag);
    FreeArray(offdiag6);
    FreeArray(diag6);
    FreeArray(offdiag2);
    FreeArray(diag2);
    FreeArray(offdiag6_2);
    FreeArray(diag6_2);
    FreeArray(rhs);
    FreeArray(rhs6);
}

// Compacts in place: kept never passes k, so no entry is overwritten before it is read. For three
// fully coupled rows, xadj 0 2 4 6 and adjncy 1 2 0 2 0 1 become 0 2 3 3 and 1 2 2. The transposed
// index is left alone, so it has to be built afterwards.
void graph_d_t::keepUpper()
{
    int32_t kept = 0;
    int32_t start = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The old row end is read before xadj[i + 1] is overwritten; start carries it to the next
        // row.
        const int32_t end = xadj[i + 1];
        for (int32_t k = start; k < end; ++k)
            if (adjncy[k] > i)
                adjncy[kept++] = adjncy[k];
        start = end;
        xadj[i + 1] = kept;
    }
    n_adj = kept;
    if (adjncy && kept > 0)
        adjncy = static_cast<int32_t*>(Reallocate(adjncy, sizeof(int32_t) * static_cast<size_t>(kept), nullptr));
    else if (kept == 0)
        FreeArray(adjncy);
    half = 1;
}

graph_p_t::~graph_p_t()
{
    FreeArray(offdiag);
    FreeArray(diag);
}

void graph_p_t::reset()
{
    n = n_adj = 0;
    xadj = adjncy = nullptr;
    colptr.clear();
    colent.clear();
    half = 0;
    struct_pos = parked_block_t();
    values_pos = -1;
    rhs = nullptr;
    rhs6 = nullptr;
    offdiag = nullptr;
    diag = nullptr;
}

void csr_graph_t::init()
{
    n = n_adj = 0;
    xadj = adjncy = nullptr;
}

void csr_graph_t::reset()
{
    init();
    aux = nullptr;
    struct_pos = parked_block_t();
    aux_pos = -1;
}

void AllocGraphStructure(graph_t* g)
{
    AllocIfAbsent(g->xadj, static_cast<int64_t>(g->n) + 1);
    AllocIfAbsent(g->adjncy, g->n_adj);
}

void AllocGraphValues(graph_d_t* g)
{
    const bool buckling = solution_type == ST_BUCKLING;
    if (six_dof_model) {
        AllocIfAbsent(g->offdiag6, g->n_adj);
        AllocIfAbsent(g->diag6, g->n);
        AllocIfAbsent(g->rhs6, g->n);
        if (buckling) {
            AllocIfAbsent(g->offdiag6_2, g->n_adj);
            AllocIfAbsent(g->diag6_2, g->n);
        }
    } else {
        AllocIfAbsent(g->offdiag, g->n_adj);
        AllocIfAbsent(g->diag, g->n);
        AllocIfAbsent(g->rhs, g->n);
        if (buckling) {
            AllocIfAbsent(g->offdiag2, g->n_adj);
            AllocIfAbsent(g->diag2, g->n);
        }
    }
}

void AllocGraph(graph_d_t* g)
{
    AllocGraphStructure(g);
    AllocGraphValues(g);
}

// csr_graph_t has no destructor of its own, so its arrays live until they are freed here.
void FreeCsrGraph(csr_graph_t* g)
{
    FreeArray(g->xadj);
    FreeArray(g->adjncy);
    FreeArray(g->aux);
}

void SortGraphRowsOf(int32_t n, const int32_t* xadj, int32_t* adjncy)
{
    if (!adjncy)
        return;
    for (int32_t i = 0; i < n; ++i)
        std::sort(adjncy + xadj[i], adjncy + xadj[i + 1]);
}

void SortGraphRows(graph_t* g) { SortGraphRowsOf(g->n, g->xadj, g->adjncy); }

void ShiftRight(int32_t* array, int32_t count)
{
    if (count <= 0)
        return;
    // Runs downwards so that each value is read before it is overwritten. Counts 2 3 1 in an array
    // of four become 0 2 3 1, and PrefixSum then gives the starts 0 2 5 6.
    for (int32_t i = count - 1; i > 0; --i)
        array[i] = array[i - 1];
    array[0] = 0;
}

void PrefixSum(int32_t* array, int32_t count)
{
    for (int32_t i = 1; i < count; ++i)
        array[i] += array[i - 1];
}
