#pragma once

#include <cstdint>
#include <vector>

#include "platform/sub_team.h"
#include "platform/supernodal_tree.h"

// The two triangular solves of a supernodal Cholesky factor L L^T = P A P^T, shared by a
// team along the factor's elimination tree. The kit's own solve streams the factor on one
// thread (its dense kernels are too small to share); here disjoint subtrees go to the
// threads, and the supernodes above them (the top separators) follow: large ones shared by
// rows among the team a block of columns at a time, small ones on one thread.
//
// Each thread's updates to the top rows are summed in a buffer of its own and added in
// thread order, so a given team size always gives the same bits, whatever the scheduling.

class SupernodalSolve {
public:
    // The schedule for `threads` shares (at least 1). The factor's arrays must stay alive and
    // unchanged while solve is called.
    SupernodalSolve(const supernodal_factor_t& factor, int32_t threads);

    // x = A^-1 b (x and b may not overlap), on a team of `threads` threads; a smaller team
    // takes several shares per thread and gives the same bits.
    void solve(const double* b, double* x);
    // The same on a part of a parallel region's threads, every one of which calls it: the
    // same bits as the solve on a team of its own.
    void solve(const double* b, double* x, const team_share_t& me);

    int32_t threads() const { return _threads; }
    // Entries of the factor above the subtrees.
    int64_t topEntries() const { return _top_entries; }
    // The schedule's estimate of the entries one thread streams on the longest way through
    // a solve (0 for one share): its largest share and its part of the top.
    int64_t longestPath() const { return _longest_path; }
    // Top supernodes shared by rows among the team.
    int32_t sharedSupernodes() const;

private:
    // A run of top supernodes _top[begin .. end) on one thread, or one column block
    // first .. last - 1 of the supernode _top[begin] by rows.
    struct top_step_t {
        int32_t begin, end;
        bool shared;
        int32_t first, last;
    };

    template <class Crew>
    void run(const double* b, double* x, const Crew& crew);
    void forward(int32_t s, double* y, double* w, double* top) const;
    void backward(int32_t s, double* y, double* w) const;
    struct panel_t;
    panel_t panel(int32_t s, int32_t j0 = 0, int32_t j1 = -1) const;
    void diagonalForward(const panel_t& q, double* y) const;
    void belowForward(const panel_t& q, int32_t v, double* y, double* w) const;
    void belowBackward(const panel_t& q, int32_t v, const double* y, double* w, double* sum) const;
    void diagonalBackward(const panel_t& q, double* y) const;
    void gather(int32_t s, const double* b, double* y) const;
    void scatter(int32_t s, const double* y, double* x) const;

    supernodal_factor_t _f;
    int32_t _threads;
    std::vector<std::vector<int32_t>> _shares;  // each share's whole subtrees, in the factor's order
    std::vector<int32_t> _top;           // the supernodes above the subtrees, in order
    std::vector<top_step_t> _top_steps;
    std::vector<int32_t> _top_slot;      // per row: its place in a top buffer, or -1
    std::vector<double> _y;              // the permuted right-hand side, then the solution
    std::vector<double> _work;           // a panel's rows for each share
    std::vector<double> _top_sums;       // each share's updates of the top rows
    std::vector<double> _sums;           // each share's sums of a shared supernode's columns
    int64_t _max_rows = 0;
    int64_t _max_cols = 0;
    int64_t _top_rows = 0;
    int64_t _top_entries = 0;
    int64_t _longest_path = 0;
};
