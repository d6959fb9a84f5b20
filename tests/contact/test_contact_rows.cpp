#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "tests/contact/constraint_support.h"
#include "tests/support/test_math.h"

namespace {

// A face 0-1-2 with its edges 0-1, 0-2, 1-2 (entities 6, 7, 8), a slave node 3 and a slave
// edge 4-5 (entity 9) lying on the face. No mixed dof map: every entity is its dof node.
constexpr int32_t NV = 6;
const Vec3d POINTS[NV] = {{0.0, 0.0, 0.0}, {2.0, 0.0, 0.5}, {0.5, 1.5, 1.0},
                          {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};

// The model type each library serves.
template <class L>
constexpr int32_t ModelOf() { return L::N == 3 ? MT_3D : MT_6D; }

template <class L>
class ContactRowsTest : public ::testing::Test {
protected:
    static constexpr int N = L::N;
    using Values = std::vector<std::array<double, L::N>>;

    void SetUp() override
    {
        saved_ = {n_vertex_nodes, n_edges, n_entities, model_type, edge_nodes, dup_contacts};
        n_vertex_nodes = NV;
        n_edges = 4;
        n_entities = NV + 4;
        model_type = ModelOf<L>();
        edge_nodes = edges_;
        dup_contacts = false;
        // The slaves lie on the face: node 3 at L = (0.2, 0.5, 0.3), nodes 4 and 5 at
        // (0.6, 0.3, 0.1) and (0.1, 0.2, 0.7).
        points_.assign(POINTS, POINTS + NV);
        points_[3] = OnFace(0.2, 0.5, 0.3);
        points_[4] = OnFace(0.6, 0.3, 0.1);
        points_[5] = OnFace(0.1, 0.2, 0.7);
    }
    void TearDown() override
    {
        n_vertex_nodes = saved_.nv;
        n_edges = saved_.ne;
        n_entities = saved_.nent;
        model_type = saved_.type;
        edge_nodes = saved_.edges;
        dup_contacts = saved_.dup;
    }

    static Vec3d OnFace(double l0, double l1, double l2)
    {
        return {l0 * POINTS[0].x + l1 * POINTS[1].x + l2 * POINTS[2].x,
                l0 * POINTS[0].y + l1 * POINTS[1].y + l2 * POINTS[2].y,
                l0 * POINTS[0].z + l1 * POINTS[1].z + l2 * POINTS[2].z};
    }

    // A contact of the slave entity on the face at sub-triangle 0 (corner C0, M0, M1) with
    // local coordinates ksi.
    typename L::TContact FaceContact(int8_t type, int32_t slave, Vec3d ksi, Vec3d n = {0.0, 0.0, 1.0},
                                     double distance = 0.0) const
    {
        typename L::TContact c;
        c._type = type;
        c._sDof = slave;
        c.slaveKind = slave >= NV ? 1 : 0;
        c.tDim = TARGET_FACE;
        c.tEntity = 0;
        const int32_t nodes[6] = {0, 1, 2, NV + 0, NV + 1, NV + 2};
        for (int i = 0; i < 6; ++i)
            c.targetNodes[i] = nodes[i];
        c.local = 0;
        c.ksi = ksi;
        c.direction = n;
        c.distance = distance;
        c.initFlags();
        return c;
    }

    // u_s = sum B u_c + d of one equation, over a nodal field.
    static std::array<double, L::N> Apply(const typename L::Row& row, const double* d, const Values& u)
    {
        std::array<double, L::N> r{};
        for (int i = 0; i < N; ++i)
            r[i] = d[i];
        for (const auto& entry : row)
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j)
                    r[i] += entry.second.a[N * i + j] * u[entry.first][j];
        return r;
    }

    // A rigid motion t + w x p at the vertex nodes (6-dof: and the rotation w), zero edge
    // modes (the field is linear).
    Values Rigid(const Vec3d& t, const Vec3d& w) const
    {
        Values u(NV + 4);
        for (int32_t i = 0; i < NV; ++i) {
            const Vec3d& p = points_[i];
            const double v[6] = {t.x + w.y * p.z - w.z * p.y, t.y + w.z * p.x - w.x * p.z,
                                 t.z + w.x * p.y - w.y * p.x, w.x, w.y, w.z};
            for (int k = 0; k < N; ++k)
                u[i][k] = v[k];
        }
        return u;
    }

    // Any values at every entity.
    static Values RandomField(unsigned seed)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        Values u(NV + 4);
        for (auto& v : u)
            for (double& x : v)
                x = value(gen);
        return u;
    }

