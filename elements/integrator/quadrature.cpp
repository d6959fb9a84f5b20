#include "elements/integrator/quadrature.h"

namespace {

// The stored form of P' = C + 2.2361 (P - C), C the centroid.
constexpr double EXTRAPOLATION_SCALE = 2.2361;
constexpr double EXTRAPOLATION_ETA = 0.3191513;
constexpr double EXTRAPOLATION_ZETA = 0.2256741;

} // namespace

void TetBarycentric(double xi, double eta, double zeta, double* l)
{
    l[0] = (1.0 - xi - eta * INV_SQRT3 - zeta * INV_SQRT6) / 2.0;
    l[1] = (1.0 + xi - eta * INV_SQRT3 - zeta * INV_SQRT6) / 2.0;
    l[2] = (eta - zeta * INV_SQRT8) * INV_SQRT3;
    l[3] = zeta * SQRT3_SQRT8;
}

void TetReferencePoint(const double* l, double* xi)
{
    xi[0] = l[1] - l[0];
    xi[1] = SQRT3 * l[2] + INV_SQRT3 * l[3];
    xi[2] = TET_HEIGHT * l[3];
}

void GaussExtrapolationWeights(const double* xi, double* weights)
{
    TetBarycentric(EXTRAPOLATION_SCALE * xi[0], EXTRAPOLATION_SCALE * (xi[1] - EXTRAPOLATION_ETA),
                   EXTRAPOLATION_SCALE * (xi[2] - EXTRAPOLATION_ZETA), weights);
}

int32_t TetRulePoints(int32_t order, bool curved, int32_t levels)
{
    if (levels < 3 || (order <= 2 && !curved))
        return 4;
    // A curved element's integrands are not polynomials: it takes the rule of the run's
    // highest order at every level, so that the blocks a level keeps and those it adds come
    // from one rule, and the highest level is the system of its elements whatever the order
    // of their vertices.
    if (order <= 3 && !(curved && levels >= 4))
        return 15;
    return order <= 4 ? 45 : 0;
}
