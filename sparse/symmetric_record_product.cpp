#include "sparse/symmetric_record_product.h"

#include <algorithm>
#include <vector>

#include <omp.h>

#include "control/base/fatal_error.h"
#include "control/base/uninitialised_allocator.h"
#include "control/globals.h"
#include "platform/static_blocks.h"
#include "sparse/block_multiply.h"

int64_t level_chunk_entries = 16384;

namespace {

constexpr int32_t NO_SLOT = -1;

struct chunk_t {
    int32_t record = 0;
    int32_t row_begin = 0, row_end = 0;
    int64_t slot_begin = 0;
    int32_t slots = 0;
};

// What the chunks were cut from: a record whose arrays moved or changed size gets new ones.
struct record_shape_t {
    const int32_t* xadj = nullptr;
    const int32_t* adjncy = nullptr;
    int32_t rows = 0;
    int32_t blocks = 0;
    bool operator==(const record_shape_t& o) const
    {
        return xadj == o.xadj && adjncy == o.adjncy && rows == o.rows && blocks == o.blocks;
    }
};

record_shape_t ShapeOf(LevelRecord record)
{
    const level_record_view_t k = LevelRecordView(record);
    if (!k.hasBlocks())
        return record_shape_t{};
    const int32_t rows = k.level_start[k.groups];
    return record_shape_t{k.xadj, k.adjncy, rows, k.xadj[rows]};
}

// What one chunk visits: per block the slot of its column, per row the slot of its dof
// (NO_SLOT for a block or a row left out), and the dofs behind its slots.
struct chunk_plan_t {
    bool built = false;
    record_set_t records = 0;
    int32_t lo = 0, hi = 0;
    record_shape_t shape[LR_COUNT];
    std::vector<chunk_t> chunks;
    // Written in full by the chunks' threads; a left-out row's blocks are never read.
    std::vector<int32_t, uninitialised_allocator<int32_t>> entry_slot[LR_COUNT];
    std::vector<int32_t, uninitialised_allocator<int32_t>> row_slot[LR_COUNT];
    std::vector<int32_t> slot_dof;      // window-relative dof of each slot, chunk after chunk
    std::vector<Vec3d, uninitialised_allocator<Vec3d>> sums;
    std::vector<int64_t> dof_start;     // per window dof, its slots in dof_slots
    std::vector<int64_t> dof_slots;     // in increasing order, so chunk by chunk
    int32_t max_slots = 0;
    int32_t scratch_threads = 0;
    std::vector<Vec3d, uninitialised_allocator<Vec3d>> scratch;
    int64_t blocks = 0;
    int64_t rows = 0;
};

chunk_plan_t plan;

bool InSet(record_set_t records, int32_t r) { return (records >> r) & 1u; }

// Cuts every record's rows into chunks of about level_chunk_entries blocks.
void CutChunks(chunk_plan_t& p, std::vector<std::vector<int32_t>>& row_dof)
{
    for (int32_t r = 0; r < LR_COUNT; ++r)
        if (InSet(p.records, r)) {
            p.shape[r] = ShapeOf(static_cast<LevelRecord>(r));
            p.blocks += p.shape[r].blocks;
            p.rows += p.shape[r].rows;
        }
    // A product of under a million blocks still gets some hundreds of chunks to keep a team's
    // threads even, down to chunks of 2,048 blocks.
    const int64_t cap = std::max<int64_t>(level_chunk_entries, 1);
    const int64_t per_chunk = std::clamp<int64_t>(p.blocks / 512, std::min<int64_t>(2048, cap), cap);
    row_dof.assign(LR_COUNT, {});
    for (int32_t r = 0; r < LR_COUNT; ++r) {
        const LevelRecord record = static_cast<LevelRecord>(r);
        const level_record_view_t k = LevelRecordView(record);
        if (!InSet(p.records, r) || !k.hasBlocks())
            continue;
        const int32_t rows = k.level_start[k.groups];
        std::vector<int32_t>& dofs = row_dof[static_cast<size_t>(r)];
        dofs.resize(static_cast<size_t>(rows));
        for (int32_t row = 0; row < rows; ++row) {
            const int32_t d = LevelRecordRowDof(record, row);
            dofs[static_cast<size_t>(row)] = d >= p.lo && d < p.hi ? d - p.lo : NO_SLOT;
        }
        p.entry_slot[r].resize(static_cast<size_t>(k.xadj[rows]));
        p.row_slot[r].resize(static_cast<size_t>(rows));
        int32_t begin = 0;
        int64_t filled = 0;
        for (int32_t row = 0; row < rows; ++row) {
            filled += k.xadj[row + 1] - k.xadj[row];
            if (filled >= per_chunk || row + 1 == rows) {
                p.chunks.push_back(chunk_t{r, begin, row + 1, 0, 0});
                begin = row + 1;
                filled = 0;
            }
        }
    }
}

// The slots of chunk c in order of first use (a row's dof, then its columns), written to
// the chunk's rows and blocks; `mark` holds NO_SLOT for every window dof on entry and on exit.
void NumberSlots(chunk_plan_t& p, const std::vector<std::vector<int32_t>>& row_dof, chunk_t& c,
                 std::vector<int32_t>& mark, std::vector<int32_t>& dofs)
{
    const level_record_view_t k = LevelRecordView(static_cast<LevelRecord>(c.record));
    const std::vector<int32_t>& rd = row_dof[static_cast<size_t>(c.record)];
    int32_t* entry_slot = p.entry_slot[c.record].data();
    int32_t* row_slot = p.row_slot[c.record].data();
    dofs.clear();
    auto slot = [&](int32_t d) {
        if (mark[static_cast<size_t>(d)] == NO_SLOT) {
            mark[static_cast<size_t>(d)] = static_cast<int32_t>(dofs.size());
            dofs.push_back(d);
        }
        return mark[static_cast<size_t>(d)];
    };
    for (int32_t row = c.row_begin; row < c.row_end; ++row) {
        const int32_t d = rd[static_cast<size_t>(row)];
        row_slot[row] = NO_SLOT;
        if (d == NO_SLOT || k.xadj[row] == k.xadj[row + 1])
            continue;
        row_slot[row] = slot(d);
        for (int32_t e = k.xadj[row]; e < k.xadj[row + 1]; ++e) {
            const int32_t col = k.adjncy[e];
            entry_slot[e] = col >= p.lo && col < p.hi ? slot(col - p.lo) : NO_SLOT;
        }
    }
    for (int32_t d : dofs)
        mark[static_cast<size_t>(d)] = NO_SLOT;
    c.slots = static_cast<int32_t>(dofs.size());
}

void Build(record_set_t records, int32_t lo, int32_t hi)
{
    plan = chunk_plan_t{};
    chunk_plan_t& p = plan;
    p.built = true;
    p.records = records;
    p.lo = lo;
    p.hi = std::max(lo, hi);
    std::vector<std::vector<int32_t>> row_dof;
    CutChunks(p, row_dof);
    const int32_t window = p.hi - p.lo;
    const int64_t count = static_cast<int64_t>(p.chunks.size());
    std::vector<std::vector<int32_t>> chunk_dofs(p.chunks.size());
#pragma omp parallel num_threads(std::max(omp, 1)) if (RowsRunParallel(p.rows, p.blocks))
    {
        std::vector<int32_t> mark(static_cast<size_t>(window), NO_SLOT);
#pragma omp for schedule(dynamic, 4)
        for (int64_t c = 0; c < count; ++c)
            NumberSlots(p, row_dof, p.chunks[static_cast<size_t>(c)], mark, chunk_dofs[static_cast<size_t>(c)]);
    }
    int64_t slots = 0;
    for (chunk_t& ch : p.chunks) {
        ch.slot_begin = slots;
        slots += ch.slots;
        p.max_slots = std::max(p.max_slots, ch.slots);
    }
    p.slot_dof.resize(static_cast<size_t>(slots));
    p.sums.resize(static_cast<size_t>(slots));
    for (size_t c = 0; c < p.chunks.size(); ++c)
        std::copy(chunk_dofs[c].begin(), chunk_dofs[c].end(), p.slot_dof.begin() + p.chunks[c].slot_begin);
    // Each window dof's slots, in slot order: a count, then a fill that goes over the slots
    // once.
    p.dof_start.assign(static_cast<size_t>(window) + 1, 0);
    for (int32_t d : p.slot_dof)
        ++p.dof_start[static_cast<size_t>(d) + 1];
    for (size_t d = 1; d < p.dof_start.size(); ++d)
        p.dof_start[d] += p.dof_start[d - 1];
    p.dof_slots.resize(static_cast<size_t>(slots));
    std::vector<int64_t> fill(p.dof_start.begin(), p.dof_start.end() - 1);
    for (int64_t s = 0; s < slots; ++s)
        p.dof_slots[static_cast<size_t>(fill[static_cast<size_t>(p.slot_dof[static_cast<size_t>(s)])]++)] = s;
}

// The gathered x of every thread a region of the current thread count can have.
void EnsureScratch(chunk_plan_t& p)
{
    const int32_t threads = std::max({omp, omp_get_max_threads(), 1});
    if (threads <= p.scratch_threads)
        return;
    p.scratch_threads = threads;
    p.scratch.resize(static_cast<size_t>(threads) * static_cast<size_t>(p.max_slots));
}

// Chunk c: its buffer gets B x_c at each row's slot and transpose(B) x_r at each column's.
void MulChunk(const chunk_t& c, const Vec3d* x, Vec3d* xl)
{
    const level_record_view_t k = LevelRecordView(static_cast<LevelRecord>(c.record));
    const int32_t* dof = plan.slot_dof.data() + c.slot_begin;
    Vec3d* yl = plan.sums.data() + c.slot_begin;
    for (int32_t s = 0; s < c.slots; ++s) {
        xl[s] = x[dof[s]];
        yl[s] = Vec3d{0.0, 0.0, 0.0};
    }
    const int32_t* entry_slot = plan.entry_slot[c.record].data();
    const int32_t* row_slot = plan.row_slot[c.record].data();
    for (int32_t row = c.row_begin; row < c.row_end; ++row) {
        const int32_t sr = row_slot[row];
        if (sr == NO_SLOT)
            continue;
        const Vec3d xr = xl[sr];
        Vec3d acc{0.0, 0.0, 0.0};
        for (int32_t e = k.xadj[row]; e < k.xadj[row + 1]; ++e) {
            const int32_t sc = entry_slot[e];
            if (sc == NO_SLOT)
                continue;
            AddMul(acc, k.mat[e], xl[sc]);
            AddMulT(yl[sc], k.mat[e], xr);
        }
        yl[sr].x += acc.x;
        yl[sr].y += acc.y;
        yl[sr].z += acc.z;
    }
}

} // namespace

