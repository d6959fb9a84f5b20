#include "control/model/attr_entry.h"

#include <algorithm>
#include <cmath>

#include <omp.h>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"

void AttrEntry::read(FILE* f)
{
    table.clear();
    mode = static_cast<uint8_t>(ReadBool(f));
    if (mode == ATTR_CONSTANT) {
        table.emplace_back(0.0, ReadDouble(f));
        return;
    }
    const int32_t n = ReadInt(f);
    if (n < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative table size in an attribute entry");
    // Pair by pair: a damaged count runs into the end of the file before it can ask for
    // more memory than the file holds.
    for (int32_t i = 0; i < n; ++i) {
        double xy[2];
        ReadDoubles(f, xy, 2);
        table.emplace_back(xy[0], xy[1]);
    }
}

double AttrEntry::evaluate(const double* point, double step, double temperature) const
{
    switch (mode) {
    case ATTR_OVER_POINT:
        // No point is the zero point argument of the evaluations that have none (the
        // strains and safety factors of the results file).
        return lookup(point ? point[0] : 0.0, true);
    case ATTR_OVER_STEP:
        return lookup(step, false);
    case ATTR_OVER_TEMPERATURE:
        return lookup(temperature, true);
    default:
        return lookup(std::numeric_limits<double>::quiet_NaN(), false);
    }
}

double AttrEntry::lookup(double x, bool extrapolate) const
{
    const bool cached = !omp_in_parallel();
    if (cached && x == _last_x && static_cast<uint8_t>(extrapolate) == _last_extrapolate)
        return _last_value;

    double value;
    const size_t n = table.size();
    if (n == 0) {
        value = 0.0;
    } else if (n == 1 || std::isnan(x)) {
        value = table[0].second;
    } else {
        // The search starts at the last pair: any x at or above its x uses the last two.
        size_t lower = n - 2;
        if (x < table[n - 1].first) {
            size_t i = n - 1;
            while (i > 0 && x < table[i].first)
                --i;
            lower = i;
        }
        const std::pair<double, double>& a = table[lower];
        const std::pair<double, double>& b = table[lower + 1];
        if (a.first == b.first) {
            value = 0.5 * (a.second + b.second);
        } else {
            const double t = (x - a.first) / (b.first - a.first);
            if (!extrapolate && t < 0.0)
                value = a.second;
            else if (!extrapolate && t > 1.0)
                value = b.second;
            else
                value = (1.0 - t) * a.second + t * b.second;
        }
    }
    if (cached) {
        _last_x = x;
        _last_value = value;
        _last_extrapolate = static_cast<uint8_t>(extrapolate);
    }
    return value;
}

double AttrEntryBT::smallestY() const
{
    if (_min_y != DBL_MAX)
        return _min_y;
    double smallest = DBL_MAX;
    for (const std::pair<double, double>& xy : table)
        smallest = std::min(smallest, xy.second);
    if (!omp_in_parallel())
        _min_y = smallest;
    return smallest;
}

double AttrEntryBT::evaluate(const double* point, double step, double temperature) const
{
    const double value = AttrEntry::evaluate(point, step, temperature);
    // An empty table has no bound: it stays 0 as in the plain entry.
    if ((mode != ATTR_OVER_POINT && mode != ATTR_OVER_TEMPERATURE) || table.empty())
        return value;
    return std::max(value, smallestY());
}
