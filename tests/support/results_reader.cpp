/*
 * Parses a results file into ResultsFile and compares the fields of two such files.
 * ReadResultsFile moves one Cursor through the bytes in file order, and the layout given by the
 * caller decides which pieces are consumed. The format has no field tags to resynchronise on, so a
 * wrong layout shifts everything after it; the marker, column and end-of-file checks exist to
 * catch that. Read errors are reported through ok and error, while the comparison functions report
 * differing sizes as an infinite difference.
 */
#include "tests/support/results_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace {

// Owns the file's bytes and a read position that moves only after a successful read. Values are
// taken in the machine's own byte order.
class Cursor {
public:
    explicit Cursor(std::string bytes) : _bytes(std::move(bytes)) {}

    template <typename T>
    T get()
    {
        if (_pos + sizeof(T) > _bytes.size())
            throw std::runtime_error("short file at byte " + std::to_string(_pos));
        T v;
        // The position need not be aligned for T, as after the 6-byte signature, so the value is
        // copied out instead of read through a cast pointer.
        std::memcpy(&v, _bytes.data() + _pos, sizeof(T));
        _pos += sizeof(T);
        return v;
    }
    // Reads at most N values; elements beyond count keep what they held, so a 3-dof displacement
    // leaves its rotations at zero.
    template <size_t N>
    void floats(std::array<float, N>& out, size_t count)
    {
        for (size_t i = 0; i < count && i < N; ++i)
            out[i] = get<float>();
    }
    std::string text(size_t n)
    {
        if (_pos + n > _bytes.size())
            throw std::runtime_error("short file in the signature");
        std::string s = _bytes.substr(_pos, n);
        _pos += n;
        return s;
    }
    bool atEnd() const { return _pos == _bytes.size(); }
    size_t pos() const { return _pos; }

private:
    std::string _bytes;
    size_t _pos = 0;
};

// Reads the nodes, then the edges, into one list, so edge k is found at index nodes + k. With the
// default layout a 3-dof node takes 6 + 3 + 3 + 6 + 2 = 20 floats, or 80 bytes, and a 6-dof node
// 40 floats; an edge adds its 4-byte marker. The order of the reads below is the file's order and
// must not change.
void ReadEntities(Cursor& c, int32_t nodes, int32_t edges, bool six, const ResultsLayout& layout,
                  std::vector<EntityResult>& out)
{
    const size_t n = six ? 6 : 3;
    for (int32_t k = 0; k < nodes + edges; ++k) {
        EntityResult e;
        if (k >= nodes) {
            if (c.get<int32_t>() != 1)
                throw std::runtime_error("edge record without its marker");
            e.edge = true;
        }
        if (layout.thermal_points)
            c.floats(e.thermal_point, 4);
        if (layout.stresses) {
            c.floats(e.stress, 6);
            if (six)
                c.floats(e.stress2, 6);
        }
        c.floats(e.displacement, n);
        if (layout.contact_pressures)
            c.floats(e.contact_pressure, n);
        if (layout.stresses) {
            c.floats(e.strain, 6);
            if (six)
                c.floats(e.strain2, 6);
            c.floats(e.factors, six ? 4 : 2);
        }
        out.push_back(e);
    }
}

void ReadReactions(Cursor& c, std::vector<ReactionRecord>& out)
{
    const int32_t count = c.get<int32_t>();
    for (int32_t i = 0; i < count; ++i) {
        ReactionRecord r;
        r.id = c.get<int32_t>();
        c.floats(r.force, 3);
        c.floats(r.moment, 3);
        out.push_back(r);
    }
}

} // namespace

