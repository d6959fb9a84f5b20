/*
 * Factors a matrix as A = U W V^T and solves square systems with the small singular values left
 * out. The matrix is first reduced to bidiagonal form by Householder reflections, whose vectors
 * stay in A; V and then U are built from them, and QR sweeps drive the superdiagonal to zero while
 * applying their rotations to U and V. V must be built before U, because building U clears the
 * part of A that holds the right-hand vectors. On return A holds U, and the singular values are
 * non-negative but not sorted.
 */
#include "elements/svd.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "elements/dense_solve.h"
#include "elements/nodal_arrays.h"

namespace {

// 2^-23 relative to the size of the bidiagonal form decides what counts as zero.
constexpr double SVD_EPS = 1.1920928955078125e-07;
// The limit holds for each singular value separately: 30 sweeps may run, and if the value still
// has not split off at the next check, the error is raised.
constexpr int MAX_SWEEPS = 30;

// Householder reduction to bidiagonal form: the diagonal goes to w, the superdiagonal to
// rv1; returns the norm of the bidiagonal form.
double Bidiagonalize(double** a, double* w, double* rv1, int m, int n)
{
    double g = 0.0, scale = 0.0, anorm = 0.0;
    for (int i = 0; i < n; ++i) {
        const int l = i + 1;
        // Takes scale and g from the row step of the previous pass, so it must come before they
        // are reset. On the first pass both are zero, which gives the rv1[0] = 0 that the search
        // in Diagonalize relies on.
        rv1[i] = scale * g;
        g = scale = 0.0;
        if (i < m) {
            for (int k = i; k < m; ++k)
                scale += std::fabs(a[k][i]);
            // Dividing by the sum of magnitudes keeps the squares from overflowing or
            // underflowing. A zero column is skipped and leaves w[i] = 0.
            if (scale != 0.0) {
                double s = 0.0;
                for (int k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                const double f = a[i][i];
                // g gets the sign opposite to f, so f - g adds magnitudes and loses no digits. For
                // the column (3, 4), scale is 7, f = 3/7 and g = -5/7, and w[i] becomes -5;
                // Diagonalize turns negative values positive at the end.
                g = -CopySign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][i] = f - g;
                for (int j = l; j < n; ++j) {
                    double t = 0.0;
                    for (int k = i; k < m; ++k)
                        t += a[k][i] * a[k][j];
                    const double factor = t / h;
                    for (int k = i; k < m; ++k)
                        a[k][j] += factor * a[k][i];
                }
                // Undoing the scaling leaves the reflection vector in the column, where
                // AccumulateLeft picks it up.
                for (int k = i; k < m; ++k)
                    a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = scale = 0.0;
        // The last column has no superdiagonal entry, so it gets no row step.
        if (i < m && i != n - 1) {
            for (int k = l; k < n; ++k)
                scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                double s = 0.0;
                for (int k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const double f = a[i][l];
                g = -CopySign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][l] = f - g;
                // The part of rv1 from l on serves as scratch space here. Nothing is lost, since
                // each later pass sets its own rv1 entry first.
                for (int k = l; k < n; ++k)
                    rv1[k] = a[i][k] / h;
                for (int j = l; j < m; ++j) {
                    double t = 0.0;
                    for (int k = l; k < n; ++k)
                        t += a[j][k] * a[i][k];
                    for (int k = l; k < n; ++k)
                        a[j][k] += t * rv1[k];
                }
                for (int k = l; k < n; ++k)
                    a[i][k] *= scale;
            }
        }
        // Column i of the bidiagonal form holds just w[i] and rv1[i], so the largest of these sums
        // is its 1-norm.
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }
    return anorm;
}

// V from the right-hand transformations kept in the rows of A.
void AccumulateRight(double** a, double** v, const double* rv1, int n)
{
    double g = 0.0;
    int l = n;
    // V grows from its lower right corner. At each step g and l still belong to row i + 1, so g is
    // the superdiagonal entry that row i's reflection produced; zero means there was no reflection
    // to apply.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0) {
                // Two divisions keep a possible underflow out of the ratio.
                for (int j = l; j < n; ++j)
                    v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int j = l; j < n; ++j) {
                    double s = 0.0;
                    for (int k = l; k < n; ++k)
                        s += a[i][k] * v[k][j];
                    for (int k = l; k < n; ++k)
                        v[k][j] += s * v[k][i];
                }
            }
            for (int j = l; j < n; ++j)
                v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }
}

// U, in place of A, from the left-hand transformations kept in its columns.
void AccumulateLeft(double** a, const double* w, int m, int n)
{
    // Running backwards lets each reflection act only on the columns already formed to its right.
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
        const int l = i + 1;
        double g = w[i];
        // This overwrites the right-hand vectors, so AccumulateRight must have run before.
        for (int j = l; j < n; ++j)
            a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j < n; ++j) {
                double s = 0.0;
                for (int k = l; k < m; ++k)
                    s += a[k][i] * a[k][j];
                const double f = (s / a[i][i]) * g;
                for (int k = i; k < m; ++k)
                    a[k][j] += f * a[k][i];
            }
            for (int j = i; j < m; ++j)
                a[j][i] *= g;
        } else {
            // With a zero w[i] the column is cleared, and the addition below turns it into a unit
            // column.
            for (int j = i; j < m; ++j)
                a[j][i] = 0.0;
        }
        a[i][i] += 1.0;
    }
}

// Exact zeros count too, so that a zero matrix (tolerance 0) still splits.
bool Negligible(double x, double tol) { return std::fabs(x) < tol || x == 0.0; }

