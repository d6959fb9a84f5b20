#include "sparse/level_block_products.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <omp.h>

#include "control/base/uninitialised_allocator.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "elements/block_scatter.h"
#include "platform/static_blocks.h"
#include "sparse/block_multiply.h"
#include "sparse/globals.h"

int64_t parallel_min_items = 2048;

namespace {

template <class K>
level_record_view_t ViewOf(const K& k)
{
    return level_record_view_t{k.group_count, k.level_start, k.xadj, k.adjncy, k.mat};
}

level_record_view_t View(LevelRecord record)
{
    switch (record) {
    case LR_K12: return ViewOf(k12);
    case LR_K12_FACES: return ViewOf(k12_faces);
    case LR_K22: return ViewOf(k22);
    case LR_K22_EDGE_LEVELS: return ViewOf(k22_edge_levels);
    case LR_K22_FACES: return ViewOf(k22_faces);
    case LR_K22_FACE_LEVELS: return ViewOf(k22_face_levels);
    case LR_K22_EDGE_FACES: return ViewOf(k22_edge_faces);
    default: return level_record_view_t{};
    }
}

// Lower level of each level pair (a, b), pairs ordered (0,1), (0,2), (1,2).
constexpr int32_t PAIR_FIRST[3] = {0, 0, 1};

int32_t LevelDofAt(const int32_t* dofs, int32_t levels, int32_t entity, int32_t count, int32_t level)
{
    if (!dofs || entity < 0 || entity >= count || level < 0 || level >= levels)
        return -1;
    return dofs[static_cast<int64_t>(entity) * levels + level];
}

int32_t EdgeDofAt(int32_t edge, int32_t level)
{
    return LevelDofAt(hierarchic_dofs.edge_dofs, hierarchic_dofs.edge_levels, edge, n_edges, level);
}

int32_t FaceDofAt(int32_t face, int32_t level)
{
    return LevelDofAt(hierarchic_dofs.face_dofs, hierarchic_dofs.face_levels, face, n_faces, level);
}

// Dof of local row i of group g.
int32_t GroupRowDof(LevelRecord record, int32_t g, int32_t i)
{
    switch (record) {
    case LR_K12:
    case LR_K12_FACES: return i;
    case LR_K22: return EdgeDofAt(i, g);
    case LR_K22_EDGE_LEVELS: return g < 3 ? EdgeDofAt(i, PAIR_FIRST[g]) : -1;
    case LR_K22_FACES: return FaceDofAt(i, g);
    case LR_K22_FACE_LEVELS: return g < 3 ? FaceDofAt(i, PAIR_FIRST[g]) : -1;
    case LR_K22_EDGE_FACES: return p_cycle > 0 ? EdgeDofAt(i, g % p_cycle) : -1;
    default: return -1;
    }
}

bool Inside(int32_t d, int32_t lo, int32_t hi) { return d >= lo && d < hi; }

// f(d, r) for every row r of the record whose entity has a dof d at the row's level, in
// group and row order.
template <class F>
void ForEachRecordRow(const level_record_view_t& k, LevelRecord record, F f)
{
    for (int32_t g = 0; g < k.groups; ++g)
        for (int32_t r = k.level_start[g]; r < k.level_start[g + 1]; ++r) {
            const int32_t d = GroupRowDof(record, g, r - k.level_start[g]);
            if (d >= 0)
                f(d, r);
        }
}

inline void AddScaled(Vec3d& y, double s, const Vec3d& v)
{
    y.x += s * v.x;
    y.y += s * v.y;
    y.z += s * v.z;
}

// Row r of a record: its upper blocks B x_c summed in entry order.
inline Vec3d UpperRowSum(const level_record_view_t& k, int32_t r, const_dof_window_t x)
{
    Vec3d acc{0.0, 0.0, 0.0};
    for (int32_t e = k.xadj[r]; e < k.xadj[r + 1]; ++e) {
        const int32_t c = k.adjncy[e];
        if (Inside(c, x.lo, x.hi))
            AddMul(acc, k.mat[e], x.v[c - x.lo]);
    }
    return acc;
}

// Row r of group g (whose first row is `first`): y_d += s B x_c for its dof d.
inline void UpperRow(const level_record_view_t& k, LevelRecord record, int32_t g, int32_t first, int32_t r,
                     dof_window_t y, const_dof_window_t x, double s)
{
    const int32_t d = GroupRowDof(record, g, r - first);
    if (Inside(d, y.lo, y.hi))
        AddScaled(y.v[d - y.lo], s, UpperRowSum(k, r, x));
}

// y_r += s B x_c row by row; each row sums in entry order, so threads change no bit. The
// rows of one group belong to distinct dofs, so each thread writes its own entries.
void MulUpperRows(LevelRecord record, dof_window_t y, const_dof_window_t x, double s, bool threaded)
{
    const level_record_view_t k = View(record);
    if (!k.hasBlocks())
        return;
    for (int32_t g = 0; g < k.groups; ++g) {
        const int32_t first = k.level_start[g], last = k.level_start[g + 1];
#pragma omp parallel for num_threads(std::max(omp, 1)) \
    if (threaded && RowsRunParallel(last - first, k.xadj[last] - k.xadj[first])) schedule(static)
        for (int32_t r = first; r < last; ++r)
            UpperRow(k, record, g, first, r, y, x, s);
    }
}

// A record grouped by column: for column col_lo + j the source rows' dofs and a copy of
// each block, in increasing (group, row, entry) order.
struct transposed_copy_t {
    bool built = false;
    int32_t col_lo = 0;
    std::vector<int32_t> start;
    std::vector<int32_t, uninitialised_allocator<int32_t>> row_dof;
    std::vector<LevelBlock, uninitialised_allocator<LevelBlock>> block;
};

transposed_copy_t copies[LR_COUNT];

// The rows go to the threads in order, in shares of about equal entries; each thread counts
// its rows' entries by column, and a column's entries are laid out share by share, each
// share's rows in order: the copy a single pass makes, whatever the team, every entry read
// by one thread only. A smaller team than asked for takes the missing threads' shares. The
// arrays are sized between the regions: nothing inside them allocates.
void BuildCopy(const level_record_view_t& k, LevelRecord record, transposed_copy_t& t)
{
    t = transposed_copy_t{};
    t.built = true;
    if (!k.hasBlocks())
        return;
    std::vector<std::pair<int32_t, int32_t>> rows; // (dof, row) in group and row order
    std::vector<int64_t> entries_before{0};
    ForEachRecordRow(k, record, [&](int32_t d, int32_t r) {
        rows.emplace_back(d, r);
        entries_before.push_back(entries_before.back() + (k.xadj[r + 1] - k.xadj[r]));
    });
    const int64_t count = entries_before.back();
    if (count == 0)
        return;
    const int team = LoopThreads(count);
    std::vector<int64_t> share_rows(static_cast<size_t>(team) + 1);
    for (int share = 0; share <= team; ++share)
        share_rows[share] = WorkBlockStart(entries_before, team, share);
    // f(share, row index) for every share a thread of the region takes.
    auto for_own_shares = [&](auto f) {
        const int id = omp_get_thread_num(), size = omp_get_num_threads();
        for (int share = id; share < team; share += size)
            for (int64_t i = share_rows[share]; i < share_rows[share + 1]; ++i)
                f(share, i);
    };
    auto columns_of = [&](int64_t i, auto f) {
        for (int32_t e = k.xadj[rows[i].second]; e < k.xadj[rows[i].second + 1]; ++e)
            f(e, k.adjncy[e]);
    };

    std::vector<int32_t> lows(static_cast<size_t>(team), std::numeric_limits<int32_t>::max());
    std::vector<int32_t> highs(static_cast<size_t>(team), -1);
#pragma omp parallel num_threads(team) if (team > 1)
    for_own_shares([&](int share, int64_t i) {
        columns_of(i, [&](int32_t, int32_t c) {
            lows[share] = std::min(lows[share], c);
            highs[share] = std::max(highs[share], c);
        });
    });
    const int32_t lo = *std::min_element(lows.begin(), lows.end());
    const int32_t columns = *std::max_element(highs.begin(), highs.end()) - lo + 1;
    t.col_lo = lo;
    t.start.assign(static_cast<size_t>(columns) + 1, 0);
    t.row_dof.resize(static_cast<size_t>(count));
    t.block.resize(static_cast<size_t>(count));
    // Share by share, the entries of each column; then each share's first place in it.
    std::vector<int32_t> places(static_cast<size_t>(team) * columns, 0);
    auto share_places = [&](int share) { return places.data() + static_cast<size_t>(share) * columns; };
#pragma omp parallel num_threads(team) if (team > 1)
    {
        for_own_shares([&](int share, int64_t i) {
            int32_t* own = share_places(share);
            columns_of(i, [&](int32_t, int32_t c) { ++own[c - lo]; });
        });
#pragma omp barrier
        const int id = omp_get_thread_num(), size = omp_get_num_threads();
        const int64_t c0 = StaticBlockStart(columns, size, id), c1 = StaticBlockStart(columns, size, id + 1);
        for (int64_t c = c0; c < c1; ++c)
            for (int share = 0; share < team; ++share)
                t.start[static_cast<size_t>(c) + 1] += share_places(share)[c];
#pragma omp barrier
#pragma omp single
        for (size_t c = 1; c < t.start.size(); ++c)
            t.start[c] += t.start[c - 1];
        for (int64_t c = c0; c < c1; ++c) {
            int32_t at = t.start[static_cast<size_t>(c)];
            for (int share = 0; share < team; ++share) {
                int32_t& n = share_places(share)[c];
                const int32_t here = n;
                n = at;
                at += here;
            }
        }
#pragma omp barrier
        for_own_shares([&](int share, int64_t i) {
            int32_t* fill = share_places(share);
            const int32_t d = rows[i].first;
            columns_of(i, [&](int32_t e, int32_t c) {
                const int32_t place = fill[c - lo]++;
                t.row_dof[static_cast<size_t>(place)] = d;
                t.block[static_cast<size_t>(place)] = k.mat[e];
            });
        });
    }
}

int32_t CopyColumns(const transposed_copy_t& t) { return t.start.size() < 2 ? 0 : static_cast<int32_t>(t.start.size()) - 1; }

// Column j of a transposed copy: y_c += s transpose(B) x_r over its blocks in their order.
inline void LowerColumn(const transposed_copy_t& t, int32_t j, dof_window_t y, const_dof_window_t x, double s)
{
    const int32_t c = t.col_lo + j;
    if (!Inside(c, y.lo, y.hi))
        return;
    Vec3d acc{0.0, 0.0, 0.0};
    for (int32_t at = t.start[static_cast<size_t>(j)]; at < t.start[static_cast<size_t>(j) + 1]; ++at) {
        const int32_t r = t.row_dof[static_cast<size_t>(at)];
        if (Inside(r, x.lo, x.hi))
            AddMulT(acc, t.block[static_cast<size_t>(at)], x.v[r - x.lo]);
    }
    AddScaled(y.v[c - y.lo], s, acc);
}

} // namespace

