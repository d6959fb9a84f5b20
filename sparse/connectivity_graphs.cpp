/*
 * Inverts the element records and then recombines them into sparsity graphs. BuildLists turns the
 * entity slots of the elements into a list of elements per row entity; BuildAdjacency walks those
 * lists and gathers the column entities of the listed elements. Both count first and fill second
 * over unchanged records, so the two passes have to agree exactly. BuildSquare and
 * BuildRectangular free the intermediate lists and hand the new arrays over to the graph, while
 * BuildK11Structure derives k11 from a node graph that is already built.
 */
#include "sparse/connectivity_graphs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <omp.h>

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"

namespace {

// The order follows the slots of an element record. In the slots the three kinds share one
// numbering, with edges starting at n_vertex_nodes and faces at n_entities.
enum EntityKind { VERTICES, EDGES, FACES };

// Fatal codes of the builders; with exact sizes they mean a corrupt element record or a
// graph beyond 32-bit counts.
enum BuilderCode {
    NODE_GRAPH_FAULT = 5,
    NODE_EDGE_GRAPH_FAULT = 6,
    EDGE_GRAPH_FAULT = 7,
    NODE_FACE_GRAPH_FAULT = 8,
    FACE_GRAPH_FAULT = 9,
    EDGE_FACE_GRAPH_FAULT = 10
};

// The 64-bit count lets callers pass n + 1 without wrapping; a count of zero or less gives null,
// so a graph without entries has no adjncy array.
int32_t* AllocInts(int64_t count)
{
    return count > 0 ? static_cast<int32_t*>(Allocate(sizeof(int32_t) * static_cast<size_t>(count), nullptr))
                     : nullptr;
}

int32_t EntityCount(EntityKind kind)
{
    switch (kind) {
    case VERTICES: return n_vertex_nodes;
    case EDGES: return n_edges;
    default: return n_faces;
    }
}

// The element's entities of one kind as 0-based numbers of their table. A mesh element
// with an entity outside its table is corrupt; a contact pair may hold -1 or an edge point
// in a vertex slot, which is not an entity of the kind and is passed over.
int32_t ElementEntities(const elem_t* e, EntityKind kind, int32_t* entities, bool& corrupt)
{
    const elem_type_t& t = elem_types[e->type];
    int32_t first = 0, count = t.n_vertices, base = 0;
    // For a type with 4 vertices and 6 edges the edge slots are 4 to 9, and a slot holding
    // n_vertex_nodes + 7 yields edge 7.
    if (kind == EDGES) {
        first = t.n_vertices;
        count = t.n_edges;
        base = n_vertex_nodes;
    } else if (kind == FACES) {
        first = t.n_vertices + t.n_edges;
        count = t.n_faces;
        base = n_entities;
    }
    // A record may carry fewer slots than its type has entities: with 4 slots and first = 4 the
    // edge count becomes min(6, 0) = 0, and a negative remainder is raised to 0.
    count = std::max(0, std::min(count, static_cast<int32_t>(e->n_slots) - first));
    const int32_t size = EntityCount(kind);
    const bool contact_pair = e->type >= ET_NODE_NODE;
    int32_t k = 0;
    for (int32_t s = first; s < first + count; ++s) {
        const int32_t v = e->slots[s] - base;
        // In a vertex slot, -1 fails the first test and an edge point the second, since its number
        // is at least n_vertex_nodes.
        if (e->slots[s] >= base && v < size) {
            entities[k++] = v;
        } else if (!contact_pair) {
            corrupt = true;
            return k;
        }
    }
    return k;
}

// The same, a corrupt element ending the run with fatal error `code`.
int32_t ElementEntities(const elem_t* e, EntityKind kind, int32_t* entities, int32_t code)
{
    bool corrupt = false;
    const int32_t k = ElementEntities(e, kind, entities, corrupt);
    if (corrupt)
        FatalErrorCode(code);
    return k;
}

// The mesh records, then the contact pair records when asked for.
std::vector<elem_t*> CollectElements(bool withContacts)
{
    std::vector<elem_t*> list;
    list.reserve(static_cast<size_t>(std::max(n_elems, 0)));
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i) {
        list.push_back(e);
        NextElement(e);
    }
    if (withContacts && contact_elems) {
        // Contact records may differ in length, so the walk advances by byteSize() until the byte
        // total is used up. The list holds pointers into both record stores and stays valid as
        // long as those do not move.
        char* at = reinterpret_cast<char*>(contact_elems);
        char* const end = at + contact_elems_bytes;
        while (at < end) {
            elem_t* c = reinterpret_cast<elem_t*>(at);
            list.push_back(c);
            at += c->byteSize();
        }
    }
    return list;
}

