/*
 * Reads the header and single records of a results file field by field in file order, so the calls
 * have to follow the file's layout. ReadResultsHeader fills the struct; its two methods then
 * compare the entity counts with the loaded model and work out the length of a static body.
 */
#include "control/results_readback.h"

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/model/model.h"

bool results_header_t::fitsModel() const
{
    // Tested apart from the sums, which a negative count could still satisfy: -1 and 11 also add
    // up to 10 vertices.
    if (num3Dnodes < 0 || num3Dedges < 0 || num6Dnodes < 0 || num6Dedges < 0)
        return false;
    return static_cast<int64_t>(num3Dnodes) + num6Dnodes == n_vertex_nodes &&
           static_cast<int64_t>(num3Dedges) + num6Dedges == n_edges;
}

int64_t results_header_t::staticBodyBytes() const
{
    const int64_t n3 = static_cast<int64_t>(num3Dnodes) + num3Dedges;
    const int64_t n6 = static_cast<int64_t>(num6Dnodes) + num6Dedges;
    // The last term is the 4-byte marker of each edge. With 2 vertices and 1 edge of 3 dofs and no
    // 6-dof entity this gives 3 * 80 + 4 = 244 bytes.
    return n3 * STATIC_RECORD3_BYTES + n6 * STATIC_RECORD6_BYTES + 4 * (static_cast<int64_t>(num3Dedges) + num6Dedges);
}

results_header_t ReadResultsHeader(FILE* f)
{
    results_header_t h;
    ReadBytes(f, h.signature, sizeof h.signature);
    h.version = ReadInt(f);
    h.kind = ReadInt(f);
    h.contact_flag = ReadBool(f);
    h.components = ReadInt(f);
    int32_t counts[4];
    ReadInts(f, counts, 4);
    h.num3Dnodes = counts[0];
    h.num3Dedges = counts[1];
    h.num6Dnodes = counts[2];
    h.num6Dedges = counts[3];
    return h;
}

SymMat3f ReadStressRecord(FILE* f)
{
    float v[6];
    ReadBytes(f, v, sizeof v);
    SymMat3f s;
    s.xx = v[0];
    s.xy = v[1];
    s.xz = v[2];
    s.yy = v[3];
    s.yz = v[4];
    s.zz = v[5];
    return s;
}

void SkipRecordBytes(FILE* f, int64_t bytes)
{
    char buffer[96];
    // The read goes into the fixed buffer in one piece, so a longer tail is refused instead of
    // overrunning it.
    if (bytes > static_cast<int64_t>(sizeof buffer))
        InternalError("A record tail of %lld bytes", static_cast<long long>(bytes));
    ReadBytes(f, buffer, bytes);
}