level_record_view_t LevelRecordView(LevelRecord record)
{
    return View(record);
}

bool LevelRecordInUse(LevelRecord record)
{
    switch (record) {
    case LR_K12:
    case LR_K22: return p_cycle >= 1 && p_cycle <= 3;
    case LR_K22_FACE_LEVELS: return p_cycle == 3;
    default: return p_cycle == 2 || p_cycle == 3;
    }
}

int32_t LevelRecordRowDof(LevelRecord record, int32_t row)
{
    const level_record_view_t k = View(record);
    if (!k.level_start || k.groups <= 0 || k.groups > 10)
        return -1;
    for (int32_t g = 0; g < k.groups; ++g)
        if (row >= k.level_start[g] && row < k.level_start[g + 1])
            return GroupRowDof(record, g, row - k.level_start[g]);
    return -1;
}

void MulRecordUpper(LevelRecord record, dof_window_t y, const_dof_window_t x, double s)
{
    MulUpperRows(record, y, x, s, false);
}

void MulRecordLower(LevelRecord record, dof_window_t y, const_dof_window_t x, double s)
{
    const level_record_view_t k = View(record);
    if (!k.hasBlocks())
        return;
    ForEachRecordRow(k, record, [&](int32_t d, int32_t r) {
        if (!Inside(d, x.lo, x.hi))
            return;
        const Vec3d xs{s * x.v[d - x.lo].x, s * x.v[d - x.lo].y, s * x.v[d - x.lo].z};
        for (int32_t e = k.xadj[r]; e < k.xadj[r + 1]; ++e) {
            const int32_t c = k.adjncy[e];
            if (Inside(c, y.lo, y.hi))
                AddMulT(y.v[c - y.lo], k.mat[e], xs);
        }
    });
}

