/*
 * Checks the quadrature tables against integrals known in closed form. Each simplex rule is
 * wrapped in a RuleCase and sent through one parameterised test, which compares its weighted sums
 * with the exact means of barycentric monomials up to the stated degree and wants a visible error
 * one degree higher. Separate tests cover the weight sums, the one-dimensional Gauss rule, the
 * reference tetrahedron with its point tables, the extrapolation from Gauss points to nodes, and
 * the choice of a rule for an element.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elements/integrator/quadrature.h"

namespace {

// Doubles hold these products exactly here: the largest argument is 12 (degree 9 on a
// tetrahedron), and 12! = 479001600.
double Factorial(int n) { return n <= 1 ? 1.0 : n * Factorial(n - 1); }

// Brings rules of different size into one type so that a single test body serves them. Both
// pointers borrow from the table the case was built from, which has to outlive the test.
struct RuleCase {
    std::string name;
    int dimension; // barycentric coordinates per point: 4 tetrahedron, 3 triangle
    int n_points;
    const double* points;
    const double* weights;
    int degree;
    double tolerance; // of the tabulated constants
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// N and D are deduced from the rule, so the counts cannot drift from the table. Coordinate k of
// point i is read at points[i * D + k].
template <int N, int D>
RuleCase Case(const char* name, const quadrature_rule_t<N, D>& r, int degree, double tolerance)
{
    return RuleCase{name, D, N, &r.points[0][0], r.weights, degree, tolerance};
}

// Every exponent tuple of the given total degree.
void Exponents(int dimension, int degree, std::vector<int>& current, std::vector<std::vector<int>>& out)
{
    // The last exponent takes whatever degree is left, so each tuple sums to the requested degree:
    // dimension 3 and degree 2 give (0,0,2), (0,1,1), (0,2,0), (1,0,1), (1,1,0), (2,0,0). Each
    // push is paired with a pop, so current comes back as it was passed; it has to start empty.
    if (static_cast<int>(current.size()) == dimension - 1) {
        current.push_back(degree);
        out.push_back(current);
        current.pop_back();
        return;
    }
    for (int k = 0; k <= degree; ++k) {
        current.push_back(k);
        Exponents(dimension, degree - k, current, out);
        current.pop_back();
    }
}

// Largest error of the rule over the barycentric monomials of one degree, against the
// exact mean value (d! prod(a_i!) / (|a| + d)!, d the simplex dimension).
double WorstError(const RuleCase& c, int degree)
{
    std::vector<std::vector<int>> all;
    std::vector<int> current;
    Exponents(c.dimension, degree, current, all);
    double worst = 0.0;
    for (const auto& a : all) {
        // For L0^2 on a tetrahedron this gives 3! * 2! / 5! = 0.1. Degree 0 gives 1, so the
        // weights must sum to 1 and not to the volume. The value is never 0, which keeps the
        // relative error defined.
        double exact = Factorial(c.dimension - 1) / Factorial(degree + c.dimension - 1);
        for (int k : a)
            exact *= Factorial(k);
        double sum = 0.0;
        for (int i = 0; i < c.n_points; ++i) {
            double f = 1.0;
            for (int k = 0; k < c.dimension; ++k)
                f *= std::pow(c.points[i * c.dimension + k], a[k]);
            sum += c.weights[i] * f;
        }
        worst = std::max(worst, std::fabs(sum - exact) / exact);
    }
    return worst;
}

class SimplexRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SimplexRule, ExactUpToItsDegreeAndNotBeyond)
{
    const RuleCase& c = GetParam();
    for (int i = 0; i < c.n_points; ++i) {
        double sum = 0.0;
        for (int k = 0; k < c.dimension; ++k) {
            EXPECT_GE(c.points[i * c.dimension + k], 0.0);
            sum += c.points[i * c.dimension + k];
        }
        EXPECT_NEAR(sum, 1.0, c.tolerance) << "point " << i;
    }
    for (int degree = 0; degree <= c.degree; ++degree)
        EXPECT_LT(WorstError(c, degree), c.tolerance) << "degree " << degree;
    // One badly integrated monomial is enough, since WorstError takes the maximum. A rule that is
    // better than its stated degree fails here.
    EXPECT_GT(WorstError(c, c.degree + 1), 1e-4) << "degree " << c.degree + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SimplexRule,
    ::testing::Values(Case("tet4", quadrature_tables.tet4, 2, 1e-7),
                      Case("tet15", quadrature_tables.tet15, 5, 1e-14),
                      Case("tet45", quadrature_tables.tet45, 8, 1e-13),
                      Case("tri3", quadrature_tables.tri3, 2, 1e-15),
                      Case("tri6", quadrature_tables.tri6, 4, 1e-13),
                      Case("tri12", quadrature_tables.tri12, 6, 1e-13)),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(Quadrature, WeightSums)
{
    auto sum = [](const double* w, int n) {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
            s += w[i];
        return s;
    };
    EXPECT_NEAR(sum(quadrature_tables.tet4.weights, 4), 1.0, 1e-15);
    EXPECT_NEAR(sum(quadrature_tables.tet15.weights, 15), 1.0, 1e-15);
    EXPECT_NEAR(sum(quadrature_tables.tet45.weights, 45), 1.0, 1e-15);
    EXPECT_NEAR(sum(quadrature_tables.tri6.weights, 6), 1.0, 2e-15);
    EXPECT_NEAR(sum(quadrature_tables.tri12.weights, 12), 1.0, 1e-14);
    EXPECT_NEAR(sum(quadrature_tables.gauss4.weights, 4), 2.0, 1e-14);
    // With a negative weight, sums over this rule involve cancellation, and code using it cannot
    // assume positive weights.
    EXPECT_LT(quadrature_tables.tet45.weights[0], 0.0);
}

TEST(Quadrature, GaussRuleIsExactToDegreeSeven)
{
    const gauss_rule_t& g = quadrature_tables.gauss4;
    for (int k = 0; k <= 8; ++k) {
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
            sum += g.weights[i] * std::pow(g.points[i], k);
        // Odd powers integrate to 0 over [-1, 1] by symmetry. Four points reach degree 2 * 4 - 1 =
        // 7; for x^8 the rule misses 2/9 by about 0.0116.
        const double exact = k % 2 ? 0.0 : 2.0 / (k + 1);
        if (k <= 7)
            EXPECT_NEAR(sum, exact, 1e-14) << "x^" << k;
        else
            EXPECT_GT(std::fabs(sum - exact), 1e-3);
    }
}

TEST(Quadrature, ReferenceTetrahedronAndItsPoints)
{
    // Both belong to regular simplices of edge 2: 2^3 / (6 sqrt 2) and 2^2 sqrt 3 / 4.
    EXPECT_DOUBLE_EQ(TET_VOLUME, 2.0 * std::sqrt(2.0) / 3.0);
    EXPECT_DOUBLE_EQ(TRIANGLE_AREA, std::sqrt(3.0));
    // Nodal points: barycentric coordinates of the centroid, vertices and edge midpoints.
    const int ends[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int p = 0; p < 11; ++p) {
        const double* x = quadrature_tables.tet_nodal_points[p];
        double l[4], expected[4] = {0, 0, 0, 0};
        TetBarycentric(x[0], x[1], x[2], l);
        if (p == 0)
            for (double& e : expected)
                e = 0.25;
        else if (p <= 4)
            expected[p - 1] = 1.0;
        else
            expected[ends[p - 5][0]] = expected[ends[p - 5][1]] = 0.5;
        double back[3];
        TetReferencePoint(l, back);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(l[k], expected[k], 1e-15) << "point " << p;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], x[k], 1e-15);
    }
    EXPECT_NEAR(quadrature_tables.tet_nodal_points[10][1], 2.0 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(quadrature_tables.tet_nodal_points[0][2], 1.0 / std::sqrt(6.0), 1e-15);

    // Output point 5 + 5 e + k - 1 lies on edge e with L_a = k/6.
    for (int e = 0; e < 6; ++e)
        for (int k = 1; k <= 5; ++k) {
            // Edge 1 with k = 3 is index 12, the midpoint of (0,2). L_a grows with k, so the
            // points run from the second end of the edge towards the first.
            const double* l = quadrature_tables.tet_output_points[5 + 5 * e + k - 1];
            EXPECT_DOUBLE_EQ(l[ends[e][0]], k / 6.0);
            EXPECT_DOUBLE_EQ(l[ends[e][0]] + l[ends[e][1]], 1.0);
        }
    EXPECT_EQ(quadrature_tables.tet_output_points[3][2], 1.0);
    EXPECT_EQ(quadrature_tables.tri_nodal_points[5][1], 0.5);
    EXPECT_EQ(quadrature_tables.tri_nodal_points[5][2], 0.5);
    EXPECT_EQ(quadrature_tables.tri_nodal_points[5][0], 0.0);
}

TEST(Quadrature, GaussExtrapolationIsTheLinearInterpolant)
{
    // The map's scale 2.2361 stands for sqrt 5 = 2.236068, so the vertex weights it gives
    // agree with the written-out constants to about 2e-5.
    double w[4];
    // A vertex lies sqrt 5 times as far from the centroid as its Gauss point, so the near weight
    // is 0.25 + 0.75 sqrt 5 = 1.927 and each far one 0.25 - 0.25 sqrt 5 = -0.309. Near plus three
    // far weights make 1.
    GaussExtrapolationWeights(quadrature_tables.tet_nodal_points[1], w);
    EXPECT_NEAR(w[0], GAUSS_EXTRAPOLATION_NEAR, 5e-5);
    EXPECT_NEAR(w[1], GAUSS_EXTRAPOLATION_FAR, 5e-5);
    EXPECT_NEAR(w[3], GAUSS_EXTRAPOLATION_FAR, 5e-5);
    GaussExtrapolationWeights(quadrature_tables.tet_nodal_points[3], w);
    EXPECT_NEAR(w[2], GAUSS_EXTRAPOLATION_NEAR, 5e-5);
    EXPECT_NEAR(w[0], GAUSS_EXTRAPOLATION_FAR, 5e-5);

    // A linear function sampled at the four Gauss points comes back at every nodal point
    // (to the five digits of the stored map); equal values stay equal.
    auto f = [](const double* x) { return 2.0 - 3.0 * x[0] + 0.5 * x[1] + 4.0 * x[2]; };
    double at_gauss[4];
    for (int g = 0; g < 4; ++g) {
        double x[3];
        TetReferencePoint(quadrature_tables.tet4.points[g], x);
        at_gauss[g] = f(x);
    }
    for (int p = 0; p < 11; ++p) {
        GaussExtrapolationWeights(quadrature_tables.tet_nodal_points[p], w);
        double v = 0.0, one = 0.0;
        for (int g = 0; g < 4; ++g) {
            v += w[g] * at_gauss[g];
            one += w[g];
        }
        EXPECT_NEAR(v, f(quadrature_tables.tet_nodal_points[p]), 1e-4) << "point " << p;
        EXPECT_NEAR(one, 1.0, 1e-15);
    }
}

// On a straight element the product of two gradients of order p has degree 2 (p - 1): 2, 4 and 6
// for orders 2 to 4, within the degrees 2, 5 and 8 of the rules with 4, 15 and 45 points. Curved
// elements take a richer rule once the run has three levels.
TEST(Quadrature, RuleChoiceForTetrahedra)
{
    EXPECT_EQ(TetRulePoints(2, false, 3), 4);
    EXPECT_EQ(TetRulePoints(2, true, 3), 15);
    EXPECT_EQ(TetRulePoints(1, true, 3), 15);
    EXPECT_EQ(TetRulePoints(2, true, 2), 4);
    EXPECT_EQ(TetRulePoints(3, false, 3), 15);
    EXPECT_EQ(TetRulePoints(4, false, 4), 45);
    // In a run of four levels a curved element takes the 45-point rule at every order.
    EXPECT_EQ(TetRulePoints(2, true, 4), 45);
    EXPECT_EQ(TetRulePoints(3, true, 4), 45);
    EXPECT_EQ(TetRulePoints(3, false, 4), 15);
    EXPECT_EQ(TetRulePoints(2, false, 4), 4);
    // Order 5 has no rule, which is reported as 0 points.
    EXPECT_EQ(TetRulePoints(5, false, 5), 0);
}

} // namespace
