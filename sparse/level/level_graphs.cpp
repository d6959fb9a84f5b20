/*
 * Turns the mesh connectivity graphs and the level dof numbers into the sparsity patterns of a p
 * level's coupling and diagonal blocks. BuildLevelGraphs first copies the entity dofs into two
 * shared column tables, then runs the builders that p_cycle and p_stage call for, and finally
 * drops the tables and parks the graphs. Each builder emits rows into a RowSink, and BuildK12 or
 * BuildK22 sizes the record from it and copies the rows over. InitLevelMatrices clears the records
 * at the cycles where a new family of them begins. The numbering in entity_dofs must be complete
 * before a build, because row tests and block counts rest on its bounds.
 */
#include "sparse/level/level_graphs.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_storage.h"
#include "sparse/level_block_products.h"
#include "sparse/supercomponents.h"

namespace {

// Passed to FatalErrorCode when a record outgrows 32-bit entry counts or has more groups than its
// level_start array can hold.
constexpr int32_t CAPACITY_FAULT = 101;
constexpr int32_t TABLE_LEVELS = 3; // an entity table holds at most three levels

// The level dofs of the edges or faces, copied out of the entity tables once a build: the
// builders ask for one at a time, tens of millions of times a level.
class LevelDofColumns {
public:
    // Calls dof_of from several threads, so it must only read shared data. Each entity writes its
    // own slots, which keeps the result independent of the thread count.
    template <typename DofOf>
    void fill(int32_t entities, DofOf dof_of)
    {
        // A negative count becomes an empty table, for which at() answers -1 everywhere.
        _entities = std::max(entities, 0);
        _dofs.resize(static_cast<size_t>(_entities) * TABLE_LEVELS);
        int32_t* dofs = _dofs.data();
        const int32_t n = _entities;
#pragma omp parallel for num_threads(LoopThreads(n)) schedule(static)
        for (int32_t e = 0; e < n; ++e)
            for (int32_t l = 0; l < TABLE_LEVELS; ++l)
                dofs[static_cast<size_t>(l) * static_cast<size_t>(n) + static_cast<size_t>(e)] = dof_of(e, l);
    }
    void release()
    {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<int32_t>().swap(_dofs);
        _entities = 0;
    }
    // Out-of-range entities and levels give -1, the same answer as an entity without a dof, so
    // callers need only one test.
    int32_t at(int32_t entity, int32_t level) const
    {
        if (entity < 0 || entity >= _entities || level < 0 || level >= TABLE_LEVELS)
            return -1;
        return _dofs[static_cast<size_t>(level) * static_cast<size_t>(_entities) + static_cast<size_t>(entity)];
    }

private:
    std::vector<int32_t> _dofs;
    int32_t _entities = 0;
};

// Filled only for the duration of BuildLevelGraphs. A builder run outside that span would find -1
// for every entity and quietly produce rows without these dofs.
LevelDofColumns edge_columns, face_columns;

int32_t EdgeDof(int32_t edge, int32_t level) { return edge_columns.at(edge, level); }
int32_t FaceDof(int32_t face, int32_t level) { return face_columns.at(face, level); }

int32_t FaceLevels() { return p_cycle == 2 ? 1 : (p_cycle == 3 ? 3 : 0); }

// Below this the p2 dofs of the active edges, numbered with the vertex system.
int32_t ActiveBound() { return n_vertex_rows + n_active_edges; }
// The bound the edge-level and face-level records test against.
int32_t RowBound() { return n_vertex_nodes + n_active_edges; }

// Decided by the level 0 dof alone, since active edges take the lowest p2 numbers; the same edge's
// p3 and p4 dofs lie above the bound.
bool IsActiveEdge(int32_t edge)
{
    const int32_t d = EdgeDof(edge, 0);
    return d >= 0 && d < RowBound();
}

// The entity of k11 row i (mixed models give a shell node two rows).
int32_t RowEntity(int32_t i) { return model_type == MT_MIXED ? DofNodeToEntity(i).entity : i; }

// Columns of row r of a connectivity graph, empty outside it.
struct Neighbours {
    const int32_t* begin = nullptr;
    const int32_t* end = nullptr;
};

template <typename G>
Neighbours RowOf(const G& g, int32_t r)
{
    // All these cases return two null pointers, so a loop from begin to end simply does not run.
    if (!g.xadj || r < 0 || r >= g.n)
        return {};
    const int32_t* a = g.adjncy ? g.adjncy : g.xadj; // no entries: an empty range
    return {a + g.xadj[r], a + g.xadj[r + 1]};
}

// A connectivity graph the builder reads, back from the work file when it is parked.
const graph_p_t& Required(graph_p_t& g, int32_t rows, const char* name)
{
    if (!g.xadj)
        RestoreGraphStructureAlloc(&g);
    // The row count is checked even after a successful restore, because RowOf would treat rows
    // beyond a too small graph as empty and the couplings would vanish without an error.
    if (!g.xadj || g.n != rows)
        InternalError("The %s connectivity graph is not built", name);
    return g;
}

const csr_graph_t& Required(csr_graph_t& g, int32_t rows, const char* name)
{
    if (!g.xadj)
        RestoreCsrGraphStructureAlloc(&g);
    if (!g.xadj || g.n != rows)
        InternalError("The %s connectivity graph is not built", name);
    return g;
}

// Between the levels the entity graphs wait in the work file; each is written once.
void ParkConnectivityGraphs()
{
    connectivity_graphs_t& cg = connectivity_graphs;
    // A negative offset means the graph has no slot in the work file yet. The arrays are freed
    // only once a slot exists, so a graph without one stays in memory; on later levels a restored
    // graph is just freed again.
    for (graph_p_t* g : {&cg.edge, &cg.edge_contacts, &cg.face}) {
        if (g->xadj && g->struct_pos.offset < 0)
            StoreGraphStructure(g);
        if (g->struct_pos.offset >= 0)
            g->freeStructure();
    }
    for (csr_graph_t* g : {&cg.node_edge, &cg.edge_node, &cg.node_edge_contacts, &cg.node_face, &cg.edge_face}) {
        if (g->xadj && g->struct_pos.offset < 0)
            StoreCsrGraphStructure(g);
        if (g->struct_pos.offset >= 0) {
            FreeArray(g->xadj);
            FreeArray(g->adjncy);
        }
    }
}

const csr_graph_t& NodeEdgeGraph()
{
    // The graph has one row per vertex node, not per k11 row, so callers with a k11 row must go
    // through RowEntity first.
    connectivity_graphs_t& cg = connectivity_graphs;
    return Required(ModelHasSpringContacts() ? cg.node_edge_contacts : cg.node_edge, n_vertex_nodes, "vertex-edge");
}

const graph_p_t& EdgeGraph()
{
    connectivity_graphs_t& cg = connectivity_graphs;
    return Required(ModelHasSpringContacts() ? cg.edge_contacts : cg.edge, n_edges, "edge");
}

// The rows of one record as a builder emits them, collected in one pass; the record's arrays
// are then allocated to the exact sizes and filled from them.
class RowSink {
public:
    // Both start arrays begin with 0, so they always hold one entry more than there are closed
    // rows or groups. Two rows of 3 and 0 columns give xadj 0, 3, 3.
    RowSink() : xadj(1, 0), level_start(1, 0) {}

