#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dynamic/found_mode_ritz.h"
#include "dynamic/modal_vectors.h"
#include "elements/dense_solve.h"
#include "tests/dynamic/dense_pencil.h"

namespace {

using dense_pencil::Dense;

// The pencil of a held chain of 4 nodes (3 components, springs scaled 1, 2 and 3) with the
// masses 1 + i / 7 on unknown i, and its M-orthonormal eigenvectors, lowest first.
struct ChainPencil {
    Dense K = dense_pencil::SpringChain(4, {1.0, 2.0, 3.0});
    std::vector<double> mass;
    std::vector<double> values;
    std::vector<std::vector<double>> vectors;

    ChainPencil()
    {
        const int32_t n = K.rows;
        for (int32_t i = 0; i < n; ++i)
            mass.push_back(1.0 + i / 7.0);
        std::vector<double> a(static_cast<size_t>(n) * n), q(static_cast<size_t>(n) * n);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                a[i * n + j] = K(i, j) / std::sqrt(mass[i] * mass[j]);
        JacobiEigenSymmetric(a.data(), n, q.data());
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return a[x * n + x] < a[y * n + y]; });
        for (int32_t k : order) {
            values.push_back(a[k * n + k]);
            std::vector<double> v(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                v[i] = q[i * n + k] / std::sqrt(mass[i]);
            vectors.push_back(v);
        }
    }
};

// A found mode of the given shape with its mass image, owned by the list as the driver's are
// (lib3::FreeModeList frees them).
void AppendRitzMode(found_mode_list_of<Vec3d>& list, const std::vector<double>& shape, const std::vector<double>& mass)
{
    auto* node = new found_mode_of<Vec3d>;
    const size_t bytes = sizeof(double) * shape.size();
    node->x = static_cast<Vec3d*>(std::malloc(bytes));
    node->mx = static_cast<Vec3d*>(std::malloc(bytes));
    double* x = ComponentsOf(node->x);
    double* mx = ComponentsOf(node->mx);
    for (size_t i = 0; i < shape.size(); ++i) {
        x[i] = shape[i];
        mx[i] = mass[i] * shape[i];
    }
    node->lambda = 0.0;
    (list.tail ? list.tail->next : list.head) = node;
    list.tail = node;
}

// Three modes that are mixtures of the lowest three eigenvectors (not M-orthogonal, the
// highest first) give back the three eigenpairs, lowest first, as exactly as the pencil
// holds them; the mode kept in front (a rigid mode's place) is left alone.
TEST(RefineFoundModes, SortsMixturesOutIntoTheEigenpairsOfTheirSpan)
{
    const ChainPencil p;
    const int32_t n = p.K.rows;
    dense_pencil::DensePencil<Vec3d> ops(p.K, dense_pencil::Diagonal(p.mass), dense_pencil::Identity(n), false);
    found_mode_list_of<Vec3d>& list = found_modes;
    std::vector<double> front(static_cast<size_t>(n), 0.25);
    AppendRitzMode(list, front, p.mass);
    const double mix[3][3] = {{0.2, 0.5, 1.0}, {1.0, 0.3, -0.1}, {0.4, -1.0, 0.2}};
    for (const auto& c : mix) {
        std::vector<double> shape(static_cast<size_t>(n), 0.0);
        for (int k = 0; k < 3; ++k)
            for (int32_t i = 0; i < n; ++i)
                shape[i] += c[k] * p.vectors[k][i];
        AppendRitzMode(list, shape, p.mass);
    }
    const std::vector<double> values = RefineFoundModes(ops, list, 1, n / 3);
    ASSERT_EQ(values.size(), 3u);
    const double* kept = ComponentsOf(list.head->x);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(kept[i], 0.25);
    int32_t k = 0;
    for (auto* node = list.head->next; node; node = node->next, ++k) {
        EXPECT_NEAR(values[k] / p.values[k], 1.0, 1e-12) << k;
        const double* x = ComponentsOf(node->x);
        const double* mx = ComponentsOf(node->mx);
        double along = 0.0, norm = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            along += x[i] * p.mass[i] * p.vectors[k][i];
            norm += x[i] * mx[i];
            EXPECT_NEAR(mx[i], p.mass[i] * x[i], 1e-12);
        }
        EXPECT_NEAR(norm, 1.0, 1e-12) << k;
        EXPECT_NEAR(std::fabs(along), 1.0, 1e-12) << k;
    }
    lib3::FreeModeList();
}

// Two copies of one shape span a line: the mass Gram matrix is singular and the modes stay.
TEST(RefineFoundModes, LeavesADependentSpanAlone)
{
    const ChainPencil p;
    const int32_t n = p.K.rows;
    dense_pencil::DensePencil<Vec3d> ops(p.K, dense_pencil::Diagonal(p.mass), dense_pencil::Identity(n), false);
    found_mode_list_of<Vec3d>& list = found_modes;
    AppendRitzMode(list, p.vectors[1], p.mass);
    AppendRitzMode(list, p.vectors[1], p.mass);
    EXPECT_TRUE(RefineFoundModes(ops, list, 0, n / 3).empty());
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(ComponentsOf(list.tail->x)[i], p.vectors[1][i]);
    lib3::FreeModeList();
}

} // namespace
