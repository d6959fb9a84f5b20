#pragma once

// The observables that steer the p-cycles: which of them count, and over which elements
// and entities they are taken. The model file's adaptivity record sets them.

#include <cstdint>
#include <vector>

class ResultWriter;

struct index_range_t {
    int32_t first; // 0-based, inclusive
    int32_t last;
};

class ObservableTable {
public:
    uint32_t mask = 7;  // bit j: observable j counts; observables 0, 1, 2 without a record
    double setting = 1.0; // read with the record, kept
    std::vector<index_range_t> observed_elements;
    std::vector<index_range_t> excluded_elements; // never refined after the first level
    std::vector<index_range_t> observed_entities; // empty without a record

    static constexpr int N_OBSERVABLES = 14;
    static constexpr int N_ROWS = 4;
    double rows[N_ROWS][N_OBSERVABLES] = {}; // row k: the observables of p_cycle k

    // The results-file trailer: rows 0 .. n (none for n = -1).
    void write(int32_t n, ResultWriter& writer) const;
};

extern ObservableTable observable_table;
