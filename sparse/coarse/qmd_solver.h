#pragma once

// A direct solver for a scalar symmetric positive definite sparse matrix given as a map of
// rows: quotient minimum degree ordering and symbolic factor at analysis, the Cholesky
// factor L L^T on first use, one substitution pair per right-hand side.

#include <cstdint>
#include <map>
#include <vector>

template <typename Value, typename Rhs>
class SparseSolver {
public:
    // Row -> (column -> value); each off-diagonal pair once, in either row, and every row
    // with its diagonal. The equations are 0 .. the last row.
    using SparseRows = std::map<int32_t, std::map<int32_t, Value>>;

    virtual ~SparseSolver() = default;
    virtual void analyse(const SparseRows& matrix) = 0;
    // 0 when factored, else the number of columns not factored.
    virtual int32_t factor() = 0;
    // x (in the matrix's row numbering) becomes the solution; a failed factor is returned
    // and x left untouched.
    virtual int32_t solve(Rhs* x) = 0;
};

template <typename Value, typename Rhs>
class QMDSolver : public SparseSolver<Value, Rhs> {
public:
    using typename SparseSolver<Value, Rhs>::SparseRows;
    enum { NOT_FACTORED = 0, FAILED = 1, FACTORED = 2 };

    void analyse(const SparseRows& matrix) override;
    int32_t factor() override;
    int32_t solve(Rhs* x) override;
    // Stops at the first pivot that is not positive (and says which): the result is the
    // number of columns left, as factor returns it.
    int32_t factorize();
    // Overwrites the factor entry of the ordered pair (i, j); a pair outside the symbolic
    // factor is fatal 1.
    void putInMat(int32_t i, int32_t j, Value value);

    int32_t n = 0;
    int32_t state = NOT_FACTORED;
    std::vector<int32_t> invp; // old row -> position in the ordering
    std::vector<int32_t> perm; // position -> old row
    // The factor in the ordered numbering: off-diagonal entries of L by column, and the
    // diagonal (of the matrix before the factorisation, of L after).
    std::vector<int32_t> xlnz, xnzsub, nzsub;
    std::vector<Value> lnz, diag;

private:
    void clear();
};

// A new solver, or null when there is no memory for it.
QMDSolver<double, double>* CreateQMDSolver();
