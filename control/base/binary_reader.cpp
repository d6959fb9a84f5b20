/*
 * Reads binary records through one checked primitive: the typed array readers fix the record size
 * and cast the buffer back, and the single-value readers pass a local of one record. A failed read
 * ends the run, so callers get no status to test.
 */
#include "control/base/binary_reader.h"


#include <sys/stat.h>

#include "control/base/fatal_error.h"

namespace {

// With n zero or negative nothing is read and the buffer comes back as it was.
void* ReadRecords(FILE* f, void* out, size_t size, int64_t n)
{
    if (n > 0 && std::fread(out, size, static_cast<size_t>(n), f) != static_cast<size_t>(n))
        FatalErrorCode(FATAL_BAD_MODEL_DATA);
    return out;
}

} // namespace

int32_t* ReadInts(FILE* f, int32_t* out, int64_t n) { return static_cast<int32_t*>(ReadRecords(f, out, 4, n)); }

double* ReadDoubles(FILE* f, double* out, int64_t n) { return static_cast<double*>(ReadRecords(f, out, 8, n)); }

Vec3d* ReadVec3dArray(FILE* f, Vec3d* out, int64_t n)
{
    static_assert(sizeof(Vec3d) == 24, "Vec3d is read as three doubles");
    return static_cast<Vec3d*>(ReadRecords(f, out, sizeof(Vec3d), n));
}

void* ReadBytes(FILE* f, void* out, int64_t n) { return ReadRecords(f, out, 1, n); }

void* Read16ByteRecords(FILE* f, void* out, int64_t n) { return ReadRecords(f, out, 16, n); }

void* Read12ByteRecords(FILE* f, void* out, int64_t n) { return ReadRecords(f, out, 12, n); }

int32_t ReadInt(FILE* f)
{
    int32_t v;
    ReadInts(f, &v, 1);
    return v;
}

double ReadDouble(FILE* f)
{
    double v;
    ReadDoubles(f, &v, 1);
    return v;
}

int8_t ReadBool(FILE* f)
{
    int8_t v;
    ReadBytes(f, &v, 1);
    return v;
}

double ReadFloatAsDouble(FILE* f)
{
    float v;
    ReadRecords(f, &v, 4, 1);
    return v;
}

void RequireRecords(FILE* f, int64_t count, int64_t record_bytes)
{
    if (count <= 0)
        return;
    struct stat st;
    const int64_t pos = ftello(f);
    if (pos < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Dividing the remaining bytes avoids the overflow that count * record_bytes could give. With
    // 100 bytes left and 24-byte records, 100 / 24 = 4, so a count of 5 ends the run.
    const int64_t left = static_cast<int64_t>(st.st_size) - pos;
    if (left < 0 || count > left / record_bytes)
        FatalErrorCode(FATAL_BAD_MODEL_DATA);
}
