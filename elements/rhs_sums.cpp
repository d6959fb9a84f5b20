#include "elements/rhs_sums.h"

#include <functional>
#include <vector>

#include "control/globals.h"
#include "sparse/globals.h"

namespace {

// The float values of the right-hand side, rows one after another, and a double sum for each.
struct rhs_sum_t {
    float* first = nullptr;
    int64_t length = 0; // floats
    std::vector<double> sums;
};

rhs_sum_t open_sum;

} // namespace

void BeginRhsSums()
{
    rhs_sum_t& s = open_sum;
    s.first = six_dof_model && k11.rhs6 && k11.n > 0 ? &k11.rhs6[0].tx : nullptr;
    s.length = s.first ? static_cast<int64_t>(k11.n) * 6 : 0;
    s.sums.assign(static_cast<size_t>(s.length), 0.0);
}

bool AddToRhsSum(float* row, const double* values, int32_t n)
{
    // Rows of other arrays are ordered against these by std::less, which orders any pointers.
    const std::less<const float*> before;
    rhs_sum_t& s = open_sum;
    if (!s.first || before(row, s.first) || before(s.first + s.length, row + n))
        return false;
    double* sum = &s.sums[static_cast<size_t>(row - s.first)];
    for (int32_t c = 0; c < n; ++c)
        sum[c] += values[c];
    return true;
}

void FoldRhsSums()
{
    rhs_sum_t& s = open_sum;
    for (int64_t i = 0; i < s.length; ++i)
        s.first[i] = static_cast<float>(static_cast<double>(s.first[i]) + s.sums[static_cast<size_t>(i)]);
    s.first = nullptr;
    s.length = 0;
    std::vector<double>().swap(s.sums);
}