    struct Saved {
        int32_t nv, ne, nent, type;
        int32_t (*edges)[2];
        bool dup;
    } saved_{};
    int32_t edges_[4][2] = {{0, 1}, {0, 2}, {1, 2}, {4, 5}};
    std::vector<Vec3d> points_;
};

using constraint_support::Lib3;
using constraint_support::Lib6;
using Libraries = ::testing::Types<Lib3, Lib6>;
TYPED_TEST_SUITE(ContactRowsTest, Libraries);

TYPED_TEST(ContactRowsTest, NodeOnFaceRowIsItsInterpolationWeights)
{
    constexpr int N = TypeParam::N;
    const auto c = this->FaceContact(0, 3, {0.3, 0.3, 0.4});
    double w[6];
    c.targetWeights(w, false);
    for (bool allDofs : {false, true}) {
        typename TypeParam::Block s;
        typename TypeParam::Row targets;
        double d[N];
        const int32_t mask = c.constraintRow(&s, targets, d, allDofs, false);
        EXPECT_EQ(mask, (1 << N) - 1);
        for (double v : s.a)
            EXPECT_EQ(v, 0.0);
        // The hierarchic edge entries take part only with allDofs, and only for 3-dof targets.
        const size_t expected = allDofs && N == 3 ? 6u : 3u;
        ASSERT_EQ(targets.size(), expected) << allDofs;
        for (size_t i = 0; i < expected; ++i) {
            const auto& b = targets.at(c.targetNodes[i]);
            for (int r = 0; r < N; ++r)
                for (int k = 0; k < N; ++k)
                    EXPECT_DOUBLE_EQ(b.a[N * r + k], r == k ? w[i] : 0.0) << i;
        }
        for (int k = 0; k < N; ++k)
            EXPECT_EQ(d[k], 0.0);
    }
}

TYPED_TEST(ContactRowsTest, BondedRowReproducesARigidMotion)
{
    constexpr int N = TypeParam::N;
    // The slave sits on the face at L = (0.2, 0.5, 0.3), in sub-triangle 3 (M0, M2, M1),
    // where L = (k0 + k2, k0 + k1, k1 + k2) / 2.
    auto c = this->FaceContact(0, 3, {0.0, 0.0, 0.0});
    c.local = 3;
    c.ksi = {0.4, 0.6, 0.0};
    double w[6];
    c.targetWeights(w, true);
    ASSERT_NEAR(w[0] + w[1] + w[2] + w[3] + w[4] + w[5], 1.0, 1e-15);

    typename TypeParam::Block s;
    typename TypeParam::Row targets;
    double d[N];
    for (bool allDofs : {false, true}) {
        typename TypeParam::Equations eqs;
        const int32_t mask = c.constraintRow(&s, targets, d, allDofs, false);
        TypeParam::addEquation(eqs, mask, s, targets, d, 0, 3, false);
        ASSERT_EQ(eqs.size(), 1u);
        const auto& e = eqs.begin()->second;
        EXPECT_EQ(e.mask, (1 << N) - 1);
        const auto rigid = this->Rigid({0.3, -0.2, 0.7}, {0.05, -0.11, 0.07});
        const auto got = this->Apply(e.targets, e.distance, rigid);
        for (int k = 0; k < N; ++k)
            EXPECT_NEAR(got[k], rigid[3][k], 1e-14) << k << " allDofs " << allDofs;
    }
}

