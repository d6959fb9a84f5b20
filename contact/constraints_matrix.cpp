/*
 * Implements the sparse block rows of the constraints matrix C, their algebra, and the storing of
 * C in a work file. Row sums all pass through MergeInto, which relies on columns being sorted and
 * differs only in the term it applies. The matrix keeps rows in a map beside masks and distances
 * indexed by dof node; an independent dof node needs no row, and getRow supplies its identity
 * block. store and restore must agree field by field on the image layout.
 */
#include <cmath>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/array_dumps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/block_ops.h"
#include "sparse/coord_systems.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;

// One block of the stored image: the column, 4 bytes of padding, the block.
struct StoredBlock {
    int32_t column;
    // Written as 0, so that the image has no undefined bytes.
    int32_t padding;
    Block block;
};
// Records are written and read as raw memory, so their size must be exact: 80 bytes for N = 3, 296
// for N = 6.
static_assert(sizeof(StoredBlock) == 8 + 8 * N * N, "block record of the image");

// The sorted merge of every row sum: target += term(source block), column by column.
template <class Term>
void MergeInto(ConstraintsRow& target, const ConstraintsRow& source, Term term)
{
    // One pass over both rows. Target columns {2, 5} and source {3, 5}: 2 is passed, 3 is inserted
    // before 5, and the two blocks of 5 are combined.
    auto t = target.begin();
    auto s = source.begin();
    while (s != source.end()) {
        if (t == target.end() || s->first < t->first) {
            // A column new to the target starts from zero, so term can always add. The insertion
            // leaves t valid and still at the next larger column.
            Block b{};
            term(b, s->second);
            target.emplace_hint(t, s->first, b);
            ++s;
        } else if (t->first < s->first) {
            ++t;
        } else {
            term(t->second, s->second);
            ++t;
            ++s;
        }
    }
}

} // namespace

void ConstraintsRow::addScaled(const ConstraintsRow& other, double s)
{
    // Blocks that cancel to zero stay stored as columns; nothing is removed here.
    MergeInto(*this, other, [s](Block& target, const Block& b) {
        for (int i = 0; i < N * N; ++i)
            target.a[i] += s * b.a[i];
    });
}

void ConstraintsRow::addRightProduct(const ConstraintsRow& other, const Block& f)
{
    MergeInto(*this, other, [&f](Block& target, const Block& b) { AddBlockBlockProduct<N>(target.a, b.a, f.a); });
}

void ConstraintsRow::addLeftProduct(const Block& f, const ConstraintsRow& other)
{
    // With f a row's block for some dof node and other that node's own row, this adds what
    // substituting the node contributes.
    MergeInto(*this, other, [&f](Block& target, const Block& b) { AddBlockBlockProduct<N>(target.a, f.a, b.a); });
}

void ConstraintsRow::scale(double s)
{
    for (auto& entry : *this)
        for (double& v : entry.second.a)
            v *= s;
}

NodalValue ConstraintsRow::apply(const NodalValue* x, int32_t count) const
{
    NodalValue y{};
    for (const auto& entry : *this) {
        // Columns ascend, so the first one past count ends the sum: with count 10, columns 2 and 9
        // of {2, 9, 12} contribute. An empty row gives 0.
        if (entry.first >= count)
            break;
        AddBlockProduct<N>(Components(&y), entry.second.a, Components(&x[entry.first]));
    }
    return y;
}

// Each row of the block has its own threshold. True means that only zeros remain. The comparison
// is strict, so under a threshold of 0 even a zero entry counts as kept and the result is false.
bool ZeroSmallEntries(Block* block, const double thresholds[N])
{
    bool all = true;
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < N; ++k) {
            double& v = block->a[N * i + k];
            if (std::fabs(v) < thresholds[i])
                v = 0.0;
            else
                all = false;
        }
    return all;
}

