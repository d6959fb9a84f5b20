/*
 * Moves block values and graph structures between memory and the work file. For a level group, the
 * group starts and row pointers give the contiguous run of entries to move, and the edge and face
 * dof table gives the matching stretch of diagonal blocks and right-hand sides. Store and restore
 * must name the same pieces in the same order and sizes, because the file block is just their
 * bytes in sequence. The structure arrays therefore have to be in memory before any group's values
 * can be moved. The current p_cycle decides which groups are touched.
 */
#include "sparse/level/level_storage.h"

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/parked_block.h"
#include "control/globals.h"
#include "sparse/coarse/coarse_model_storage.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace {

// Blocks of group g: the entries of its rows.
struct group_span_t {
    int64_t first = 0;
    int64_t count = 0;
};

// Rows of a group are consecutive, so its entries are too. With level_start 0, 4, 9 and xadj[4] =
// 10, xadj[9] = 25, group 1 starts at entry 10 and has 15 blocks.
template <typename K>
group_span_t GroupSpan(const K& k, int32_t g, int32_t rows)
{
    if (!k.level_start || g < 0 || g >= k.group_count)
        InternalError("Level group %d is not built", g);
    const int32_t r0 = k.level_start[g], r1 = k.level_start[g + 1];
    // Checked before xadj is read, since a bad start would index outside it.
    if (r0 < 0 || r1 < r0 || r1 > rows || !k.xadj)
        InternalError("Level group %d has no rows", g);
    return {k.xadj[r0], static_cast<int64_t>(k.xadj[r1]) - k.xadj[r0]};
}

// The k12-type records keep no separate row count, so the capacity bounds their rows.
int32_t K12Rows(const k12_matrix_t& k) { return k.row_capacity; }

const char* const GROUP_NAME = "level group";

void StoreK12Group(k12_matrix_t* k, int32_t g)
{
    const group_span_t s = GroupSpan(*k, g, K12Rows(*k));
    // A group without entries is valid even when mat is absent; it is parked as an empty piece.
    if (s.count > 0 && !k->mat)
        InternalError("The blocks of level group %d are not in memory", g);
    ParkBlock(k->mat_pos[g], {{s.count > 0 ? k->mat + s.first : nullptr, BytesOf<LevelBlock>(s.count)}});
}

bool RestoreK12Group(k12_matrix_t* k, int32_t g)
{
    const group_span_t s = GroupSpan(*k, g, K12Rows(*k));
    if (s.count > 0 && !k->mat)
        InternalError("The blocks of level group %d are not allocated", g);
    return RestoreBlock(k->mat_pos[g], GROUP_NAME, {{s.count > 0 ? k->mat + s.first : nullptr, BytesOf<LevelBlock>(s.count)}});
}

// Diagonal indexes first .. first + count - 1 of a k22-type record.
void CheckDiagonalRange(const k22_matrix_t& k, int64_t first, int64_t count)
{
    // An empty range passes without arrays, but a non-empty one needs both diag and rhs, because
    // the two are moved together.
    if (first < 0 || count < 0 || first + count > k.diag_count || (count > 0 && (!k.diag || !k.rhs)))
        InternalError("The diagonal of a level group lies outside its %d blocks", k.diag_count);
}

// The caller supplies the diagonal range because it is counted in dofs, while the off-diagonal run
// is counted in entries of the group's rows.
void StoreK22Group(k22_matrix_t* k, int32_t g, int64_t first, int64_t count)
{
    const group_span_t s = GroupSpan(*k, g, k->n);
    CheckDiagonalRange(*k, first, count);
    if (s.count > 0 && !k->mat)
        InternalError("The blocks of level group %d are not in memory", g);
    ParkBlock(k->val_pos[g], {{s.count > 0 ? k->mat + s.first : nullptr, BytesOf<LevelBlock>(s.count)},
                              {count > 0 ? k->diag + first : nullptr, BytesOf<LevelDiagBlock>(count)},
                              {count > 0 ? k->rhs + first : nullptr, BytesOf<Vec3d>(count)}});
}

