#include "dynamic/prestress_input.h"

#include <cstdio>
#include <vector>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model.h"
#include "control/results_readback.h"
#include "dynamic/marrun_options.h"
#include "elements/shape_functions.h"

namespace {

constexpr int32_t STATIC_STRESS_KIND = 0;

void ReadEdgeMarker(FILE* f)
{
    if (ReadInt(f) != RESULT_EDGE_MARKER)
        FatalErrorCode(39);
}

// The quadratic edge-mode coefficient of each component.
SymMat3f EdgeCoefficient(const SymMat3f& mid, const SymMat3f& a, const SymMat3f& b)
{
    const float* m = &mid.xx;
    const float* pa = &a.xx;
    const float* pb = &b.xx;
    SymMat3f c;
    float* out = &c.xx;
    for (int k = 0; k < 6; ++k)
        out[k] = static_cast<float>((m[k] - 0.5 * (static_cast<double>(pa[k]) + pb[k])) / edge_mode_mid);
    return c;
}

void ReadStressState3(FILE* f, int32_t nodes, int32_t total)
{
    std::vector<SymMat3f>& s = stress_state3.items;
    s.assign(static_cast<size_t>(total), SymMat3f{});
    for (int32_t i = 0; i < total; ++i) {
        if (i >= nodes)
            ReadEdgeMarker(f);
        s[i] = ReadStressRecord(f);
        SkipRecordBytes(f, STATIC_RECORD3_BYTES - 24);
        if (i < nodes)
            continue;
        // The ends are vertex records of the file, already read: vertices come first.
        const int32_t* ends = edge_nodes[i - nodes];
        if (ends[0] < 0 || ends[0] >= nodes || ends[1] < 0 || ends[1] >= nodes)
            FatalErrorCode(39);
        s[i] = EdgeCoefficient(s[i], s[ends[0]], s[ends[1]]);
    }
}

void ReadMotionState6(FILE* f, int32_t nodes, int32_t total)
{
    std::vector<Vec6f>& m = motion_state6.items;
    m.assign(static_cast<size_t>(total), Vec6f{});
    for (int32_t i = 0; i < total; ++i) {
        if (i >= nodes)
            ReadEdgeMarker(f);
        SkipRecordBytes(f, 48);
        ReadBytes(f, &m[i], 24);
        SkipRecordBytes(f, STATIC_RECORD6_BYTES - 72);
    }
}

} // namespace

void ReadPrestress()
{
    if (!prestress)
        return;
    FILE* f = std::fopen(prestress_path.c_str(), "rb");
    if (!f)
        FatalError(38, "Can not open the prestress file");
    const results_header_t h = ReadResultsHeader(f);
    if (h.kind != STATIC_STRESS_KIND || !h.fitsModel())
        FatalErrorCode(39);
    const int32_t total3 = h.num3Dnodes + h.num3Dedges;
    const int32_t total6 = h.num6Dnodes + h.num6Dedges;
    // The records must be in the file before anything is sized by the counts.
    RequireRecords(f, h.staticBodyBytes(), 1);
    prestress_n6_nodes = h.num6Dnodes;
    ReadStressState3(f, h.num3Dnodes, total3);
    ReadMotionState6(f, h.num6Dnodes, total6);
    std::fclose(f);
    if (total3 > 0)
        stress_state3.park();
    if (total6 > 0)
        motion_state6.park();
}