TYPED_TEST(ContactRowsTest, SeparatingContactHoldsItsGap)
{
    constexpr int N = TypeParam::N;
    const Vec3d n{0.36, 0.48, 0.8};
    const double gap = 0.125;
    auto c = this->FaceContact(1, 3, {0.2, 0.5, 0.3}, n, gap);
    ASSERT_TRUE(c.isOn());
    typename TypeParam::Block s;
    typename TypeParam::Row targets;
    double d[N];
    const int32_t mask = c.constraintRow(&s, targets, d, false, false);
    EXPECT_EQ(mask, 4); // the dominant component z
    typename TypeParam::Equations eqs;
    TypeParam::addEquation(eqs, mask, s, targets, d, 7, 3, false);
    const auto& e = eqs.begin()->second;
    EXPECT_EQ(e.source, 7);

    auto u = this->RandomField(5);
    // The slave's free components stay, its z follows the gap along n.
    const auto slave = this->Apply(e.targets, e.distance, u);
    EXPECT_NEAR(slave[0], u[3][0], 1e-15);
    EXPECT_NEAR(slave[1], u[3][1], 1e-15);
    double w[6];
    c.targetWeights(w, false);
    double target[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            target[k] += w[i] * u[i][k];
    const double ns = n.x * slave[0] + n.y * slave[1] + n.z * slave[2];
    const double nt = n.x * target[0] + n.y * target[1] + n.z * target[2];
    EXPECT_NEAR(ns, nt + gap, 1e-14);

    // Switched off it gives no equation.
    c.setOn(false);
    EXPECT_EQ(c.constraintRow(&s, targets, d, false, false), 0);
    EXPECT_TRUE(targets.empty());
}

TYPED_TEST(ContactRowsTest, NegligibleTargetsAreCut)
{
    constexpr int N = TypeParam::N;
    // A point a hair away from corner C0: the weights of C1 and C2 are below rounding.
    const auto c = this->FaceContact(0, 3, {1.0 - 2e-9, 1e-9, 1e-9});
    typename TypeParam::Block s;
    typename TypeParam::Row targets;
    double d[N];
    c.constraintRow(&s, targets, d, false, false);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets.begin()->first, 0);
}

TYPED_TEST(ContactRowsTest, EdgeSlaveWithFreeEndsHoldsItsMidpoint)
{
    constexpr int N = TypeParam::N;
    const int32_t edge = NV + 3;
    const auto c = this->FaceContact(0, edge, {0.0, 0.0, 0.0});
    auto contact = c;
    contact.local = 3;
    contact.ksi = {0.5, 0.3, 0.2};
    typename TypeParam::Block s;
    typename TypeParam::Row targets;
    double d[N];
    const int32_t mask = contact.constraintRow(&s, targets, d, false, false);
    typename TypeParam::Equations eqs;
    TypeParam::addEquation(eqs, mask, s, targets, d, 0, edge, true);
    const auto& e = eqs.begin()->second;
    // Both end nodes enter with (S - I) / (2 edge_mode_mid), S = 0 for a bonded contact.
    for (int32_t end : {4, 5}) {
        const auto& b = e.targets.at(end);
        for (int r = 0; r < N; ++r)
            EXPECT_DOUBLE_EQ(b.a[N * r + r], -1.0 / (2.0 * EDGE_MODE_MID));
    }
    // Any end and target values: the midpoint follows the target point.
    auto u = this->RandomField(11);
    const auto mode = this->Apply(e.targets, e.distance, u);
    double w[6];
    contact.targetWeights(w, false);
    for (int k = 0; k < N; ++k) {
        double target = 0.0;
        for (int i = 0; i < 3; ++i)
            target += w[i] * u[i][k];
        EXPECT_NEAR((u[4][k] + u[5][k]) / 2.0 + EDGE_MODE_MID * mode[k], target, 1e-14) << k;
    }
}

