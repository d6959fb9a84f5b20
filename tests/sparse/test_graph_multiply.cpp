/*
 * Checks the sparse block graph's matrix-vector product against a dense reference: one matrix is
 * built densely, converted to a graph and applied to the same vector in both forms, for 3 and 6
 * unknowns per node.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/block_graphs.h"
#include "tests/support/dense_reference.h"

namespace {

using dense_reference::Dense;

struct Layout {
    int ndof;
    bool half;
};

class GraphMultiply : public ::testing::TestWithParam<Layout> {};

// The product of a graph equals the dense product, whether the graph keeps one triangle or
// both; y holds stale values on entry, which the product must not keep.
TEST_P(GraphMultiply, MatchesTheDenseProduct)
{
    const Layout layout = GetParam();
    const int32_t nodes = 5;
    const Dense a = dense_reference::SpdMatrix(nodes, layout.ndof);
    graph_d_t g;
    dense_reference::GraphFromDense(g, a, layout.ndof, layout.half);
    ASSERT_EQ(g.half, layout.half ? 1 : 0);
    std::vector<double> x(static_cast<size_t>(nodes) * layout.ndof);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::cos(0.37 * i) - 0.2;
    const std::vector<double> expected = a * x;
    std::vector<double> y(x.size(), 99.0);
    // The flat arrays are viewed as one vector per node, so with ndof 3 the entries x[3] to x[5]
    // belong to node 1; this needs Vec3d and Vec6d to be exactly 3 and 6 packed doubles.
    if (layout.ndof == 3)
        g.multiply(reinterpret_cast<const Vec3d*>(x.data()), reinterpret_cast<Vec3d*>(y.data()));
    else
        g.multiply6(reinterpret_cast<const Vec6d*>(x.data()), reinterpret_cast<Vec6d*>(y.data()));
    // The added 1.0 keeps the tolerance near 1e-13 where the expected entry is close to zero.
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(y[i], expected[i], 1e-13 * (1.0 + std::fabs(expected[i]))) << i;
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndStorage, GraphMultiply,
                         ::testing::Values(Layout{3, true}, Layout{3, false}, Layout{6, true}, Layout{6, false}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.ndof == 3 ? "Vec3d" : "Vec6d") +
                                    (info.param.half ? "Half" : "Full");
                         });

} // namespace