// Turns per-row counts (in starts[1 ..]) into row starts.
void CountsToStarts(int32_t* starts, const std::vector<int64_t>& counts, int32_t code)
{
    // The sum is 64-bit so that an overflow is seen before the narrowing. Counts 2, 0, 3 give
    // starts 0, 2, 2, 5: an empty row has equal neighbouring starts, and starts needs one entry
    // more than counts.
    int64_t sum = 0;
    starts[0] = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        sum += counts[i];
        if (sum > std::numeric_limits<int32_t>::max())
            FatalErrorCode(code);
        starts[i + 1] = static_cast<int32_t>(sum);
    }
}

// A counting sort by entity: within a list the elements keep the order of CollectElements. An
// element naming the same entity twice appears twice in its list, which BuildAdjacency tolerates
// through its marker.
void BuildLists(element_lists_t& lists, EntityKind kind, bool withContacts, int32_t code)
{
    FreeElementLists(lists);
    const std::vector<elem_t*> all = CollectElements(withContacts);
    lists.n = EntityCount(kind);
    std::vector<int64_t> counts(static_cast<size_t>(lists.n), 0);
    int32_t ids[ELEM_MAX_SLOTS];
    for (elem_t* e : all) {
        const int32_t k = ElementEntities(e, kind, ids, code);
        for (int32_t i = 0; i < k; ++i)
            ++counts[ids[i]];
    }
    lists.starts = AllocInts(static_cast<int64_t>(lists.n) + 1);
    CountsToStarts(lists.starts, counts, code);
    const int32_t total = lists.starts[lists.n];
    lists.elements = total > 0 ? static_cast<elem_t**>(Allocate(sizeof(elem_t*) * static_cast<size_t>(total), nullptr))
                               : nullptr;
    // The cursor is a copy, because the starts must survive the fill.
    std::vector<int32_t> cursor(lists.starts, lists.starts + lists.n);
    for (elem_t* e : all) {
        const int32_t k = ElementEntities(e, kind, ids, code);
        for (int32_t i = 0; i < k; ++i)
            lists.elements[cursor[ids[i]]++] = e;
    }
}

// Graphs of fewer rows are built on the calling thread.
constexpr int32_t SHARED_ROWS = 4096;

struct Adjacency {
    int32_t n_adj = 0;
    int32_t* xadj = nullptr;
    int32_t* adjncy = nullptr;
};

// Row j holds every column entity of the elements listed at j, once, in increasing order;
// square graphs leave out j itself. A first pass counts each row with a marker, a second one
// fills and sorts it. The rows are independent: the team shares them, each thread with a
// marker of its own, and a corrupt element ends the run after the pass, outside the team.
Adjacency BuildAdjacency(const element_lists_t& rows, int32_t n_rows, EntityKind columns, bool square,
                         int32_t code)
{
    Adjacency a;
    const size_t n_columns = static_cast<size_t>(EntityCount(columns));
    const int32_t team = n_rows >= SHARED_ROWS ? std::max(omp, 1) : 1;
    std::vector<int64_t> counts(static_cast<size_t>(n_rows), 0);
    std::vector<int32_t> cursor;
    // Allocated here: nothing inside the team allocates.
    std::vector<std::vector<int32_t>> markers(static_cast<size_t>(team), std::vector<int32_t>(n_columns));
    auto pass = [&](bool fill) {
        bool corrupt = false;
#pragma omp parallel num_threads(team) if (team > 1) reduction(|| : corrupt)
        {
            std::vector<int32_t>& marker = markers[static_cast<size_t>(omp_get_thread_num())];
            // The marker still holds row numbers of the counting pass; without this reset the
            // filling pass could take an entry for one already stored and drop it.
            std::fill(marker.begin(), marker.end(), -1);
            int32_t ids[ELEM_MAX_SLOTS];
#pragma omp for schedule(static)
            for (int32_t j = 0; j < n_rows; ++j) {
                for (int32_t k = rows.starts[j]; k < rows.starts[j + 1]; ++k) {
                    const int32_t count = ElementEntities(rows.elements[k], columns, ids, corrupt);
                    for (int32_t i = 0; i < count; ++i) {
                        const int32_t v = ids[i];
                        // marker[v] names the last row that took v, so nothing is cleared between
                        // rows. If row 3 lists elements with entities 3, 5, 7 and 3, 5, 9, a
                        // square graph counts 5, 7, 9: 3 is the row itself and the second 5 is
                        // already marked.
                        if ((square && v == j) || marker[static_cast<size_t>(v)] == j)
                            continue;
                        marker[static_cast<size_t>(v)] = j;
                        if (fill)
                            a.adjncy[cursor[static_cast<size_t>(j)]++] = v;
                        else
                            ++counts[static_cast<size_t>(j)];
                    }
                }
                if (fill)
                    std::sort(a.adjncy + a.xadj[j], a.adjncy + a.xadj[j + 1]);
            }
        }
        if (corrupt)
            FatalErrorCode(code);
    };
    pass(false);
    a.xadj = AllocInts(static_cast<int64_t>(n_rows) + 1);
    CountsToStarts(a.xadj, counts, code);
    a.n_adj = a.xadj[n_rows];
    a.adjncy = AllocInts(a.n_adj);
    cursor.assign(a.xadj, a.xadj + n_rows);
    pass(true);
    return a;
}

