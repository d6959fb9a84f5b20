#include "elements/rhs_sums.h"

#include <functional>
#include <vector>

#include "control/globals.h"
#include "sparse/globals.h"

namespace {

// One right-hand side: its float values, rows one after another, and a double sum for each.
struct rhs_sum_t {
    float* first = nullptr;
    int64_t length = 0; // floats
    std::vector<double> sums;
};

constexpr int32_t TARGETS = 3;
rhs_sum_t open_sums[TARGETS];

void Open(rhs_sum_t& s, float* first, int64_t rows, int32_t stride)
{
    s.first = rows > 0 ? first : nullptr;
    s.length = s.first ? rows * stride : 0;
    s.sums.assign(static_cast<size_t>(s.length), 0.0);
}

} // namespace

void BeginRhsSums()
{
    if (six_dof_model)
        Open(open_sums[0], k11.rhs6 ? &k11.rhs6[0].tx : nullptr, k11.n, 6);
    else
        Open(open_sums[0], k11.rhs ? &k11.rhs[0].x : nullptr, k11.n, 3);
    Open(open_sums[1], k22.rhs ? &k22.rhs[0].x : nullptr, k22.diag_count, 3);
    Open(open_sums[2], k22_faces.rhs ? &k22_faces.rhs[0].x : nullptr, k22_faces.diag_count, 3);
}

bool AddToRhsSum(float* row, const double* values, int32_t n)
{
    // Rows of other arrays are ordered against these by std::less, which orders any pointers.
    const std::less<const float*> before;
    for (rhs_sum_t& s : open_sums) {
        if (!s.first || before(row, s.first) || before(s.first + s.length, row + n))
            continue;
        double* sum = &s.sums[static_cast<size_t>(row - s.first)];
        for (int32_t c = 0; c < n; ++c)
            sum[c] += values[c];
        return true;
    }
    return false;
}

void FoldRhsSums()
{
    for (rhs_sum_t& s : open_sums) {
        for (int64_t i = 0; i < s.length; ++i)
            s.first[i] = static_cast<float>(static_cast<double>(s.first[i]) + s.sums[static_cast<size_t>(i)]);
        s.first = nullptr;
        s.length = 0;
        std::vector<double>().swap(s.sums);
    }
}