TYPED_TEST(ContactRowsTest, EdgeSlaveOnBondedEndsRefersToTheirTargets)
{
    constexpr int N = TypeParam::N;
    typename TypeParam::Block s;
    typename TypeParam::Row targets;
    double d[N];
    typename TypeParam::Equations eqs;
    // The end nodes 4 and 5 and the edge between them bonded to the face where they lie.
    const Vec3d at4{0.6, 0.3, 0.1}, at5{0.1, 0.2, 0.7};
    for (int32_t node : {4, 5}) {
        auto c = this->FaceContact(0, node, {0.0, 0.0, 0.0});
        const Vec3d& l = node == 4 ? at4 : at5;
        // Sub-triangle 3 (M0, M2, M1): ksi from L = (k0 + k2, k0 + k1, k1 + k2) / 2.
        c.local = 3;
        c.ksi = {l.x + l.y - l.z, l.y + l.z - l.x, l.x + l.z - l.y};
        const int32_t mask = c.constraintRow(&s, targets, d, false, false);
        TypeParam::addEquation(eqs, mask, s, targets, d, node, node, false);
    }
    auto c = this->FaceContact(0, NV + 3, {0.0, 0.0, 0.0});
    const Vec3d mid{(at4.x + at5.x) / 2, (at4.y + at5.y) / 2, (at4.z + at5.z) / 2};
    c.local = 3;
    c.ksi = {mid.x + mid.y - mid.z, mid.y + mid.z - mid.x, mid.x + mid.z - mid.y};
    const int32_t mask = c.constraintRow(&s, targets, d, false, false);
    TypeParam::addEquation(eqs, mask, s, targets, d, 9, NV + 3, true);
    ASSERT_EQ(eqs.count(NV + 3), 1u);
    const auto& e = eqs.find(NV + 3)->second;
    // The end nodes are replaced by their own targets, the face corners.
    EXPECT_EQ(e.targets.count(4), 0u);
    EXPECT_EQ(e.targets.count(5), 0u);
    // A rigid motion of the face moves the straight edge rigidly: no edge mode.
    const auto rigid = this->Rigid({0.3, -0.2, 0.7}, {0.05, -0.11, 0.07});
    const auto mode = this->Apply(e.targets, e.distance, rigid);
    for (int k = 0; k < N; ++k)
        EXPECT_NEAR(mode[k], 0.0, 1e-14) << k;
}

TYPED_TEST(ContactRowsTest, DupDecidesWhetherASecondEquationIsKept)
{
    typename TypeParam::Block s{};
    typename TypeParam::Row targets;
    targets[0] = typename TypeParam::Block{};
    const double d[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const struct {
        bool dup;
        size_t kept;
    } cases[] = {{false, 1u}, {true, 2u}};
    for (const auto& k : cases) {
        dup_contacts = k.dup;
        typename TypeParam::Equations eqs;
        TypeParam::addEquation(eqs, 1, s, targets, d, 4, 3, false);
        TypeParam::addEquation(eqs, 1, s, targets, d, 5, 3, false);
        TypeParam::addEquation(eqs, 0, s, targets, d, 6, 3, false);
        ASSERT_EQ(eqs.count(3), k.kept) << k.dup;
        // The first contact's equation comes first.
        EXPECT_EQ(eqs.find(3)->second.source, 4);
        EXPECT_EQ(eqs.find(3)->second.targets.size(), 2u) << "own block added";
    }
}

TYPED_TEST(ContactRowsTest, PinEquationStandsUnderItsSlaveCorner)
{
    constexpr int N = TypeParam::N;
    typename TypeParam::PinContact pin;
    const int32_t nodes[6] = {0, 1, 2, NV + 0, NV + 1, NV + 2};
    for (int i = 0; i < 6; ++i)
        pin.targetNodes[i] = nodes[i];
    pin.slaveIndex = 2;
    pin.local = 0;
    pin.ksi = {0.5, 0.25, 0.25};
    pin.direction = {0.0, 0.0, 1.0};
    pin.distance = 0.0;
    pin.initFlags();
    typename TypeParam::Block s;
    typename TypeParam::Row targets;
    double d[N];
    const int32_t mask = pin.constraintRow(&s, targets, d, false, false);
    ASSERT_NE(mask, 0);
    typename TypeParam::Equations eqs;
    TypeParam::addEquation(eqs, mask, s, targets, d, 0, pin.sDof(), pin.isEdge());
    ASSERT_EQ(eqs.count(2), 1u);
    // The weighted normal displacement of the face at the pin point is 0.
    auto u = this->RandomField(3);
    u[2] = this->Apply(eqs.find(2)->second.targets, eqs.find(2)->second.distance, u);
    double w[6];
    pin.targetWeights(w, false);
    EXPECT_NEAR(w[0] * u[0][2] + w[1] * u[1][2] + w[2] * u[2][2], 0.0, 1e-14);
}

} // namespace
