#pragma once

// Attribute values of materials and loads: a constant, or a table of (x, y) pairs
// interpolated over the argument that the entry's mode names. The last lookup is cached,
// since element loops ask the same entry at the same argument many times in a row.

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

enum AttrMode : uint8_t {
    ATTR_CONSTANT = 0,         // any mode value not listed behaves as this one
    ATTR_OVER_POINT = 1,       // table over the per-point argument, extrapolated
    ATTR_OVER_STEP = 2,        // table over the step argument, clamped to the table's ends
    ATTR_OVER_TEMPERATURE = 3  // table over the temperature, extrapolated
};

class AttrEntry {
public:
    AttrEntry() = default;
    AttrEntry(const AttrEntry&) = default;
    AttrEntry& operator=(const AttrEntry&) = default;

    // point: the per-point argument (its first value is used; null is the zero argument);
    // step: the step argument; temperature: the point's temperature.
    virtual double evaluate(const double* point, double step, double temperature) const;

    // One entry of the model file: byte mode; a constant is one double, any other mode an
    // int32 count and that many (x, y) pairs of doubles.
    void read(FILE* f);

    uint8_t mode = ATTR_CONSTANT;
    std::vector<std::pair<double, double>> table; // (x, y) pairs, x ascending; a constant is (0, v)

protected:
    double lookup(double x, bool extrapolate) const;

    // The cache is only used on the main thread: the element loops evaluate the shared
    // materials from several threads at once.
    mutable double _last_x = std::numeric_limits<double>::quiet_NaN();
    mutable double _last_value = std::numeric_limits<double>::quiet_NaN();
    mutable uint8_t _last_extrapolate = 0;
};

// An entry whose tables also bound their result from below by their smallest value, for
// extrapolated modes.
class AttrEntryBT : public AttrEntry {
public:
    AttrEntryBT() = default;
    AttrEntryBT(const AttrEntryBT&) = default;
    AttrEntryBT& operator=(const AttrEntryBT&) = default;

    double evaluate(const double* point, double step, double temperature) const override;

private:
    double smallestY() const;

    mutable double _min_y = DBL_MAX; // DBL_MAX = not yet computed
};
