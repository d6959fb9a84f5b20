#pragma once

// Quotient minimum degree ordering and symbolic Cholesky factorisation of a symmetric
// sparsity graph (George and Liu), 0-based. Graphs hold both triangles and no diagonal.
// invp maps an old vertex to its new position, perm a position to its old vertex.

#include <cstdint>
#include <vector>

// Inside the lists GenQmd rewrites: a link to another vertex's list has the sign bit set,
// and this marks the end of a list.
constexpr int32_t QMD_LIST_END = 2147483647;

// Orders the graph; adjncy is overwritten (pass a copy). The work arrays hold n entries
// each; nofsub receives the subscript count the elimination predicts.
void GenQmd(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* invp, int32_t* perm, int32_t* deg,
            int32_t* marker, int32_t* rchset, int32_t* nbrhd, int32_t* qsize, int32_t* qlink, int32_t* nofsub);

// Column structure of the factor under the ordering: xlnz (n + 1) starts each column's
// off-diagonal entries, xnzsub (n + 1) its row subscripts in nzsub (columns may share).
// maxsub is the capacity of nzsub on entry and the subscripts used on success. Returns 0,
// or -1 without writing past the capacity when it is too small.
int32_t SmbFct(int32_t n, const int32_t* xadj, const int32_t* adjncy, const int32_t* invp, const int32_t* perm,
               int32_t* xlnz, int32_t* maxlnz, int32_t* xnzsub, int32_t* nzsub, int32_t* maxsub, int32_t* rchlnk,
               int32_t* mrglnk, int32_t* marker);

// The ordering and the symbolic factor of one graph.
struct symbolic_factor_t {
    std::vector<int32_t> invp, perm;
    std::vector<int32_t> xlnz, xnzsub, nzsub; // nzsub holds exactly the subscripts used
    int32_t n_lnz = 0;                       // off-diagonal entries of the factor
};

// Orders a copy of the graph and builds its symbolic factor. The subscript array starts at
// first_capacity entries (0: 40 n) and doubles until the factor fits, so no valid graph
// fails for room; only a factor beyond 32-bit subscripts is fatal 4.
void OrderAndAnalyse(int32_t n, const int32_t* xadj, const int32_t* adjncy, symbolic_factor_t* out,
                     int64_t first_capacity = 0);
