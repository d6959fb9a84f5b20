#pragma once

// Results files of a linear static run as Korvath lays them out, written by the tests with
// a distinct value in every field (or the values the test gives), for the readers of the
// dynamic solver.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

// The value of field k (0-based, after the marker) of entity record j of the class.
inline float StaticFieldValue(bool six_dof, int32_t j, int32_t k)
{
    return (six_dof ? 100000.0f : 0.0f) + 100.0f * static_cast<float>(j) + static_cast<float>(k) + 0.25f;
}

struct StaticResultsBytes {
    int32_t kind = 0;
    int32_t counts[4] = {0, 0, 0, 0}; // 3-dof nodes, 3-dof edges, 6-dof nodes, 6-dof edges
    // Field k of entity record j of a class (file order: a 3-dof record's stress is fields
    // 0 .. 5, a 6-dof record's first stress set 0 .. 5, its motion 12 .. 17).
    std::function<float(bool six_dof, int32_t j, int32_t k)> value = StaticFieldValue;

    std::string bytes() const
    {
        std::string b = "QZTres";
        putInt(b, 2);
        putInt(b, kind);
        b.push_back('\0');
        putInt(b, 1);
        for (int32_t c : counts)
            putInt(b, c);
        putClass(b, false, counts[0], counts[1], 20);
        putClass(b, true, counts[2], counts[3], 40);
        return b;
    }

private:
    static void putInt(std::string& b, int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
    void putClass(std::string& b, bool six_dof, int32_t nodes, int32_t edges, int32_t fields) const
    {
        for (int32_t j = 0; j < nodes + edges; ++j) {
            if (j >= nodes)
                putInt(b, 1);
            for (int32_t k = 0; k < fields; ++k) {
                const float v = value(six_dof, j, k);
                b.append(reinterpret_cast<const char*>(&v), 4);
            }
        }
    }
};