void BuildSquare(graph_p_t& g, EntityKind kind, bool withContacts, int32_t code)
{
    g.freeStructure();
    element_lists_t lists;
    BuildLists(lists, kind, withContacts, code);
    const Adjacency a = BuildAdjacency(lists, lists.n, kind, true, code);
    // The row count is saved first, because FreeElementLists resets lists.n to 0.
    g.n = lists.n;
    FreeElementLists(lists);
    g.n_adj = a.n_adj;
    g.xadj = a.xadj;
    g.adjncy = a.adjncy;
    // Both triangles are present: entities that share an element appear in each other's rows.
    g.half = 0;
}

// Here v == j is kept: row and column numbers belong to different kinds, so equal numbers do not
// mean the same entity.
void BuildRectangular(csr_graph_t& g, EntityKind rows, EntityKind columns, bool withContacts, int32_t code)
{
    FreeCsrGraph(&g);
    element_lists_t lists;
    BuildLists(lists, rows, withContacts, code);
    const Adjacency a = BuildAdjacency(lists, lists.n, columns, false, code);
    g.n = lists.n;
    FreeElementLists(lists);
    g.n_adj = a.n_adj;
    g.xadj = a.xadj;
    g.adjncy = a.adjncy;
}

void CopyStructure(graph_d_t& k11, const graph_t& g)
{
    k11.n = g.n;
    k11.n_adj = g.n_adj;
    AllocGraphStructure(&k11);
    std::memcpy(k11.xadj, g.xadj, sizeof(int32_t) * (static_cast<size_t>(g.n) + 1));
    if (g.n_adj > 0)
        std::memcpy(k11.adjncy, g.adjncy, sizeof(int32_t) * static_cast<size_t>(g.n_adj));
}