void PrepareSymmetricRecords(record_set_t records, int32_t lo, int32_t hi)
{
    bool same = plan.built && plan.records == records && plan.lo == lo && plan.hi == std::max(lo, hi);
    for (int32_t r = 0; same && r < LR_COUNT; ++r)
        same = !InSet(records, r) || plan.shape[r] == ShapeOf(static_cast<LevelRecord>(r));
    if (!same)
        Build(records, lo, hi);
    EnsureScratch(plan);
}

int64_t SymmetricChunks() { return plan.built ? static_cast<int64_t>(plan.chunks.size()) : 0; }

void MulSymmetricChunk(int64_t c, const Vec3d* x)
{
    Vec3d* xl = plan.scratch.data() + static_cast<size_t>(omp_get_thread_num()) * static_cast<size_t>(plan.max_slots);
    MulChunk(plan.chunks[static_cast<size_t>(c)], x, xl);
}

void AddSymmetricSums(Vec3d* y, int64_t d0, int64_t d1)
{
    for (int64_t d = d0; d < d1; ++d) {
        Vec3d acc{0.0, 0.0, 0.0};
        for (int64_t at = plan.dof_start[static_cast<size_t>(d)]; at < plan.dof_start[static_cast<size_t>(d) + 1]; ++at) {
            const Vec3d& v = plan.sums[static_cast<size_t>(plan.dof_slots[static_cast<size_t>(at)])];
            acc.x += v.x;
            acc.y += v.y;
            acc.z += v.z;
        }
        y[d].x += acc.x;
        y[d].y += acc.y;
        y[d].z += acc.z;
    }
}

