#pragma once

// The observables that steer the p-cycles: which of them count, and over which elements
// and entities they are taken. The model file's adaptivity record sets them; every p
// cycle folds its results into one row and marks the elements to refine.

#include <array>
#include <cstdint>
#include <vector>

struct NodalResults;
class ResultWriter;

struct index_range_t {
    int32_t first; // 0-based, inclusive
    int32_t last;
};

// The fourteen observables of one entity: von Mises, largest and smallest principal stress
// of a 3-dof entity (0-2), the displacement length (3), 4-7 unused, then the same three of
// shell surface 1 (8-10) and surface 2 (11-13).
using observables_t = std::array<double, 14>;

// 2, 10 and 13 are folded as minima, the others as maxima.
bool ObservableIsMinimum(int32_t j);
// a beyond b in the direction observable j is folded.
bool ObservableExceeds(int32_t j, double a, double b);
observables_t EvaluateObservables(const NodalResults& results, int32_t entity);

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

    // Folds the observables of the observed entities into row k (no row beyond the last).
    void update(const NodalResults& results, int32_t k);
    // Prints the observables of rows k - 1 and k and returns the largest relative change
    // of the masked ones in percent (100 when there is none to compare).
    double convergence(int32_t k) const;
    // Marks the elements to refine after cycle k by their indicators and the observables
    // at their nodes; returns the number marked.
    int32_t selectRefinement(const NodalResults& results, const std::vector<float>& indicators, int32_t k) const;
    // The results-file trailer: rows 0 .. n (none for n = -1).
    void write(int32_t n, ResultWriter& writer) const;

private:
    // Per element 0, 1 when observed, 2 when excluded (excluded wins).
    std::vector<uint8_t> elementSelection() const;
    // Whether a node's observables pass the reference in a masked observable.
    bool exceeds(const observables_t& o, const observables_t& reference) const;
};

extern ObservableTable observable_table;
