#pragma once

// Singular value decomposition of small dense matrices given as row pointers, and the
// truncated least-squares solve built on it (fitting of imported field data).

// A (m x n) = U diag(w) V^T; U overwrites A, V is n x n. The singular values are not
// sorted. No convergence within 30 sweeps of one value is fatal 1.
void SvdDecompose(double** a, double* w, double** v, int m, int n);

// Solves the n x n system A x = b over the singular values not below cutoff times the
// largest; x is written over b, A is left holding U. Returns the number of singular
// values kept.
int SvdSolve(double** a, double* b, int n, double cutoff);
