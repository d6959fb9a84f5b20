/*
 * Applies the stiffness, alone or between Ct and C, to nodal vectors, and supplies edge-value
 * conversions and a mixed-precision dot product. ConstrainedMatrixVectorMul chains C,
 * MatrixVectorMul and Ct, logging the time of each stage. The two edge conversions are transposes
 * of each other and both rely on EdgeDofNodes to pass over edges without an equation.
 */
#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/globals.h"
#include "sparse/whole_matrix_product.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;

// The dof nodes of an edge with an equation and of its two ends; false for an edge without.
bool EdgeDofNodes(int32_t e, int32_t* edge, int32_t* a, int32_t* b)
{
    *edge = EntityToDofNode(n_vertex_nodes + e, false);
    // Leaves a and b unset, so callers must test the result before they use them.
    if (*edge < 0)
        return false;
    *a = EntityToDofNode(edge_nodes[e][0], false);
    *b = EntityToDofNode(edge_nodes[e][1], false);
    return true;
}

} // namespace

void MatrixVectorMul(NodalValue* y, const NodalValue* x, bool whole)
{
#if LIB_NDOF == 3
    if (whole)
        MatrixVectorMulRM(y, x);
    else
        k11.multiply(x, y);
#else
    if (whole)
        InternalError("Attempt to call MatrixVectorMulRM for shells");
    k11.multiply6(x, y);
#endif
}

void ConstrainedMatrixVectorMul(NodalValue* y, const NodalValue* x, NodalValue* t, bool whole)
{
    const double start = GetTime(0);
    // C and Ct must cover the same dof nodes as the stiffness product between them.
    const int32_t m = whole ? n_unknown_nodes : k11.n;
    if (contactManager->hasContacts(false)) {
        const ConstraintsMatrix& c = contactManager->C;
        double t0 = GetTime(0);
        // y holds C x only until the transposed product overwrites it, so t is the one extra
        // vector needed.
        c.MultiplyCol(x, y, m);
        double t1 = GetTime(0);
        solver_log.multiply_col.add(t1 - t0);
        MatrixVectorMul(t, y, whole);
        t0 = GetTime(0);
        solver_log.mul_a.add(t0 - t1);
        c.TranspMultiplyCol(t, y, m);
        solver_log.transp_multiply_col.add(GetTime(0) - t0);
    } else {
        // Here t is not written, so it holds no product after a call without contacts.
        MatrixVectorMul(y, x, whole);
        solver_log.mul_a.add(GetTime(0) - start);
    }
    solver_log.mul_cm.add(GetTime(0) - start);
}

#if LIB_NDOF == 3
void MidNodesToEdgeModes(NodalValue* v)
{
    // Each edge writes its own entry from its end nodes' entries.
#pragma omp parallel for num_threads(std::max<int32_t>(omp, 1)) schedule(static)
    for (int32_t e = 0; e < n_edges; ++e) {
        int32_t edge, a, b;
        if (!EdgeDofNodes(e, &edge, &a, &b))
            continue;
        double* ve = Components(&v[edge]);
        const double* va = Components(&v[a]);
        const double* vb = Components(&v[b]);
        // With end values 2 and 4 and mid-point value 5, the amplitude is (5 - 3) / edge_mode_mid.
        for (int k = 0; k < N; ++k)
            ve[k] = (ve[k] - (va[k] + vb[k]) / 2) / edge_mode_mid;
    }
}
#endif

void TranspMidNodesToEdgeModes(NodalValue* v)
{
    // Runs serially because edges that meet at a node all subtract from that node's entry.
    for (int32_t e = 0; e < n_edges; ++e) {
        int32_t edge, a, b;
        if (!EdgeDofNodes(e, &edge, &a, &b))
            continue;
        double* ve = Components(&v[edge]);
        double* va = Components(&v[a]);
        double* vb = Components(&v[b]);
        // The ends take their share before ve is divided: for ve = 6 each loses 3 / edge_mode_mid
        // and the edge keeps 6 / edge_mode_mid.
        for (int k = 0; k < N; ++k) {
            va[k] -= ve[k] / (2 * edge_mode_mid);
            vb[k] -= ve[k] / (2 * edge_mode_mid);
            ve[k] /= edge_mode_mid;
        }
    }
}

double DotArrayFloatDouble(const NodalValueF* a, const NodalValue* b, int32_t n)
{
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const float* ai = Components(&a[i]);
        const double* bi = Components(&b[i]);
        double d = 0.0;
        // Widening the float before the product keeps the whole sum in double.
        for (int k = 0; k < N; ++k)
            d += static_cast<double>(ai[k]) * bi[k];
        sum += d;
    }
    return sum;
}

} // namespace LIBNS