void FreeDirectionProjector(int32_t entity, uint32_t fixedMask, Block* projected, const Block* left)
{
    // node_xyz and node_fixes must be in memory, as the fix frame is evaluated at the node's
    // position.
    const Vec3f& xyz = node_xyz[entity];
    const Vec3d point{xyz.x, xyz.y, xyz.z};
    const Mat3d r = *NodeRotation(&node_fixes[entity], &point);
    Block projector{};
    // One 3x3 projector R^T (R without its fixed rows) per half of the block.
    for (int half = 0; half < N / 3; ++half) {
        Mat3d free;
        // Bits of fixedMask count axes of the fix frame, three per half. fixedMask 1 leaves rows 1
        // and 2 (mask 6); with R the identity the projector is diag(0, 1, 1).
        MaskRowsMat3d(&free, &r, ~(fixedMask >> (3 * half)) & 7u);
        Mat3d q;
        MulMat3dTMat3dOut(&r, &free, &q);
        // Only the diagonal 3x3 parts are filled, so translations and rotations do not mix.
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                projector.a[N * (3 * half + i) + 3 * half + k] = q.a[3 * i + k];
    }
    // Built apart from the output, so projected may be the same block as left.
    Block product{};
    AddBlockBlockProduct<N>(product.a, left->a, projector.a);
    *projected = product;
}

void ConstraintsMatrix::clear()
{
    rows.clear();
    // Swapping with an empty vector releases the memory, which clear() need not do.
    std::vector<int32_t>().swap(masks);
    std::vector<double>().swap(distances);
    transposed = 0;
}

int32_t ConstraintsMatrix::nnz() const
{
    // Counts blocks, not scalar entries: a row with two columns adds 2 for either N.
    int64_t count = 0;
    for (const auto& row : rows)
        count += static_cast<int64_t>(row.second.size());
    return static_cast<int32_t>(count);
}

void ConstraintsMatrix::print(const char* title, int32_t count) const
{
    if (title)
        Message("%s\n", title);
    const int32_t length = static_cast<int32_t>(masks.size());
    // A count past the masks lists what there is.
    if (count < 0 || count > length)
        count = length;
    for (int32_t r = 0; r < count; ++r) {
        if (masks[r] == 0)
            continue;
        // In octal ROW_STORED is 1000, so a stored row whose components 0 to 2 are dependent shows
        // 1007.
        Message("Row %d, mask = %o\n", r, masks[r]);
        const auto row = rows.find(r);
        if (row != rows.end()) {
            for (const auto& entry : row->second) {
                // count limits columns as well as rows, giving the leading square part of C.
                if (entry.first >= count)
                    break;
                Message("  Col %d", entry.first);
                PrintDoubleArray("", entry.second.a, N * N, N);
            }
            Message("\n");
        }
        PrintDoubleArray("Distance", &distances[static_cast<size_t>(N) * r], N, N);
    }
}

void ConstraintsMatrix::store(ConstraintsStorage& where, bool forceAppend)
{
    const int32_t nRows = static_cast<int32_t>(rows.size());
    std::vector<int32_t> keys;
    // Row i owns blocks starts[i] up to starts[i + 1]; rows of 2 and 3 blocks give 0, 2, 5. The
    // leading 0 is there even without rows.
    std::vector<int32_t> starts(1, 0);
    std::vector<StoredBlock> blocks;
    keys.reserve(rows.size());
    starts.reserve(rows.size() + 1);
    for (const auto& row : rows) {
        keys.push_back(row.first);
        for (const auto& entry : row.second)
            blocks.push_back(StoredBlock{entry.first, 0, entry.second});
        starts.push_back(static_cast<int32_t>(blocks.size()));
    }

    const int32_t nMasks = static_cast<int32_t>(masks.size());
    // The 9 bytes are the two counts and the transposed flag. For N = 3, one row of two blocks and
    // four masks: 9 + 4 + 8 + 160 + 112 = 293.
    const uint64_t estimate = 9 + 4 * static_cast<uint64_t>(nRows) + 4 * (static_cast<uint64_t>(nRows) + 1) +
                              blocks.size() * sizeof(StoredBlock) +
                              static_cast<uint64_t>(nMasks) * (4 + 8 * N);
    // An image that fits the slot overwrites the old one. A slot never stored has position -1, the
    // same argument that appending passes.
    const bool append = forceAppend || (where.position >= 0 && estimate > static_cast<uint32_t>(where.size));
    WorkFile& file = *where.file;
    where.position = file.seekStored(append ? -1 : where.position);

    // restore reads these fields in this order and with these sizes; change both together.
    file.write(&nRows, sizeof(int32_t), 1);
    file.write(keys.data(), sizeof(int32_t), keys.size());
    file.write(starts.data(), sizeof(int32_t), starts.size());
    file.write(blocks.data(), sizeof(StoredBlock), blocks.size());
    file.write(&nMasks, sizeof(int32_t), 1);
    file.write(masks.data(), sizeof(int32_t), masks.size());
    file.write(distances.data(), sizeof(double), distances.size());
    file.write(&transposed, 1, 1);

    const uint64_t written = static_cast<uint64_t>(file.tell() - where.position);
    // Also catches distances that do not hold N values per mask.
    if (written != estimate)
        InternalError("Error storing the constraints matrix. Incorrect storage size estimate");
    if (written > static_cast<uint32_t>(where.size))
        where.size = static_cast<int32_t>(written);
}

