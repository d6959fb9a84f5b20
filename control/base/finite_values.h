#pragma once

// Values read from files or computed from them: a NaN or an infinity anywhere turns into
// NaN results downstream, so readers and the results writer test them where they arrive.

#include <cfloat>
#include <cmath>
#include <cstddef>

template <typename T>
bool AllFinite(const T* values, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Finite and within the float range: a value the results file, which holds floats, can hold.
template <typename T>
bool AllFitFloat(const T* values, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!(std::fabs(values[i]) <= FLT_MAX))
            return false;
    return true;
}
