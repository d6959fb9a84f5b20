#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/model/model.h"
#include "elements/dense_solve.h"
#include "elements/face_geometry.h"
#include "elements/vectors.h"

namespace {

// Two faces in the model's tables; face 1 is the one measured. Nodes 0-3 are corners,
// nodes 4-8 the points of edges 0-4.
class FaceMass : public ::testing::Test {
protected:
    void SetUp() override
    {
        n_vertex_nodes = 4;
        node_xyz = points_.data();
        face_nodes = corners_;
        face_edges = edges_;
    }
    void TearDown() override
    {
        node_xyz = nullptr;
        face_nodes = face_edges = nullptr;
    }
    // Face 1's corners (2D, in the plane z = 1) and the points of its edges 0-1, 0-2, 1-2.
    void setFace(const double (&p)[6][2])
    {
        const int32_t node[6] = {1, 3, 2, 4 + 1, 4 + 3, 4 + 4};
        for (int k = 0; k < 6; ++k)
            points_[node[k]] = Vec3f{static_cast<float>(p[k][0]), static_cast<float>(p[k][1]), 1.0f};
    }
    double entry(const double* m, int i, int j) const { return m[SYM6_INDEX[i][j]]; }

    std::vector<Vec3f> points_ = std::vector<Vec3f>(9, Vec3f{5.0f, 5.0f, 5.0f});
    int32_t corners_[2][4] = {{0, 1, 2, 0}, {1, 3, 2, 0}};
    int32_t edges_[2][4] = {{0, 1, 2, 0}, {1, 3, 4, 0}};
};

// Face 1 with curved edges in its plane: one bulging outwards, two pushed off their chords
// in other directions.
const double CURVED[6][2] = {{0, 0}, {2, 0}, {0.5, 1.5}, {1, -0.25}, {0.125, 0.8125}, {1.375, 0.8125}};

double Cross(const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; }

// The area closed by the three parabolic edges: the triangle's, plus for each edge a to b,
// traversed anticlockwise, the parabolic segment -2/3 (b - a) x (m - (a + b)/2).
double CurvedArea(const double (&p)[6][2])
{
    const int walk[3][3] = {{0, 1, 3}, {1, 2, 5}, {2, 0, 4}}; // from, to, edge point
    const double e1[2] = {p[1][0] - p[0][0], p[1][1] - p[0][1]}, e2[2] = {p[2][0] - p[0][0], p[2][1] - p[0][1]};
    double area = 0.5 * Cross(e1, e2);
    for (const auto& w : walk) {
        const double* a = p[w[0]];
        const double* b = p[w[1]];
        const double chord[2] = {b[0] - a[0], b[1] - a[1]};
        const double off[2] = {p[w[2]][0] - 0.5 * (a[0] + b[0]), p[w[2]][1] - 0.5 * (a[1] + b[1])};
        area -= 2.0 / 3.0 * Cross(chord, off);
    }
    return area;
}

// The Lagrange functions sum to one and so do the vertex functions: the whole matrix of the
// first, and the vertex block of the second, sum to the face's area. Both are positive definite.
TEST_F(FaceMass, TotalsAreTheAreaOfACurvedFace)
{
    setFace(CURVED);
    const double area = CurvedArea(CURVED);
    ASSERT_GT(area, 1.5);
    for (bool nodal : {true, false}) {
        double m[21];
        FaceMassMatrix(m, 1, nodal);
        const int n = nodal ? 6 : 3;
        double total = 0.0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                total += entry(m, i, j);
        EXPECT_NEAR(total, area, 1e-13) << nodal;
        SymMat6d packed;
        for (int k = 0; k < 21; ++k)
            packed.a[k] = m[k];
        EXPECT_NE(CholeskySymMat6dTmp(&packed), nullptr) << nodal;
    }
}

// On a straight face the row sums of the nodal matrix are the integrals of the functions:
// 0 at the corners and a third of the area at the edge points.
TEST_F(FaceMass, NodalRowSumsOfAStraightFace)
{
    const double straight[6][2] = {{0, 0}, {2, 0}, {0.5, 1.5}, {1, 0}, {0.25, 0.75}, {1.25, 0.75}};
    setFace(straight);
    double m[21];
    FaceMassMatrix(m, 1, true);
    for (int i = 0; i < 6; ++i) {
        double row = 0.0;
        for (int j = 0; j < 6; ++j)
            row += entry(m, i, j);
        EXPECT_NEAR(row, i < 3 ? 0.0 : 0.5, 1e-14) << i;
    }
}

// Moving and turning the face changes nothing (to the single precision of the points).
TEST_F(FaceMass, RigidMotionLeavesTheMatrixUnchanged)
{
    setFace(CURVED);
    double before[2][21];
    for (int nodal = 0; nodal < 2; ++nodal)
        FaceMassMatrix(before[nodal], 1, nodal != 0);
    const double c = 0.6, s = 0.8; // a turn about the y axis
    for (Vec3f& q : points_) {
        const double x = q.x, y = q.y, z = q.z;
        q = Vec3f{static_cast<float>(c * x - s * z + 3.0), static_cast<float>(y - 2.0),
                  static_cast<float>(s * x + c * z + 0.5)};
    }
    for (int nodal = 0; nodal < 2; ++nodal) {
        double after[21];
        FaceMassMatrix(after, 1, nodal != 0);
        for (int k = 0; k < 21; ++k)
            EXPECT_NEAR(after[k], before[nodal][k], 1e-6 * std::fabs(before[nodal][0])) << nodal << " " << k;
    }
}

// Three corners on a line and the edge points on their chords: no area, a zero matrix.
TEST_F(FaceMass, DegenerateFaceHasNoMass)
{
    const double line[6][2] = {{0, 0}, {2, 0}, {1, 0}, {1, 0}, {0.5, 0}, {1.5, 0}};
    setFace(line);
    for (bool nodal : {true, false}) {
        double m[21];
        FaceMassMatrix(m, 1, nodal);
        for (double v : m)
            EXPECT_EQ(v, 0.0) << nodal;
    }
}

} // namespace