void ConstraintsMatrix::restore(const ConstraintsStorage& where)
{
    // Clearing comes first, so a slot never stored yields an empty matrix.
    clear();
    if (where.position < 0)
        return;
    WorkFile& file = *where.file;
    file.seekStored(where.position);
    int32_t nRows = 0;
    file.read(&nRows, sizeof(int32_t), 1);
    std::vector<int32_t> keys(static_cast<size_t>(nRows));
    std::vector<int32_t> starts(static_cast<size_t>(nRows) + 1);
    file.read(keys.data(), sizeof(int32_t), keys.size());
    file.read(starts.data(), sizeof(int32_t), starts.size());
    // The last start is the total number of blocks, 0 when there are no rows.
    std::vector<StoredBlock> blocks(static_cast<size_t>(starts[nRows]));
    file.read(blocks.data(), sizeof(StoredBlock), blocks.size());
    int32_t nMasks = 0;
    file.read(&nMasks, sizeof(int32_t), 1);
    masks.resize(static_cast<size_t>(nMasks));
    distances.resize(static_cast<size_t>(N) * nMasks);
    file.read(masks.data(), sizeof(int32_t), masks.size());
    file.read(distances.data(), sizeof(double), distances.size());
    file.read(&transposed, 1, 1);

    for (int32_t i = 0; i < nRows; ++i) {
        // Keys and columns were stored in ascending order, so each insertion belongs at the end.
        ConstraintsRow& row = rows.emplace_hint(rows.end(), keys[i], ConstraintsRow())->second;
        for (int32_t k = starts[i]; k < starts[i + 1]; ++k)
            row.emplace_hint(row.end(), blocks[k].column, blocks[k].block);
    }
}

void ConstraintsMatrix::BuildTransposed(const ConstraintsMatrix& c)
{
    // Masks and distances stay indexed by the dof nodes of c, so ROW_STORED still speaks of the
    // rows of c, not of the transposed ones.
    masks = c.masks;
    distances = c.distances;
    // The block at row 7, column 2 goes, transposed, to row 2, column 7. Rows already present are
    // not removed, so the matrix should start empty.
    for (const auto& row : c.rows)
        for (const auto& entry : row.second)
            rows[entry.first][row.first] = TransposedBlock(entry.second);
    transposed = 1;
}

void ConstraintsMatrix::getRow(ConstraintsRow& column, int32_t j, int32_t from, int32_t to) const
{
    column.clear();
    const int32_t length = static_cast<int32_t>(masks.size());
    // The range is half-open; a bound outside 0 to length falls back to the full range on its
    // side.
    if (from < 0 || from > length)
        from = 0;
    if (to < 0 || to > length)
        to = length;
    if (j < 0 || j >= length)
        return;
    const auto row = rows.find(j);
    if (row != rows.end())
        for (const auto& entry : row->second)
            if (entry.first >= from && entry.first < to)
                column.emplace_hint(column.end(), entry.first, entry.second);
    // An independent dof node stands for itself, u = v, which C does not store. The test masks out
    // ROW_STORED, and the identity is added only when no component is dependent.
    if (from <= j && j < to && (masks[j] & ALL_COMPONENTS) == 0)
        column[j] = IdentityBlock();
}

Block TransposedBlock(const Block& b)
{
    // Needs no zero fill, since the loops write every entry.
    Block t;
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < N; ++k)
            t.a[N * k + i] = b.a[N * i + k];
    return t;
}

Block IdentityBlock()
{
    Block b{};
    for (int i = 0; i < N; ++i)
        b.a[N * i + i] = 1.0;
    return b;
}

} // namespace LIBNS