// Turns columns p and q of the first rows rows by one plane rotation. With c = 0 and s = 1, p
// receives the old q, and q receives the old p negated.
void RotateColumns(double** x, int rows, int p, int q, double c, double s)
{
    for (int j = 0; j < rows; ++j) {
        const double y = x[j][p], z = x[j][q];
        x[j][p] = y * c + z * s;
        x[j][q] = z * c - y * s;
    }
}

// Implicit-shift QR sweeps on the bidiagonal form, one singular value at a time from the
// last to the first.
void Diagonalize(double** a, double* w, double** v, double* rv1, int m, int n, double tol)
{
    for (int k = n - 1; k >= 0; --k) {
        for (int sweep = 0;; ++sweep) {
            // rv1[0] is always zero, so the search ends at the latest at l = 0.
            int l = k;
            // The search goes up from k to find where the block splits. A negligible rv1[l] splits
            // it directly; a negligible w[l - 1] needs rv1[l] removed first, so cancel stays true.
            // Testing rv1 first keeps l = 0 from reading w[-1].
            bool cancel = true;
            for (; l >= 0; --l) {
                if (Negligible(rv1[l], tol)) {
                    cancel = false;
                    break;
                }
                if (Negligible(w[l - 1], tol))
                    break;
            }
            if (cancel) {
                // w[l - 1] is negligible: chase rv1[l] out with rotations from the left.
                const int nm = l - 1;
                // These starting values move all of rv1[l] into f and set the entry to zero. With
                // f = 3 and w[i] = 4, w[i] becomes 5, c = 0.8 and s = -0.6, and the remainder
                // passes on to the next entry.
                double c = 0.0, s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (Negligible(f, tol))
                        break;
                    const double g = w[i];
                    double h = Hypot(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    RotateColumns(a, m, nm, i, c, s);
                }
            }
            // Read after the cancellation, which may have changed w[k].
            const double z = w[k];
            // A block of one entry has converged. Negating the column of V together with w[k]
            // leaves the product U W V^T unchanged.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 0; j < n; ++j)
                        v[j][k] = -v[j][k];
                }
                break;
            }
            if (sweep == MAX_SWEEPS)
                InternalError("No convergence in 30 Svd iterations");

            // Shift from the bottom 2x2 minor.
            double x = w[l];
            const int nm = k - 1;
            double y = w[nm];
            double g = rv1[nm];
            double h = rv1[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = Hypot(f, 1.0);
            // The search moved past l + 1, so w[l], the divisor x, was not negligible, and the
            // cancellation can only enlarge it.
            f = ((x - z) * (x + z) + h * ((y / (f + CopySign(g, f))) - h)) / x;

            double c = 1.0, s = 1.0;
            // Each step applies a rotation from the right, collected in V, and then one from the
            // left, collected in U, which removes the entry the first put below the diagonal. The
            // disturbance thus moves down the block until it leaves at k.
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                double t = Hypot(f, h);
                rv1[j] = t;
                c = f / t;
                s = h / t;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                RotateColumns(v, n, j, i, c, s);
                t = Hypot(f, h);
                w[j] = t;
                // When t is zero, f and h are both zero and any rotation will do, so the previous
                // c and s are used again instead of dividing by zero.
                if (t != 0.0) {
                    t = 1.0 / t;
                    c = f * t;
                    s = h * t;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                RotateColumns(a, m, j, i, c, s);
            }
            // The first step stored a leftover of the shift in rv1[l]; clearing it keeps the block
            // split from the entries above. The new rv1[k] is tested again by the next search.
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
}

} // namespace

void SvdDecompose(double** a, double* w, double** v, int m, int n)
{
    if (n <= 0)
        return;
    std::vector<double> rv1(static_cast<size_t>(n));
    const double anorm = Bidiagonalize(a, w, rv1.data(), m, n);
    AccumulateRight(a, v, rv1.data(), n);
    AccumulateLeft(a, w, m, n);
    // The tolerance scales with the matrix: a norm of 8 gives about 9.5e-7.
    Diagonalize(a, w, v, rv1.data(), m, n, anorm * SVD_EPS);
}

// Solves A x = b in place: b receives x and a is overwritten by U, so a caller that needs the
// matrix again must keep a copy. For n <= 0 it returns 0 and leaves b alone.
int SvdSolve(double** a, double* b, int n, double cutoff)
{
    if (n <= 0)
        return 0;
    double* w = static_cast<double*>(Allocate(sizeof(double) * static_cast<size_t>(n), nullptr));
    const double zero = 0.0;
    double** v = AllocArray2dDouble(n, n, &zero);
    SvdDecompose(a, w, v, n, n);

    double wmax = -1.0;
    for (int i = 0; i < n; ++i)
        wmax = std::max(wmax, w[i]);
    std::vector<double> tmp(static_cast<size_t>(n));
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            s += a[j][i] * b[j];
        // The cutoff is relative to the largest singular value: 1e-6 with a largest value of 10
        // drops those below 1e-5. Dropped directions add nothing to x, which gives the
        // least-squares solution of smallest norm for the values kept.
        if (cutoff * wmax > w[i]) {
            tmp[i] = 0.0;
        } else {
            tmp[i] = s / w[i];
            ++kept;
        }
    }
    // b can be overwritten only now, since each entry of tmp needed the whole right-hand side.
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            s += v[i][j] * tmp[j];
        b[i] = s;
    }
    FreeArray2d(v, n);
    std::free(w);
    // A result below n tells the caller that some directions were dropped and the matrix was
    // treated as rank deficient.
    return kept;
}