void MulSymmetricRecordsOmp(record_set_t records, dof_window_t y, const_dof_window_t x)
{
    if (x.lo != y.lo || x.hi != y.hi)
        InternalError("The chunked product reads and writes one window of dofs");
    PrepareSymmetricRecords(records, y.lo, y.hi);
    const int64_t chunks = SymmetricChunks(), window = plan.hi - plan.lo;
    const bool parallel = RowsRunParallel(plan.rows, plan.blocks);
#pragma omp parallel num_threads(std::max(omp, 1)) if (parallel)
    {
#pragma omp for schedule(dynamic, 1)
        for (int64_t c = 0; c < chunks; ++c)
            MulSymmetricChunk(c, x.v);
        const int32_t id = omp_get_thread_num(), size = omp_get_num_threads();
        AddSymmetricSums(y.v, StaticBlockStart(window, size, id), StaticBlockStart(window, size, id + 1));
    }
}

int64_t SymmetricRecordsBytes()
{
    if (!plan.built)
        return 0;
    const int64_t slots = static_cast<int64_t>(plan.slot_dof.size());
    const int64_t per_block = static_cast<int64_t>(sizeof(LevelBlock) + sizeof(int32_t));
    // Per slot: its dof, the x gathered by it, its buffer entry written and read back, its index.
    const int64_t per_slot = static_cast<int64_t>(sizeof(int32_t) + 3 * sizeof(Vec3d) + sizeof(int64_t));
    return per_block * plan.blocks + per_slot * slots + static_cast<int64_t>(sizeof(int32_t)) * plan.rows +
           static_cast<int64_t>(sizeof(int64_t)) * (plan.hi - plan.lo);
}

void FreeSymmetricRecords() { plan = chunk_plan_t{}; }
