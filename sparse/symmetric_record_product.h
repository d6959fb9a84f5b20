#pragma once

// y += K x over both halves of a set of level records in one pass over their blocks: the
// threaded product between hierarchic dofs, which otherwise streams every block twice (once
// by row, once from the transposed copy) and is bound by memory bandwidth.
//
// The records' rows are cut into chunks of about a 512th of their blocks, kept between 2,048
// and `level_chunk_entries` blocks, a cut that depends on the records alone. A chunk gathers
// x at the dofs it touches, sums B x_c into its rows' entries and transpose(B) x_r into its
// columns' entries of a buffer of its own, and each dof then adds the buffer entries that
// name it in chunk order. Whichever thread takes a chunk, every sum runs in the same order:
// the bits do not depend on the thread count or on how a region's threads are split.

#include <cstdint>

#include "sparse/level_block_products.h"

// Blocks per chunk. About 16,000 keep a chunk's gathered x in a core's second-level cache
// while its buffer stays small beside the blocks.
extern int64_t level_chunk_entries;

// The records of a product, as the bits 1 << record.
using record_set_t = uint32_t;

// Builds the chunks for the records in `records` and the dof window [lo, hi) that both x and
// y cover, unless they are built for those, and the scratch of as many threads as the
// current thread count allows (outside any parallel region). Blocks with a dof outside the
// window are left out.
void PrepareSymmetricRecords(record_set_t records, int32_t lo, int32_t hi);

// y += K x over both halves of the prepared records in two steps, for callers that share
// them out, with x and y the vectors of the prepared window (entry d for dof lo + d): chunk c
// (0 <= c < SymmetricChunks()) into its buffer, on whichever thread of a region of at most the
// prepared thread count takes it (its scratch is the calling thread's, by its number in the
// region), and once every chunk is done and seen, the buffers added to the window dofs
// [d0, d1). Nothing is checked inside: the preparation holds for the region.
int64_t SymmetricChunks();
void MulSymmetricChunk(int64_t c, const Vec3d* x);
void AddSymmetricSums(Vec3d* y, int64_t d0, int64_t d1);

// Both steps on a team of its own, prepared on the way: the chunks taken one at a time, the
// sums on static shares.
void MulSymmetricRecordsOmp(record_set_t records, dof_window_t y, const_dof_window_t x);

// Bytes one product streams: the blocks and their slots once, the gathered x, the chunk
// buffers written and read back, and their index. 0 when nothing is prepared.
int64_t SymmetricRecordsBytes();

// Frees the chunks; the next product builds them again. They hold the records' structure,
// not their values, and are built anew for a record whose arrays moved or changed size.
// One product at a time: the buffers and the scratch are shared.
void FreeSymmetricRecords();
