#pragma once

// A block of bytes parked in the work file by its owner: where it lies, how much room it has
// there and how many bytes the last store wrote. Owners that park the same item again keep
// its place while it fits; a restore must ask for exactly the bytes stored, since any other
// size means the owner's counts changed since the store and the read would take the wrong
// bytes. Transfers are 64-bit: one block may pass 4 GB.

#include <cstdint>
#include <initializer_list>

struct parked_block_t {
    int64_t offset = -1; // start in the work file; -1 = never stored
    int64_t room = 0;    // bytes available at offset
    int64_t size = 0;    // bytes written by the last store
};

struct block_piece_t {
    const void* data; // null only with 0 bytes
    int64_t bytes;
};

struct block_target_t {
    void* data; // null only with 0 bytes
    int64_t bytes;
};

// Writes the pieces back to back: in place when they fit the block's room, else at the end
// of the data, where the block then lies.
void ParkBlock(parked_block_t& block, std::initializer_list<block_piece_t> pieces);

// Room at the end of the data for a block that grows up to bytes; nothing is written.
void ReserveBlock(parked_block_t& block, int64_t bytes);

// Reads the pieces back. false, reading nothing, for a block never stored; a size other than
// the stored one is fatal 25 with a text that names the block.
bool RestoreBlock(const parked_block_t& block, const char* name, std::initializer_list<block_target_t> pieces);

// Reads a parked block piece by piece, for layouts whose later pieces depend on flags read
// before them. Reading past the stored size, or finishing before it, is fatal 25 naming the
// block.
class BlockReader {
public:
    // false from ok() for a block never stored; nothing may be read then.
    BlockReader(const parked_block_t& block, const char* name);
    bool ok() const { return _left >= 0; }
    void read(void* data, int64_t bytes);
    void finish();

private:
    const char* _name;
    int64_t _stored;
    int64_t _left; // -1 for a block never stored
};

// Bytes of count items of a type, for sizes from 32-bit counts (negative counts give 0).
template <typename T>
int64_t BytesOf(int64_t count)
{
    return count > 0 ? count * static_cast<int64_t>(sizeof(T)) : 0;
}
