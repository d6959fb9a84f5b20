#pragma once

// The block Cholesky factorisation of column_cholesky's storage done by supernodes: runs of
// columns that share their structure below the diagonal are gathered into one dense panel,
// factorised by the dense kernels, and their updates to later columns computed as dense
// products and subtracted from the stored blocks. Same storage, same factor up to rounding
// and the same result as column_cholesky::FactorColumns.

#include <cstdint>
#include <vector>

#include "sparse/coarse/column_cholesky.h"

namespace supernodal_cholesky {

// The first column of every supernode, then n. A supernode holds at most max_width columns
// (the dense panels stay small) and columns k, k + 1 share one when column k's rows are
// k + 1 followed by the rows of column k + 1.
std::vector<int32_t> FindSupernodes(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                                    int32_t max_width);

// Factorises columns 0 .. n - 1 and stops at the first block column whose pivot block is not
// positive definite; returns n minus that column (0 on success). The factor is then partly
// overwritten and must not be used. Runs the dense kernels on up to `threads` threads.
template <int B>
int32_t FactorSupernodes(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                         typename column_cholesky::Block<B>::Diag* diag, typename column_cholesky::Block<B>::Off* off,
                         int32_t threads);

} // namespace supernodal_cholesky
