#pragma once

// The dense BLAS and LAPACK kernels of OpenBLAS (the library the sparse direct solver's kit
// runs on), column-major; the level-3 ones are this program's own, shared among a team on
// OpenBLAS's kernels (platform/dense_kernel_team.h). These entry points take no hidden string
// lengths of Fortran callers.

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx);
}

// c = a * b^T, with a rows x k and b n x k.
inline void ProductTransposed(int rows, int n, int k, const double* a, int lda, const double* b, int ldb, double* c,
                              int ldc)
{
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "T", &rows, &n, &k, &one, a, &lda, b, &ldb, &zero, c, &ldc);
}

// The lower triangle of c = a * a^T, with a n x k.
inline void SymmetricProduct(int n, int k, const double* a, int lda, double* c, int ldc)
{
    const double one = 1.0, zero = 0.0;
    dsyrk_("L", "N", &n, &k, &one, a, &lda, &zero, c, &ldc);
}

// b = b * l^-T, l n x n lower triangular, b rows x n.
inline void SolveRightLowerTransposed(int rows, int n, const double* l, int ldl, double* b, int ldb)
{
    const double one = 1.0;
    dtrsm_("R", "L", "T", "N", &rows, &n, &one, l, &ldl, b, &ldb);
}

// The lower Cholesky factor of a (n x n) in place; 0, or the 1-based column of the first
// pivot that is not positive.
inline int CholeskyLower(int n, double* a, int lda)
{
    int status = 0;
    dpotrf_("L", &n, a, &lda, &status);
    return status;
}

// y = alpha a x + beta y, a rows x n; with `transposed`, y = alpha a^T x + beta y.
inline void MatrixVector(bool transposed, int rows, int n, double alpha, const double* a, int lda, const double* x,
                         double beta, double* y)
{
    const int one = 1;
    dgemv_(transposed ? "T" : "N", &rows, &n, &alpha, a, &lda, x, &one, &beta, y, &one);
}

// x = l^-1 x, or l^-T x with `transposed`; l n x n lower triangular.
inline void SolveLower(bool transposed, int n, const double* l, int ldl, double* x)
{
    const int one = 1;
    dtrsv_("L", transposed ? "T" : "N", "N", &n, l, &ldl, x, &one);
}
