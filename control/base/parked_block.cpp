/*
 * Stores blocks made of several pieces back to back in the work file and reads them back. The
 * block record keeps where the bytes start, how much room they have and how many are valid. No
 * piece boundaries are stored, so a reader must ask for the pieces in the order and sizes in which
 * they were written.
 */
#include "control/base/parked_block.h"

#include "control/base/fatal_error.h"
#include "control/base/work_file.h"

namespace {

template <typename Piece>
int64_t TotalBytes(std::initializer_list<Piece> pieces)
{
    int64_t total = 0;
    for (const Piece& p : pieces) {
        // A null pointer is accepted for a piece of zero bytes.
        if (p.bytes < 0 || (p.bytes > 0 && !p.data))
            InternalError("A parked block has a missing or negative piece");
        total += p.bytes;
    }
    return total;
}

[[noreturn]] void WrongSize(const char* name, int64_t stored, int64_t asked)
{
    FatalError(FATAL_WORK_FILE_READ, "Parked %s holds %lld bytes, %lld asked for", name, static_cast<long long>(stored),
               static_cast<long long>(asked));
}

} // namespace

void ParkBlock(parked_block_t& block, std::initializer_list<block_piece_t> pieces)
{
    const int64_t total = TotalBytes(pieces);
    // A block is rewritten in place while it fits its room, which never shrinks: with room 100,
    // parking 80 bytes keeps the offset and sets size 80, while 120 bytes get a new start and room
    // 120.
    const bool in_place = block.offset >= 0 && total <= block.room;
    const int64_t start = work_file.seekStored(in_place ? block.offset : -1);
    for (const block_piece_t& p : pieces)
        if (p.bytes > 0)
            work_file.write(p.data, 1, static_cast<uint64_t>(p.bytes));
    if (!in_place) {
        block.offset = start;
        block.room = total;
    }
    block.size = total;
}

void ReserveBlock(parked_block_t& block, int64_t bytes)
{
    if (block.offset >= 0 && bytes <= block.room)
        return;
    block.offset = work_file.seekStored(-1);
    work_file.write(nullptr, 1, static_cast<uint64_t>(bytes));
    block.room = bytes;
    // New room holds no valid bytes yet, so restoring any before a ParkBlock fails the size check.
    block.size = 0;
}

bool RestoreBlock(const parked_block_t& block, const char* name, std::initializer_list<block_target_t> pieces)
{
    if (block.offset < 0)
        return false;
    const int64_t total = TotalBytes(pieces);
    if (total != block.size)
        WrongSize(name, block.size, total);
    work_file.seekStored(block.offset);
    for (const block_target_t& p : pieces)
        if (p.bytes > 0)
            work_file.read(p.data, 1, static_cast<uint64_t>(p.bytes));
    return true;
}

BlockReader::BlockReader(const parked_block_t& block, const char* name)
    : _name(name), _stored(block.size), _left(block.offset >= 0 ? block.size : -1)
{
    // The only seek of the reader: later reads continue from here, so nothing else may move the
    // work file's position until the last one.
    if (ok())
        work_file.seekStored(block.offset);
}

void BlockReader::read(void* data, int64_t bytes)
{
    if (!ok() || bytes < 0 || (bytes > 0 && !data))
        InternalError("A parked block is read without a place for its bytes");
    // Reports the total asked for so far: with 100 stored, 20 left and 30 wanted, it is 100 - 20 +
    // 30 = 110.
    if (bytes > _left)
        WrongSize(_name, _stored, _stored - _left + bytes);
    if (bytes > 0)
        work_file.read(data, 1, static_cast<uint64_t>(bytes));
    _left -= bytes;
}

void BlockReader::finish()
{
    // Bytes left over mean that the reader and the writer disagree about the layout.
    if (ok() && _left != 0)
        WrongSize(_name, _stored, _stored - _left);
}