void RestoreK22Group(k22_matrix_t* k, int32_t g, int64_t first, int64_t count)
{
    const group_span_t s = GroupSpan(*k, g, k->n);
    CheckDiagonalRange(*k, first, count);
    if (s.count > 0 && !k->mat)
        InternalError("The blocks of level group %d are not allocated", g);
    RestoreBlock(k->val_pos[g], GROUP_NAME,
                 {{s.count > 0 ? k->mat + s.first : nullptr, BytesOf<LevelBlock>(s.count)},
                  {count > 0 ? k->diag + first : nullptr, BytesOf<LevelDiagBlock>(count)},
                  {count > 0 ? k->rhs + first : nullptr, BytesOf<Vec3d>(count)}});
}

// The k22 diagonal of edge level g, indexed by dof - k11.n as the scatter, the fixes and the
// solvers index it: level 0 holds the p2 dofs of the active edges too.
void EdgeLevelDiagonal(int32_t g, int64_t* first, int64_t* count)
{
    // With k11.n = 100, L[1] = 160 and L[2] = 200, level 0 covers indexes 0 .. 59 and level 1
    // starts at 60 with 40 blocks.
    const int32_t* L = entity_dofs.level_end;
    const int32_t begin = g == 0 ? k11.n : L[g];
    *first = begin - k11.n;
    *count = static_cast<int64_t>(L[g + 1]) - begin;
}

int64_t FirstFaceLevelCount()
{
    const int32_t* L = entity_dofs.level_end;
    return static_cast<int64_t>(L[4]) - L[3];
}

template <typename T>
block_piece_t Piece(const T* values, int64_t count)
{
    return {values, BytesOf<T>(count)};
}

template <typename T>
block_target_t Target(T* values, int64_t count)
{
    return {values, BytesOf<T>(count)};
}

// The flag behind a graph's arrays; a rectangular graph has none.
void ReadHalf(BlockReader& r, graph_t* g) { r.read(&g->half, 1); }
void ReadHalf(BlockReader&, csr_graph_t*) {}

// Relies on n and n_adj still being those of the stored graph, as the sizes are taken from them
// and not from the file.
template <typename G>
void RestoreStructure(G* g)
{
    BlockReader r(g->struct_pos, "graph structure");
    // A graph without a readable place keeps its arrays as they are, and nothing is allocated.
    if (!r.ok())
        return;
    AllocIfAbsent(g->xadj, static_cast<int64_t>(g->n) + 1);
    AllocIfAbsent(g->adjncy, g->n_adj);
    r.read(g->xadj, BytesOf<int32_t>(static_cast<int64_t>(g->n) + 1));
    r.read(g->adjncy, BytesOf<int32_t>(g->n_adj));
    // Read last because the flag lies behind both arrays in the block.
    ReadHalf(r, g);
    r.finish();
}

} // namespace

void StoreGraphStructure(graph_t* g) { Store(g, true); }
void RestoreGraphStructureAlloc(graph_t* g) { RestoreStructure(g); }

void StoreCsrGraphStructure(csr_graph_t* g)
{
    if (!g->xadj)
        return;
    // A fresh place makes this store append a new block. Rewriting the old slot would not suit a
    // graph whose size has changed since.
    g->struct_pos = parked_block_t();
    ParkBlock(g->struct_pos, {Piece(g->xadj, static_cast<int64_t>(g->n) + 1), Piece(g->adjncy, g->n_adj)});
}

void RestoreCsrGraphStructureAlloc(csr_graph_t* g) { RestoreStructure(g); }