// Mixed models: every vertex node has a translation row and, on a shell, a rotation row;
// each row couples to all dof nodes of the node's neighbours and to the node's other row.
void BuildMixedStructure(graph_d_t& k11, const graph_t& g)
{
    // The highest dof node number of both row types plus one; a missing rotation row is negative
    // and cannot raise the maximum.
    int32_t n = 0;
    for (int32_t i = 0; i < g.n; ++i)
        n = std::max({n, EntityToDofNode(i, false) + 1, EntityToDofNode(i, true) + 1});
    auto dofs_of = [](int32_t node) { return EntityToDofNode(node, true) >= 0 ? 2 : 1; };

    std::vector<int64_t> counts(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < g.n; ++i) {
        // Take a shell node with two neighbours, one with a rotation row and one without: per = 3,
        // and in a full graph both of its rows count 4. In a half graph the coupling of t and r is
        // counted in the translation row alone, giving 4 and 3.
        int64_t per = 0;
        for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k)
            per += dofs_of(g.adjncy[k]);
        const int32_t t = EntityToDofNode(i, false);
        const int32_t r = EntityToDofNode(i, true);
        counts[t] += per + (r >= 0 ? 1 : 0);
        if (r >= 0)
            counts[r] += per + (g.half ? 0 : 1);
    }
    k11.n = n;
    k11.xadj = AllocInts(static_cast<int64_t>(n) + 1);
    CountsToStarts(k11.xadj, counts, NODE_GRAPH_FAULT);
    k11.n_adj = k11.xadj[n];
    k11.adjncy = AllocInts(k11.n_adj);

    std::vector<int32_t> cursor(k11.xadj, k11.xadj + n);
    for (int32_t i = 0; i < g.n; ++i) {
        const int32_t t = EntityToDofNode(i, false);
        const int32_t r = EntityToDofNode(i, true);
        // The branches below must mirror the counts above entry by entry, or a row would run into
        // the next one.
        for (int32_t row : {t, r}) {
            if (row < 0)
                continue;
            if (row == t && r >= 0)
                k11.adjncy[cursor[row]++] = r;
            if (row == r && !g.half)
                k11.adjncy[cursor[row]++] = t;
            for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k) {
                const int32_t j = g.adjncy[k];
                k11.adjncy[cursor[row]++] = EntityToDofNode(j, false);
                if (EntityToDofNode(j, true) >= 0)
                    k11.adjncy[cursor[row]++] = EntityToDofNode(j, true);
            }
        }
    }
    // The node's other row was written ahead of its neighbours, so the rows are out of order until
    // this sort.
    SortGraphRows(&k11);
}

} // namespace

void BuildNodeElementLists(element_lists_t& lists, bool withContacts)
{
    BuildLists(lists, VERTICES, withContacts, NODE_GRAPH_FAULT);
}

void BuildEdgeElementLists(element_lists_t& lists, bool withContacts)
{
    BuildLists(lists, EDGES, withContacts, EDGE_GRAPH_FAULT);
}

void BuildFaceElementLists(element_lists_t& lists) { BuildLists(lists, FACES, false, FACE_GRAPH_FAULT); }

void FreeElementLists(element_lists_t& lists)
{
    FreeArray(lists.starts);
    FreeArray(lists.elements);
    lists.n = 0;
}

void BuildNodeGraph(graph_p_t& g, bool withContacts) { BuildSquare(g, VERTICES, withContacts, NODE_GRAPH_FAULT); }

void BuildNodeEdgeGraph(csr_graph_t& g, bool withContacts)
{
    BuildRectangular(g, VERTICES, EDGES, withContacts, NODE_EDGE_GRAPH_FAULT);
}

void BuildEdgeNodeGraph(csr_graph_t& g) { BuildRectangular(g, EDGES, VERTICES, false, NODE_EDGE_GRAPH_FAULT); }

void BuildEdgeGraph(graph_p_t& g, bool withContacts) { BuildSquare(g, EDGES, withContacts, EDGE_GRAPH_FAULT); }

void BuildNodeFaceGraph(csr_graph_t& g) { BuildRectangular(g, VERTICES, FACES, false, NODE_FACE_GRAPH_FAULT); }

void BuildFaceGraph(graph_p_t& g) { BuildSquare(g, FACES, false, FACE_GRAPH_FAULT); }

void BuildEdgeFaceGraph(csr_graph_t& g) { BuildRectangular(g, EDGES, FACES, false, EDGE_FACE_GRAPH_FAULT); }

// k11 gets arrays of its own, so it does not depend on g afterwards; half is carried over because
// it tells whether a pair is stored once or twice.
void BuildK11Structure(graph_d_t& k11, const graph_t& g)
{
    k11.freeStructure();
    k11.half = g.half;
    if (model_type == MT_MIXED)
        BuildMixedStructure(k11, g);
    else
        CopyStructure(k11, g);
}

int CompareInts(const void* a, const void* b)
{
    const int32_t x = *static_cast<const int32_t*>(a);
    const int32_t y = *static_cast<const int32_t*>(b);
    // A difference x - y could overflow, as for -2147483648 and 1; the two comparisons give 0 - 1
    // = -1 there.
    return (x > y) - (x < y);
}

void SortInts(int32_t* a, int32_t n)
{
    if (n > 1)
        std::qsort(a, static_cast<size_t>(n), sizeof(int32_t), CompareInts);
}