// Never lets a std::exception out: its text goes to error, ok stays false and whatever was read
// before the failure remains in the result. Callers must check ok before using the fields.
ResultsFile ReadResultsFile(const std::string& path, const ResultsLayout& layout)
{
    ResultsFile f;
    try {
        Cursor c(ReadWholeFile(path));
        f.signature = c.text(6);
        f.version = c.get<int32_t>();
        f.kind = c.get<int32_t>();
        f.contact_flag = c.get<uint8_t>();
        f.components = c.get<int32_t>();
        f.num3Dnodes = c.get<int32_t>();
        f.num3Dedges = c.get<int32_t>();
        f.num6Dnodes = c.get<int32_t>();
        f.num6Dedges = c.get<int32_t>();
        // With a negative step_count the word is not read at all, since the left test fails first;
        // otherwise it is consumed and must match.
        if (layout.step_count >= 0 && c.get<int32_t>() != layout.step_count)
            throw std::runtime_error("unexpected step count");
        // With a step count of zero the observables table follows the header directly, with no
        // entities or reactions between.
        if (layout.step_count != 0) {
            ReadEntities(c, f.num3Dnodes, f.num3Dedges, false, layout, f.entities3);
            ReadEntities(c, f.num6Dnodes, f.num6Dedges, true, layout, f.entities6);
            if (layout.reactions) {
                ReadReactions(c, f.groups);
                ReadReactions(c, f.constraints);
            }
        }
        const int32_t rows = c.get<int32_t>();
        // The column count is present only when there are rows: an empty table is a single zero
        // word, while two rows take 8 + 2 * 14 * 8 = 232 bytes.
        if (rows > 0 && c.get<int32_t>() != 14)
            throw std::runtime_error("observables table without 14 columns");
        for (int32_t r = 0; r < rows; ++r) {
            std::array<double, 14> row;
            for (double& v : row)
                v = c.get<double>();
            f.observables.push_back(row);
        }
        if (!c.atEnd())
            throw std::runtime_error("bytes left after the trailer at " + std::to_string(c.pos()));
        // Set last, so that it holds only if every check above has passed.
        f.ok = true;
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

// Returns fewer than count vectors when the file holds fewer 3-dof entities; CompareDisplacements
// then sees the sizes differ.
std::vector<Vec3d> EntityDisplacements(const ResultsFile& f, size_t count)
{
    std::vector<Vec3d> u;
    for (size_t i = 0; i < count && i < f.entities3.size(); ++i) {
        const std::array<float, 6>& d = f.entities3[i].displacement;
        u.push_back(Vec3d{d[0], d[1], d[2]});
    }
    return u;
}

// The first record with the id wins. The pointer refers into f.constraints, so f must outlive it
// and that list must not change meanwhile.
const ReactionRecord* ConstraintReaction(const ResultsFile& f, int32_t id)
{
    for (const ReactionRecord& r : f.constraints)
        if (r.id == id)
            return &r;
    return nullptr;
}

namespace {

// The member pointer selects the array, so displacements and stresses share one loop. Entities are
// matched by index, which requires both files to list the same mesh in the same order.
template <size_t N>
FieldDifference CompareEntityField(const ResultsFile& reference, const ResultsFile& other,
                                   std::array<float, N> EntityResult::*field, int components)
{
    FieldDifference d;
    const std::vector<EntityResult>&a = reference.entities3, &b = other.entities3;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int c = 0; c < components; ++c) {
            const double u = (a[i].*field)[c], v = (b[i].*field)[c];
            d.largest = std::max(d.largest, std::fabs(u));
            d.difference = std::max(d.difference, std::fabs(u - v));
        }
    // Without this, a file that is cut short or empty would agree with the reference over the
    // common part and pass a tolerance test.
    if (a.size() != b.size())
        d.difference = std::numeric_limits<double>::infinity();
    return d;
}

} // namespace

FieldDifference CompareEntityDisplacements(const ResultsFile& reference, const ResultsFile& other)
{
    return CompareEntityField(reference, other, &EntityResult::displacement, 3);
}

FieldDifference CompareEntityStresses(const ResultsFile& reference, const ResultsFile& other)
{
    return CompareEntityField(reference, other, &EntityResult::stress, 6);
}

// The scale comes from a alone, so the reference belongs first: z of -2.0 in a against -1.9 in b
// gives largest_z 2.0 and a difference of 0.1.
DisplacementDifference CompareDisplacements(const std::vector<Vec3d>& a, const std::vector<Vec3d>& b)
{
    DisplacementDifference d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        d.largest_z = std::max(d.largest_z, std::fabs(a[i].z));
        d.difference = std::max({d.difference, std::fabs(a[i].x - b[i].x), std::fabs(a[i].y - b[i].y),
                                 std::fabs(a[i].z - b[i].z)});
    }
    if (a.size() != b.size())
        d.difference = std::numeric_limits<double>::infinity();
    return d;
}