// The diagonal serves as the sign that values exist. Absent second copies become pieces of length
// zero, so the block is shorter outside buckling.
void StoreGraphValues(graph_d_t* g)
{
    if (six_dof_model) {
        if (!g->diag6)
            return;
        ParkBlock(g->values_pos, {Piece(g->offdiag6, g->n_adj), Piece(g->diag6, g->n), Piece(g->rhs6, g->n),
                                  Piece(g->offdiag6_2, g->offdiag6_2 ? g->n_adj : 0),
                                  Piece(g->diag6_2, g->diag6_2 ? g->n : 0)});
    } else {
        if (!g->diag)
            return;
        ParkBlock(g->values_pos, {Piece(g->offdiag, g->n_adj), Piece(g->diag, g->n), Piece(g->rhs, g->n),
                                  Piece(g->offdiag2, g->offdiag2 ? g->n_adj : 0),
                                  Piece(g->diag2, g->diag2 ? g->n : 0)});
    }
}

void RestoreGraphValues(graph_d_t* g)
{
    if (g->values_pos.offset < 0)
        return;
    // The store goes by which second copies exist, the restore by the solution type. Both must
    // agree, or the block's size no longer matches.
    const bool second = solution_type == ST_BUCKLING;
    if (six_dof_model)
        RestoreBlock(g->values_pos, "k11 values",
                     {Target(g->offdiag6, g->n_adj), Target(g->diag6, g->n), Target(g->rhs6, g->n),
                      Target(g->offdiag6_2, second ? g->n_adj : 0), Target(g->diag6_2, second ? g->n : 0)});
    else
        RestoreBlock(g->values_pos, "k11 values",
                     {Target(g->offdiag, g->n_adj), Target(g->diag, g->n), Target(g->rhs, g->n),
                      Target(g->offdiag2, second ? g->n_adj : 0), Target(g->diag2, second ? g->n : 0)});
}

void StoreK12LevelValues(k12_matrix_t* k)
{
    if (k->group_count > 0)
        StoreK12Group(k, p_cycle - 1);
}

// Expects the dof table to describe the current level, because the diagonal range is read from it
// at the time of the call.
void StoreK22LevelValues(k22_matrix_t* k)
{
    if (k->group_count == 0)
        return;
    int64_t first = 0, count = 0;
    EdgeLevelDiagonal(p_cycle - 1, &first, &count);
    StoreK22Group(k, p_cycle - 1, first, count);
}

// Needs p_cycle 2 or more: at 1 the group number would be -1, which ends in an internal error.
int32_t StoreK12PreviousLevel(k12_matrix_t* k)
{
    StoreK12Group(k, p_cycle - 2);
    return p_cycle - 1;
}

// At p_cycle 2 there is one face level, so the current edge level's index 1 would name a group
// that does not exist. At p_cycle 3 group 2 is stored.
void StoreK12LevelOneOrCurrent(k12_matrix_t* k) { StoreK12Group(k, p_cycle == 2 ? 0 : p_cycle - 1); }

int32_t StoreK12AllLevels(k12_matrix_t* k)
{
    for (int32_t g = 0; g < k->group_count; ++g)
        StoreK12Group(k, g);
    return k->group_count;
}

// The face diagonal counts from the first face dof, so group 0 begins at index 0 here, unlike the
// edge levels, which are offset from k11.n.
void StoreK22FirstLevelValues(k22_matrix_t* k)
{
    if (p_cycle == 2)
        StoreK22Group(k, 0, 0, FirstFaceLevelCount());
}

void RestoreK12Levels(k12_matrix_t* k, int32_t count)
{
    // Only slot 0 is tested; once it has been stored, the groups up to count - 1 are all expected
    // to be in the file.
    if (count <= 0 || k->mat_pos[0].offset < 0)
        return;
    for (int32_t g = 0; g < count; ++g)
        RestoreK12Group(k, g);
}

void RestoreK22LowerLevels(k22_matrix_t* k)
{
    // Stops before the current level: p_cycle 3 reads groups 0 and 1, and p_cycle 1 reads none.
    for (int32_t g = 0; g + 1 < p_cycle; ++g) {
        int64_t first = 0, count = 0;
        EdgeLevelDiagonal(g, &first, &count);
        RestoreK22Group(k, g, first, count);
    }
}

void RestoreK22FirstLevel(k22_matrix_t* k)
{
    if (p_cycle >= 3)
        RestoreK22Group(k, 0, 0, entity_dofs.level_end[7]);
}
