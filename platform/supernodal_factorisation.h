#pragma once

#include <cstdint>
#include <vector>

#include "platform/supernodal_tree.h"

// The numeric Cholesky factorisation L L^T = P A P^T into the kit's supernodal layout, shared
// by a team along the elimination tree. The kit's own runs its supernodes one after another
// on one thread (only its dense kernels take a team, and on a coarse model's small
// supernodes they cost more than they share); here disjoint subtrees go to the threads, and
// the supernodes above them (the top separators) follow, each shared by blocks of its
// columns among the team.
//
// Left-looking: a supernode gathers its columns of A, then subtracts the update of every
// supernode below it whose rows reach its columns, in the factor's order, a block of its
// columns at a time, and factors its diagonal block. The blocks and that order do not
// depend on the team, so a given thread count always gives the same bits.

class SupernodalFactorisation {
public:
    // The schedule for `threads` shares (at least 1) over the structure of `factor` (its
    // values are not read) and the pattern of A's lower triangle by columns (0-based, in A's
    // numbering): column c holds rows rows[col_starts[c] .. col_starts[c + 1]).
    SupernodalFactorisation(const supernodal_factor_t& factor, const int64_t* col_starts, const int64_t* rows,
                            int32_t threads);

    // L's values into `values` (the layout's px[supernodes] entries) from A's values `a` (in
    // the pattern's order): -1, or the first column, in the factor's order, whose pivot is not
    // positive (the factor is then not complete). Runs on a team of `threads`.
    int64_t factor(const double* a, double* values);

    // Supernodes above the subtrees.
    int32_t topSupernodes() const { return static_cast<int32_t>(_top.size()); }

private:
    // Supernode d's rows first .. first + count - 1 (counted from pi[d]) lie in the columns of
    // the supernode they update.
    struct update_t {
        int32_t d;
        int32_t first, count;
    };
    // A thread's scratch: each row's place in the supernode at work, and an update's block.
    struct scratch_t {
        std::vector<int32_t> place;
        std::vector<double> block;
    };

    void placeRows(int32_t s, scratch_t& w) const;
    void columns(int32_t s, int32_t block, const double* a, double* values, scratch_t& w) const;
    int64_t finish(int32_t s, double* values) const;
    int32_t blocks(int32_t s) const;

    supernodal_factor_t _f;
    int32_t _threads;
    std::vector<std::vector<int32_t>> _shares; // each share's whole subtrees, in the factor's order
    std::vector<int32_t> _top;                 // the supernodes above the subtrees, in order
    std::vector<int64_t> _update_starts;       // per supernode, its updates in _updates
    std::vector<update_t> _updates;
    // A's entries by the factor's columns: where each goes among the values, and where it is
    // in a (whose entries an int32 counts).
    std::vector<int64_t> _entry_starts;
    std::vector<int64_t> _entry_targets;
    std::vector<int32_t> _entry_sources;
    std::vector<scratch_t> _scratch;
    std::vector<int64_t> _failed; // per share, its first failed column or -1
};
