#pragma once

// Reads back the results file of a Marrun run: a modal (kind 1) or frequency-response
// (kind 5) file, with its mode values, the translations of every entity per mode step (and the largest stress component of the frequency response's steps), the
// static steps and the projection rows. ok when the file ends right after its trailer.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "elements/vectors.h"
#include "tests/support/child_process.h"

// Reads little-endian values one after the other; a read past the end reads 0 and marks the
// file short.
class ResponseFileReader {
public:
    explicit ResponseFileReader(std::string bytes) : _bytes(std::move(bytes)) {}
    template <class T>
    T next()
    {
        T v{};
        if (_at + sizeof(T) > _bytes.size()) {
            _short = true;
            return v;
        }
        std::memcpy(&v, _bytes.data() + _at, sizeof(T));
        _at += sizeof(T);
        return v;
    }
    void skip(size_t n) { _at += n; }
    bool readToTheEnd() const { return !_short && _at == _bytes.size(); }

private:
    std::string _bytes;
    size_t _at = 0;
    bool _short = false;
};

struct ResponseResults {
    bool ok = false;
    int32_t kind = -1;
    std::vector<float> frequencies;
    std::vector<std::array<float, 3>> participation; // of a modal file
    struct step_t {
        std::vector<Vec3d> displacements;
        double largest_stress = 0.0;
    };
    std::vector<step_t> modes, statics;
    std::vector<std::vector<double>> projections;
};

inline ResponseResults ReadResponseResults(const std::string& path)
{
    ResponseFileReader r(ReadWholeFile(path));
    ResponseResults f;
    r.skip(10);
    f.kind = r.next<int32_t>();
    const bool response = f.kind == 5;
    r.skip(5);
    const int32_t nodes = r.next<int32_t>(), edges = r.next<int32_t>();
    const int32_t shell_nodes = r.next<int32_t>(), shell_edges = r.next<int32_t>();
    const int32_t modes = r.next<int32_t>(), statics = response ? r.next<int32_t>() : 0;
    if (modes < 0 || modes > 1000 || statics < 0 || statics > 100 || nodes < 0 || edges < 0 ||
        shell_nodes < 0 || shell_edges < 0)
        return f;
    for (int32_t m = 0; m < modes; ++m) {
        f.frequencies.push_back(r.next<float>());
        if (f.kind == 1)
            f.participation.push_back({r.next<float>(), r.next<float>(), r.next<float>()});
    }
    // A modal step holds the displacements alone, a response step the stresses before them
    // (two sets on a 6-dof entity, whose translations are followed by its rotations).
    auto step = [&] {
        ResponseResults::step_t s;
        auto entities = [&](int32_t vertices, int32_t count, int stresses, int rotations) {
            for (int32_t j = 0; j < count; ++j) {
                if (j >= vertices && r.next<int32_t>() != 1)
                    return false;
                for (int k = 0; response && k < stresses; ++k)
                    s.largest_stress = std::max(s.largest_stress, std::fabs(static_cast<double>(r.next<float>())));
                const float x = r.next<float>(), y = r.next<float>(), z = r.next<float>();
                s.displacements.push_back(Vec3d{x, y, z});
                for (int k = 0; k < rotations; ++k)
                    r.next<float>();
            }
            return true;
        };
        if (entities(nodes, nodes + edges, 6, 0))
            entities(shell_nodes, shell_nodes + shell_edges, 12, 3);
        return s;
    };
    for (int32_t m = 0; m < modes; ++m)
        f.modes.push_back(step());
    for (int32_t b = 0; b < statics; ++b)
        f.statics.push_back(step());
    if (response) {
        const int32_t rows = r.next<int32_t>();
        for (int32_t i = 0; i < rows && i < 100; ++i) {
            f.projections.emplace_back();
            for (int32_t m = 0; m < modes; ++m)
                f.projections.back().push_back(r.next<double>());
        }
    }
    const bool trailer = r.next<int32_t>() == 1 && r.next<int32_t>() == modes;
    for (int32_t m = 0; m < modes; ++m)
        r.next<double>();
    f.ok = trailer && r.readToTheEnd();
    return f;
}