void MulRecordSymmetric(LevelRecord record, dof_window_t y, const_dof_window_t x)
{
    const level_record_view_t k = View(record);
    if (!k.hasBlocks())
        return;
    ForEachRecordRow(k, record, [&](int32_t d, int32_t r) {
        if (!Inside(d, x.lo, x.hi))
            return;
        const Vec3d xd = x.v[d - x.lo];
        Vec3d acc{0.0, 0.0, 0.0};
        for (int32_t e = k.xadj[r]; e < k.xadj[r + 1]; ++e) {
            const int32_t c = k.adjncy[e];
            if (!Inside(c, x.lo, x.hi))
                continue;
            AddMul(acc, k.mat[e], x.v[c - x.lo]);
            AddMulT(y.v[c - y.lo], k.mat[e], xd);
        }
        AddScaled(y.v[d - y.lo], 1.0, acc);
    });
}

void MulRecordUpperOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s)
{
    MulUpperRows(record, y, x, s, true);
}

void MulRecordLowerOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s)
{
    PrepareRecordCopy(record);
    const transposed_copy_t& t = copies[record];
    const int32_t columns = CopyColumns(t);
#pragma omp parallel for num_threads(std::max(omp, 1)) if (RunsParallel(columns)) schedule(static)
    for (int32_t j = 0; j < columns; ++j)
        LowerColumn(t, j, y, x, s);
}

void MulRecordUpperOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s, const team_share_t& me)
{
    const level_record_view_t k = View(record);
    if (!k.hasBlocks())
        return;
    for (int32_t g = 0; g < k.groups; ++g) {
        const int32_t first = k.level_start[g], rows = k.level_start[g + 1] - first;
        for (int32_t r = first + static_cast<int32_t>(me.lo(rows)); r < first + me.hi(rows); ++r)
            UpperRow(k, record, g, first, r, y, x, s);
        me.barrier();
    }
}

void MulRecordLowerOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s, const team_share_t& me)
{
    const transposed_copy_t& t = copies[record];
    const int32_t columns = CopyColumns(t);
    for (int32_t j = static_cast<int32_t>(me.lo(columns)); j < me.hi(columns); ++j)
        LowerColumn(t, j, y, x, s);
    me.barrier();
}

void PrepareRecordCopy(LevelRecord record)
{
    transposed_copy_t& t = copies[record];
    if (!t.built)
        BuildCopy(View(record), record, t);
}

void FreeLevelRecordCopies()
{
    for (transposed_copy_t& t : copies)
        t = transposed_copy_t{};
}
