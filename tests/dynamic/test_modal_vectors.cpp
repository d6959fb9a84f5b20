/*
 * Checks the vector operations of the modal solver on small models: the mass operator and its
 * inner product, deflation against found modes, mode storage, mass participation and the edge
 * transforms. Path3 and Path6 put the lib3 and lib6 functions behind one set of static names, so
 * each typed test runs once for either kind of field. The functions work on global state (entity
 * counts, mass diagonal, list of found modes), so a test builds its ModalModel before it asks for
 * a length or calls an operation. Expected values come from algebraic identities or from small
 * products worked by hand.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic/edge_transforms.h"
#include "tests/dynamic/modal_model.h"

namespace {

// The two paths: 3-dof fields (here with hierarchic edge entries) and shell-only fields.
struct Path3 {
    using V = Vec3d;
    // Number of doubles in one V. Scale and the flat comparisons view a V as N contiguous doubles,
    // so the two must change together.
    static constexpr int N = 3;
    static ModalModel model() { return ModalModel(5, true); }
    // Edge entries follow the vertex entries in these fields, so the length counts entities, not
    // just vertices.
    static size_t length() { return static_cast<size_t>(n_entities); }
    static void apply(V* y, const V* x, V* w) { lib3::ApplyMassOperator(y, x, w); }
    static double inner(const V* a, const V* b) { return lib3::MassInnerProduct(a, b); }
    static void deflate(V* x, V* w) { lib3::DeflateVector(x, w); }
    static void store(const V* x, double l) { lib3::StoreMode(x, l); }
    static void participation(const V* x, float* out) { lib3::ComputeMassParticipation(x, out); }
    static const found_mode_list_of<V>& modes() { return found_modes; }
};

struct Path6 {
    using V = Vec6d;
    static constexpr int N = 6;
    static ModalModel model() { return ModalModel(4, false, MT_6D); }
    // Shell-only fields have no edge entries: one six-component value per vertex node.
    static size_t length() { return static_cast<size_t>(n_vertex_nodes); }
    static void apply(V* y, const V* x, V* w) { lib6::ApplyMassOperator(y, x, w); }
    static double inner(const V* a, const V* b) { return lib6::MassInnerProduct(a, b); }
    static void deflate(V* x, V* w) { lib6::DeflateVector(x, w); }
    static void store(const V* x, double l) { lib6::StoreMode(x, l); }
    static void participation(const V* x, float* out) { lib6::ComputeMassParticipation(x, out); }
    static const found_mode_list_of<V>& modes() { return found_modes6; }
};

template <class P>
class ModalVectors : public ::testing::Test {};
using Paths = ::testing::Types<Path3, Path6>;
TYPED_TEST_SUITE(ModalVectors, Paths);

// Multiplies every component by s in place, through a view of each entry as P::N doubles.
template <class P>
void Scale(std::vector<typename P::V>& v, double s)
{
    for (auto& x : v) {
        double* c = reinterpret_cast<double*>(&x);
        for (int k = 0; k < P::N; ++k)
            c[k] *= s;
    }
}

// Deflates, normalises and stores count random vectors: an M-orthonormal set of modes.
template <class P>
void StoreOrthonormalModes(int count, unsigned seed)
{
    std::vector<typename P::V> work(P::length());
    // The order matters. Deflation comes first because it removes part of the vector and so
    // changes its norm; storing comes last because the next pass deflates against the modes stored
    // so far. A different seed per pass keeps the random vectors from repeating.
    for (int k = 0; k < count; ++k) {
        auto v = RandomField<typename P::V>(P::length(), seed + k);
        P::deflate(v.data(), work.data());
        Scale<P>(v, 1.0 / std::sqrt(P::inner(v.data(), v.data())));
        P::store(v.data(), 1.0 + k);
    }
}

TYPED_TEST(ModalVectors, StoredModeKeepsItsShapeImageAndValue)
{
    using P = TypeParam;
    ModalModel model = P::model();
    auto x = RandomField<typename P::V>(P::length(), 3);
    // Dividing by the square root of x^T M x gives the vector unit M-norm, which the check on the
    // stored shape relies on.
    Scale<P>(x, 1.0 / std::sqrt(P::inner(x.data(), x.data())));
    P::store(x.data(), 2.5);

    const auto* mode = P::modes().head;
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode, P::modes().tail);
    EXPECT_EQ(mode->lambda, 2.5);
    EXPECT_NEAR(P::inner(mode->x, mode->x), 1.0, 1e-14);
    std::vector<typename P::V> mx(P::length()), work(P::length());
    P::apply(mx.data(), x.data(), work.data());
    const double* a = reinterpret_cast<const double*>(mx.data());
    const double* b = reinterpret_cast<const double*>(mode->mx);
    // Exact equality is intended: the image kept with the mode has to be the operator's own result
    // for the same input, bit for bit.
    for (size_t i = 0; i < P::length() * P::N; ++i)
        EXPECT_EQ(a[i], b[i]) << i;
}

TYPED_TEST(ModalVectors, MassOperatorAgreesWithTheInnerProductAndIsSymmetric)
{
    using P = TypeParam;
    ModalModel model = P::model();
    const auto a = RandomField<typename P::V>(P::length(), 11);
    const auto b = RandomField<typename P::V>(P::length(), 12);
    std::vector<typename P::V> mb(P::length()), work(P::length());
    P::apply(mb.data(), b.data(), work.data());
    const double ab = P::inner(a.data(), b.data());
    // a . (M b) has to equal the inner product of a and b. The absolute term keeps the bound
    // usable when that product is close to zero.
    EXPECT_NEAR(Dot(a, mb), ab, 1e-13 * std::fabs(ab) + 1e-14);
    EXPECT_NEAR(P::inner(b.data(), a.data()), ab, 1e-13 * std::fabs(ab));
    EXPECT_GT(P::inner(a.data(), a.data()), 0.0);
}

TYPED_TEST(ModalVectors, DeflationLeavesAVectorMOrthogonalToEveryFoundMode)
{
    using P = TypeParam;
    ModalModel model = P::model();
    std::vector<typename P::V> work(P::length());

    // With no found modes nothing changes.
    auto v = RandomField<typename P::V>(P::length(), 21);
    const auto before = v;
    P::deflate(v.data(), work.data());
    EXPECT_EQ(Dot(v, v), Dot(before, before));

    StoreOrthonormalModes<P>(4, 100);
    // v was left unchanged by the call on the empty list, so before still gives its norm for
    // scaling the rounding tolerance below.
    P::deflate(v.data(), work.data());
    for (const auto* m = P::modes().head; m; m = m->next)
        EXPECT_NEAR(P::inner(v.data(), m->x), 0.0, 1e-13 * std::sqrt(Dot(before, before)));

    // A shape equal to a found mode has nothing left.
    std::vector<typename P::V> copy(P::modes().tail->x, P::modes().tail->x + P::length());
    // Deflation overwrites its argument, hence the copy: passing the tail's own array would
    // destroy the stored mode.
    P::deflate(copy.data(), work.data());
    EXPECT_LT(std::sqrt(Dot(copy, copy)), 1e-13);
}

// The effective masses (1_d^T M x_k)^2 of a complete M-orthonormal set of modes add up, in
// each direction, to the total mass 1_d^T M 1_d, so the factors (their shares) add up to 1.
TYPED_TEST(ModalVectors, ParticipationOfAllModesAddsUpToTheTotalMass)
{
    using P = TypeParam;
    ModalModel model = P::model();
    // One mode per scalar unknown makes the set complete. With fewer, part of the rigid
    // translation would lie outside their span and the shares would sum to less than 1.
    const int modes = static_cast<int>(P::length()) * P::N;
    StoreOrthonormalModes<P>(modes, 7);
    double total = 0.0;
    for (size_t i = 0; i < P::length(); ++i)
        total += mass_diag[i].xx;

    double sums[3] = {0.0, 0.0, 0.0};
    testing::internal::CaptureStdout();
    for (const auto* m = P::modes().head; m; m = m->next) {
        // The fill of -1 exposes entries that are never written: on the six-component path the
        // rotational factors must be set to 0. For three components the second loop below has no
        // passes.
        float out[6] = {-1, -1, -1, -1, -1, -1};
        P::participation(m->x, out);
        for (int d = 0; d < 3; ++d)
            sums[d] += out[d];
        for (int d = 3; d < P::N; ++d)
            EXPECT_EQ(out[d], 0.0f);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    char expected[64];
    std::snprintf(expected, sizeof expected, "Total Mass = %.3g Mass Participation Factor:(", total);
    // rfind from position 0 can match only at the start, so this tests the prefix of the first
    // line printed.
    EXPECT_EQ(printed.rfind(expected, 0), 0u) << printed;
    for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(sums[d], 1.0, 1e-5) << d;
}

// A node of a mixed model's rotations counts its rotary-inertia block into the total mass.
TEST(MassParticipation, TotalMassCountsEveryBlockOfTheMassDiagonal)
{
    ModalModel model(3, false);
    // Only the xx entry, 0.25, goes into the total of 3.25. The vector moves node 0 alone, so its
    // share is 1 / 3.25, printed as 0.308.
    mass_diag[1] = SymMat3d{0.25, 0.5, 0.75, 0.1, 0.0, 0.0};
    std::vector<Vec3d> x(3, Vec3d{0.0, 0.0, 0.0});
    x[0] = Vec3d{1.0, 0.0, 0.0};
    float out[3];
    testing::internal::CaptureStdout();
    lib3::ComputeMassParticipation(x.data(), out);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Total Mass = 3.25 Mass Participation Factor:(0.308, 0, 0 )\n");
    EXPECT_FLOAT_EQ(out[0], 1.0f / 3.25f);
}

// In buckling runs the second operator is G of the second blocks, its fixed directions
// cleared; the inner product leaves the masks out.
TEST(BucklingOperator, AppliesTheSecondBlocksAndClearsFixedDirections)
{
    ModalModel model(3, false);
    solution_type = ST_BUCKLING;
    // Fixes direction y of node 1 only.
    model.fixes[1].flags = NodeFixFlags(0, 2u);
    k11.n = 3;
    // No neighbours: the four row offsets stay zero, so the product consists of the diagonal
    // blocks alone.
    k11.n_adj = 0;
    k11.half = 1;
    k11.xadj = static_cast<int32_t*>(std::calloc(4, sizeof(int32_t)));
    k11.diag2 = static_cast<SymMat3d*>(std::calloc(3, sizeof(SymMat3d)));
    for (int32_t i = 0; i < 3; ++i)
        k11.diag2[i] = SymMat3d{2.0 + i, 1.0, 3.0, 0.5, 0.0, 0.0};
    const std::vector<Vec3d> x{{1.0, 2.0, 3.0}, {-1.0, 1.0, 2.0}, {0.5, 0.5, 0.5}};
    std::vector<Vec3d> y(3), work(3);
    lib3::ApplyMassOperator(y.data(), x.data(), work.data());
    EXPECT_DOUBLE_EQ(y[0].x, 2.0 * 1.0 + 0.5 * 2.0);
    EXPECT_DOUBLE_EQ(y[1].x, 3.0 * -1.0 + 0.5 * 1.0);
    // Unmasked, this would be 0.5 * -1 + 1 * 1 = 0.5. The inner product below still counts that
    // 0.5 in node 1's share of 15.
    EXPECT_EQ(y[1].y, 0.0);
    EXPECT_DOUBLE_EQ(y[1].z, 3.0 * 2.0);
    // x_i . D_i x_i with D_0 x_0 = (3, 2.5, 9), D_1 x_1 = (-2.5, 0.5, 6), D_2 x_2 = (2.25, 0.75, 1.5).
    EXPECT_DOUBLE_EQ(lib3::MassInnerProduct(x.data(), x.data()), 35.0 + 15.0 + 2.25);
    // k11 is global, so its arrays are released and its size and storage flag reset before another
    // test runs.
    k11.freeArrays();
    k11.half = 0;
    k11.n = 0;
}

TEST(EdgeTransforms, NodalAndHierarchicTransformsAreMutualTransposes)
{
    ModalModel model(4, true);
    const size_t n = static_cast<size_t>(n_entities);
    const auto a = RandomField<Vec3d>(n, 1), b = RandomField<Vec3d>(n, 2);
    auto ha = a, hb = b;
    lib3::HierarchicToNodalEdges(ha.data());
    lib3::NodalToHierarchicEdges(hb.data());
    // For transposes H and H^T, (H a) . b = a . (H^T b); the bound scales with the norms of both
    // vectors.
    EXPECT_NEAR(Dot(ha, b), Dot(a, hb), 1e-14 * std::sqrt(Dot(a, a) * Dot(b, b)));

    std::vector<Vec3f> f(n);
    for (size_t i = 0; i < n; ++i)
        f[i] = Vec3f{static_cast<float>(b[i].x), static_cast<float>(b[i].y), static_cast<float>(b[i].z)};
    // The single-precision variant starts from the same b as hb, so the results agree only to
    // float rounding.
    lib3::NodalToHierarchicEdgesF(f.data());
    for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(f[i].x, hb[i].x, 1e-6);
        EXPECT_NEAR(f[i].z, hb[i].z, 1e-6);
    }
}

TEST(EdgeTransforms, ZeroEdgeModesGiveTheMeanOfTheEnds)
{
    ModalModel model(3, true);
    std::vector<Vec3d> v(static_cast<size_t>(n_entities), Vec3d{0.0, 0.0, 0.0});
    v[0] = Vec3d{1.0, 2.0, 3.0};
    v[1] = Vec3d{3.0, 2.0, 1.0};
    v[2] = Vec3d{5.0, 0.0, 1.0};
    // Entries 3 and 4 are the edges between vertices 0-1 and 1-2. The second has end mean (3 + 5)
    // / 2 = 4 in x, from which a unit mode takes sqrt(6) / 4, about 0.612; its y has no mode and
    // stays at the mean, 1.
    v[n_vertex_nodes + 1] = Vec3d{1.0, 0.0, 0.0}; // a quadratic mode on the second edge
    lib3::HierarchicToNodalEdges(v.data());
    EXPECT_DOUBLE_EQ(v[3].x, 2.0);
    EXPECT_DOUBLE_EQ(v[3].z, 2.0);
    EXPECT_DOUBLE_EQ(v[4].x, 4.0 - std::sqrt(6.0) / 4.0);
    EXPECT_DOUBLE_EQ(v[4].y, 1.0);
}

} // namespace