    void entry(int32_t column) { adjncy.push_back(column); }
    void closeRow()
    {
        // Tested before the cast, as a larger size would wrap to a wrong row start.
        if (adjncy.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            FatalErrorCode(CAPACITY_FAULT);
        xadj.push_back(static_cast<int32_t>(adjncy.size()));
    }
    // Stores the number of rows closed so far, so the last row of a group must be closed before
    // the group is.
    void closeGroup() { level_start.push_back(rows()); }

    int32_t rows() const { return static_cast<int32_t>(xadj.size()) - 1; }
    int32_t entries() const { return static_cast<int32_t>(adjncy.size()); }
    int32_t groups() const { return static_cast<int32_t>(level_start.size()) - 1; }

    // Copies the rows into the record's arrays, sized for rows() and entries(); the level
    // starts end with -1 after the last group when there is room.
    void copyTo(int32_t* starts, int32_t group_capacity, int32_t* row_starts, int32_t* columns) const
    {
        // Groups need groups() + 1 starts. With capacity 11, ten groups fill the array exactly and
        // get no -1, while nine leave the last slot for it.
        if (groups() >= group_capacity)
            FatalErrorCode(CAPACITY_FAULT);
        std::copy(level_start.begin(), level_start.end(), starts);
        if (groups() + 1 < group_capacity)
            starts[groups() + 1] = -1;
        std::copy(xadj.begin(), xadj.end(), row_starts);
        std::copy(adjncy.begin(), adjncy.end(), columns);
    }

private:
    std::vector<int32_t> xadj, level_start, adjncy;
};

template <typename Emit>
void BuildK12(k12_matrix_t& k, int32_t first_level, Emit emit)
{
    FreeK12Matrix(&k);
    // The full reset belongs to the first cycle that builds this record; later cycles only free it
    // and zero the counts.
    if (p_cycle == first_level)
        k.reset();
    k.group_count = k.row_capacity = k.nnz = 0;
    RowSink rows;
    emit(rows);
    // The sizes must be set before AllocK12Structure, which allocates from them, and the copy can
    // only follow that.
    k.row_capacity = rows.rows();
    k.nnz = rows.entries();
    AllocK12Structure(&k);
    rows.copyTo(k.level_start, 11, k.xadj, k.adjncy);
    k.group_count = rows.groups();
}

template <typename Emit>
void BuildK22(k22_matrix_t& k, int32_t first_level, Emit emit)
{
    FreeK22Matrix(&k);
    if (p_cycle == first_level)
        ResetK22(&k);
    // Drops the previous level's column data and row map along with the counts, since they
    // describe rows that are about to be replaced.
    k.n = k.n_adj = k.group_count = k.diag_count = 0;
    k.colptr.clear();
    k.colent.clear();
    std::vector<int32_t>().swap(k.row_map);
    RowSink rows;
    emit(rows);
    k.n = rows.rows();
    k.n_adj = rows.entries();
    AllocK22Structure(&k);
    rows.copyTo(k.level_start, 6, k.xadj, k.adjncy);
    k.group_count = rows.groups();
}

// The stages: 1 the first level, 0 the preparation of the p-cycles, -1 the p-cycles.
void BuildK12Edges()
{
    // A p-cycle can add face dofs only. The record then becomes empty without restoring the edge
    // graphs from the work file.
    if (p_stage == -1 && new_edge_dofs == 0) {
        FreeK12Matrix(&k12);
        if (p_cycle == 1)
            k12.reset();
        k12.group_count = k12.row_capacity = k12.nnz = 0;
        return;
    }
    const csr_graph_t& node_edge = NodeEdgeGraph();
    const graph_p_t& edge = EdgeGraph();
    const int32_t T = ActiveBound();
    // One group per edge level: first a row per k11 row, then, except at stage 0, a row per active
    // edge in edge order. BuildK12Faces lays out its rows the same way, so the two must change
    // together.
    BuildK12(k12, 1, [&](RowSink& s) {
        for (int32_t l = 0; l < p_cycle; ++l) {
            for (int32_t i = 0; i < k11.n; ++i) {
                const Neighbours nb = RowOf(node_edge, RowEntity(i));
                for (const int32_t* c = nb.begin; c != nb.end; ++c) {
                    const int32_t d = EdgeDof(*c, l);
                    // With 100 vertex rows and 5 active edges T is 105. Dof 103 is then a column
                    // at stage 0, dof 107 at stage -1, and stage 1 takes both.
                    const bool take = p_stage == 1 || (p_stage == -1 ? d >= T : d < T);
                    if (d >= 0 && take)
                        s.entry(d);
                }
                s.closeRow();
            }
            if (p_stage != 0)
                for (int32_t g = 0; g < n_edges; ++g) {
                    if (!IsActiveEdge(g))
                        continue;
                    const Neighbours nb = RowOf(edge, g);
                    for (const int32_t* c = nb.begin; c != nb.end; ++c) {
                        const int32_t d = EdgeDof(*c, l);
                        // At level 0 the dofs below T belong to active edges, which are rows of
                        // this block and not columns. Higher levels have no such dofs, so all are
                        // taken.
                        if (d >= 0 && (l > 0 || d >= T))
                            s.entry(d);
                    }
                    // An active edge couples with its own higher modes too. At level 0 its own dof
                    // is the row itself and is left out.
                    if (l > 0 && EdgeDof(g, l) >= 0)
                        s.entry(EdgeDof(g, l));
                    s.closeRow();
                }
            s.closeGroup();
        }
    });
}

void BuildK12Active()
{
    const csr_graph_t& edge_node = Required(connectivity_graphs.edge_node, n_edges, "edge-vertex");
    BuildK12(k12_active, 1, [&](RowSink& s) {
        // The reverse view of the active part of k12: one group, a row per active edge, with the
        // vertex numbers as the graph holds them. Inactive edges get no row, so row numbers count
        // active edges only.
        for (int32_t g = 0; g < n_edges; ++g) {
            if (!IsActiveEdge(g))
                continue;
            const Neighbours nb = RowOf(edge_node, g);
            for (const int32_t* c = nb.begin; c != nb.end; ++c)
                s.entry(*c);
            s.closeRow();
        }
        s.closeGroup();
    });
}

void BuildK22Edges()
{
    if (p_stage == -1 && new_edge_dofs == 0) {
        FreeK22Matrix(&k22);
        if (p_cycle == 1)
            ResetK22(&k22);
        k22.n = k22.n_adj = k22.group_count = k22.diag_count = 0;
        return;
    }
    const graph_p_t& edge = EdgeGraph();
    const int32_t T = ActiveBound();
    BuildK22(k22, 1, [&](RowSink& s) {
        for (int32_t l = 0; l < p_cycle; ++l) {
            for (int32_t g = 0; g < n_edges; ++g) {
                const int32_t v = EdgeDof(g, l);
                const Neighbours nb = RowOf(edge, g);
                // Stage 0 skips inactive edges without closing a row, so its rows are packed, and
                // it keeps neighbours on both sides of the diagonal.
                if (p_stage == 0) {
                    const int32_t v0 = EdgeDof(g, 0);
                    if (v < 0 || v0 < 0 || v0 >= T)
                        continue;
                    for (const int32_t* c = nb.begin; c != nb.end; ++c) {
                        const int32_t d = EdgeDof(*c, l), d0 = EdgeDof(*c, 0);
                        if (d >= 0 && d0 >= 0 && d0 < T)
                            s.entry(d);
                    }
                } else if (p_stage == -1 && v >= T) {
                    // Only columns above the row's own dof are kept, so each coupled pair appears
                    // once and the diagonal is left to diag_count. Edges below T still close an
                    // empty row, which keeps row g of a group equal to edge g; at stage 1 every
                    // row is empty.
                    for (const int32_t* c = nb.begin; c != nb.end; ++c) {
                        const int32_t d = EdgeDof(*c, l);
                        if (d > v && d >= T)
                            s.entry(d);
                    }
                }
                s.closeRow();
            }
            s.closeGroup();
        }
    });
    // One diagonal block per hierarchic edge dof from k11.n on, the active edges' p2 dofs first.
    if (p_stage != 0)
        k22.diag_count = entity_dofs.level_end[p_cycle] - k11.n;
    else
        k22.diag_count = n_active_edges;
}

// One row per entity; a row the entity takes holds its own column (when it has one) and
// those of its neighbours that have one. A column below 0 means none.
template <typename G, typename TakesRow, typename OwnColumn, typename ColumnOf>
void EntityRows(RowSink& s, int32_t entities, const G& graph, TakesRow takes_row, OwnColumn own_column,
                ColumnOf column_of)
{
    // The row is closed even when the entity does not take it, so row i of every group stands for
    // entity i.
    for (int32_t i = 0; i < entities; ++i) {
        if (takes_row(i)) {
            if (own_column(i) >= 0)
                s.entry(own_column(i));
            const Neighbours nb = RowOf(graph, i);
            for (const int32_t* c = nb.begin; c != nb.end; ++c)
                if (column_of(*c) >= 0)
                    s.entry(column_of(*c));
        }
        s.closeRow();
    }
}

// One group per level pair (a, b), a < b: a row per entity whose level-a dof passes the
// test, holding its own level-b dof and those of its neighbours.
template <typename DofOf, typename RowTest>
void BuildLevelPairs(k12_matrix_t& k, int32_t first_level, int32_t levels, int32_t entities, const graph_p_t& graph,
                     DofOf dof_of, RowTest takes_row)
{
    // Two levels give the single group (0, 1); three give (0, 1), (0, 2), (1, 2), with group
    // starts 0, n, 2n, 3n for n entities.
    BuildK12(k, first_level, [&](RowSink& s) {
        for (int32_t a = 0; a < levels; ++a)
            for (int32_t b = a + 1; b < levels; ++b) {
                EntityRows(s, entities, graph, [&](int32_t i) { return takes_row(dof_of(i, a)); },
                           [&](int32_t i) { return dof_of(i, b); }, [&](int32_t c) { return dof_of(c, b); });
                s.closeGroup();
            }
    });
}

void BuildK22EdgeLevels()
{
    const int32_t R = RowBound();
    // The bound drops active edges from the level 0 rows, whose couplings to higher modes are
    // already in k12. Their p3 dofs lie above it and do take rows.
    BuildLevelPairs(k22_edge_levels, 2, p_cycle, n_edges, EdgeGraph(), EdgeDof,
                    [R](int32_t d) { return d >= 0 && d >= R; });
}

void BuildK22FaceLevels()
{
    // Starts at p_cycle 3, the first cycle in which a face has more than one level to pair.
    BuildLevelPairs(k22_face_levels, 3, FaceLevels(), n_faces, Required(connectivity_graphs.face, n_faces, "face"),
                    FaceDof, [](int32_t d) { return d >= 0; });
}

void BuildK22EdgeFaces()
{
    const csr_graph_t& edge_face = Required(connectivity_graphs.edge_face, n_edges, "edge-face");
    const int32_t R = RowBound();
    BuildK12(k22_edge_faces, 2, [&](RowSink& s) {
        // The face level runs outermost, so the group of face level c and edge level j is c *
        // p_cycle + j: at p_cycle 3, c = 1 and j = 2 give group 5 of 9.
        for (int32_t c = 0; c < FaceLevels(); ++c)
            for (int32_t j = 0; j < p_cycle; ++j) {
                EntityRows(s, n_edges, edge_face, [&](int32_t g) { return EdgeDof(g, j) >= 0 && EdgeDof(g, j) >= R; },
                           [](int32_t) { return -1; }, [&](int32_t f) { return FaceDof(f, c); });
                s.closeGroup();
            }
    });
}

void BuildK12Faces()
{
    const csr_graph_t& node_face = Required(connectivity_graphs.node_face, n_vertex_nodes, "vertex-face");
    const csr_graph_t& edge_face = Required(connectivity_graphs.edge_face, n_edges, "edge-face");
    BuildK12(k12_faces, 2, [&](RowSink& s) {
        auto faces_of = [&s](Neighbours nb, int32_t c) {
            for (const int32_t* f = nb.begin; f != nb.end; ++f)
                if (FaceDof(*f, c) >= 0)
                    s.entry(FaceDof(*f, c));
            s.closeRow();
        };
        for (int32_t c = 0; c < FaceLevels(); ++c) {
            for (int32_t i = 0; i < k11.n; ++i)
                faces_of(RowOf(node_face, RowEntity(i)), c);
            for (int32_t g = 0; g < n_edges; ++g)
                if (IsActiveEdge(g))
                    faces_of(RowOf(edge_face, g), c);
            s.closeGroup();
        }
    });
}

void BuildK22Faces()
{
    const graph_p_t& face = Required(connectivity_graphs.face, n_faces, "face");
    BuildK22(k22_faces, 2, [&](RowSink& s) {
        for (int32_t c = 0; c < FaceLevels(); ++c) {
            for (int32_t f = 0; f < n_faces; ++f) {
                const int32_t v = FaceDof(f, c);
                if (v >= 0) {
                    const Neighbours nb = RowOf(face, f);
                    // Keeps the upper triangle only, as in BuildK22Edges; faces without a dof at
                    // this level still close an empty row.
                    for (const int32_t* g = nb.begin; g != nb.end; ++g)
                        if (FaceDof(*g, c) > v)
                            s.entry(FaceDof(*g, c));
                }
                s.closeRow();
            }
            s.closeGroup();
        }
    });
    const int32_t* L = entity_dofs.level_end;
    // Face dofs start at L[3]. With L[3] = 200, L[4] = 210 and L[6] = 230 this counts 10 blocks at
    // p_cycle 2 and 30 at p_cycle 3.
    k22_faces.diag_count = (p_cycle == 2 ? L[4] : L[6]) - L[3];
}

void BuildLevelRecords()
{
    BuildK12Edges();
    if (p_cycle == 1) {
        if (p_stage == 0) {
            // Without active edges the preparation has no edge block, so k12_active and k22 stay
            // as InitLevelMatrices left them.
            if (n_active_edges == 0)
                return;
            BuildK12Active();
        }
        BuildK22Edges();
        return;
    }
    BuildK22Edges();
    BuildK22EdgeLevels();
    if (p_stage != 0)
        BuildK12Faces();
    BuildK22EdgeFaces();
    BuildK22Faces();
    if (p_cycle == 3)
        BuildK22FaceLevels();
}

} // namespace

void InitLevelMatrices()
{
    if (p_cycle == 1) {
        FreeK12Matrix(&k12);
        k12.reset();
        // k12_active is built at stage 0 only, so a p-cycle starting at p_cycle 1 must leave it
        // alone.
        if (p_stage == 0) {
            FreeK12Matrix(&k12_active);
            k12_active.reset();
        }
        FreeK22Matrix(&k22);
        ResetK22(&k22);
        // Cleared one cycle before its first build, so it reads as empty during p_cycle 1;
        // k22_face_levels gets the same treatment at p_cycle 2.
        FreeK12Matrix(&k22_edge_levels);
        k22_edge_levels.reset();
    } else if (p_cycle == 2) {
        for (k12_matrix_t* k : {&k12_faces, &k22_edge_faces, &k22_face_levels}) {
            FreeK12Matrix(k);
            k->reset();
        }
        FreeK22Matrix(&k22_faces);
        ResetK22(&k22_faces);
    }
}

void BuildLevelGraphs()
{
    // The own column is passed as -1 because rows are edges and columns are faces, so a row has no
    // column of its own.
    if (p_cycle < 1 || p_cycle > 3)
        return;
    edge_columns.fill(entity_dofs.n_edges, EdgeLevelDof);
    face_columns.fill(entity_dofs.n_faces, FaceLevelDof);
    BuildLevelRecords();
    edge_columns.release();
    face_columns.release();
    // Comes last because the builders hold references to these graphs and read their arrays while
    // emitting rows.
    ParkConnectivityGraphs();
}
