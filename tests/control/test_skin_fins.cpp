#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elements/block_ops.h"
#include "elements/dense_solve.h"
#include "tests/support/element_fixtures.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/skinned_box.h"
#include "tests/support/test_math.h"

namespace {

constexpr int32_t PIN = 1, ROLLER = 2, TIP = 3;
constexpr double BOX_LOAD = 500.0;

// A steel box 1 x 0.1 x 0.1 of 4 x 1 x 1 hexahedra with a shell skin of the given thickness
// over its top face, continued past x = 1 as a fin of two 0.25 x 0.1 rectangles to x = 1.5; on a pin line
// (x = 0, z = 0) and a roller line (x = 1, z = 0), 500 N down on the fin's tip.
ModelFile BoxWithSkinFin(double thickness)
{
    ModelFile m = SkinnedBox(4, {1.0, 0.1, 0.1}, 2);
    for (ModelThickness& t : m.thicknesses)
        t.thickness = thickness;
    m.addNodeGroup(PIN, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0 && p.z == 0.0; }));
    m.addNodeGroup(ROLLER, m.nodesWhere([](const Vec3d& p) { return p.x == 1.0 && p.z == 0.0; }));
    m.addNodeGroup(TIP, m.nodesWhere([](const Vec3d& p) { return p.x == 1.5; }));
    m.loads = {FixedConstraint(PIN, PIN, 0x7), FixedConstraint(ROLLER, ROLLER, 0x4),
               ForceLoad(TIP, TIP, {0.0, 0.0, -BOX_LOAD}, true)};
    return m;
}

constexpr Vec3d CANTILEVER_LOAD = {120.0, -200.0, 150.0};

// The steel cantilever 0.1 x 0.1 x 1 of 2 x 2 x 20 hexahedra clamped at z = 0, with a shell
// skin of the given thickness over its side y = 0 up to z = 0.25, continued past x = 0.1 as a
// fin to x = 0.2; a general force on its free end.
ModelFile CantileverWithSkinFin(double thickness)
{
    ModelBuilder b;
    AddBoxMesh(b, 2, 2, 20, {0.0, 0.0, 0.0}, {0.1, 0.1, 1.0});
    constexpr int32_t ROWS = 5;
    // The nodes of the plane y = 0 by column (x = 0, 0.05, 0.1 of the box, then the fin's).
    std::vector<std::array<int32_t, ROWS + 1>> column(5);
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t k = 0; k <= ROWS; ++k)
            column[i][k] = i < 3 ? i + 9 * k : b.addNode({0.05 * i, 0.0, 0.05 * k});
    for (int32_t k = 0; k < ROWS; ++k)
        for (int32_t i = 0; i < 4; ++i) {
            b.addTriangle(column[i][k], column[i + 1][k], column[i + 1][k + 1]);
            b.addTriangle(column[i][k], column[i][k + 1], column[i + 1][k + 1]);
        }
    ModelFile m = b.build();
    for (ModelThickness& t : m.thicknesses)
        t.thickness = thickness;
    m.addFaceGroup(PIN, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(TIP, m.facesWhere([](const Vec3d& p) { return p.z == 1.0; }));
    m.loads = {FixedConstraint(PIN, PIN, 0x7), ForceLoad(TIP, TIP, CANTILEVER_LOAD, true)};
    return m;
}

Mat3d Mirror(const Vec3d& normal)
{
    const Vec3d n = Unit(normal);
    const double v[3] = {n.x, n.y, n.z};
    Mat3d q;
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            q.a[3 * r + c] = (r == c ? 1.0 : 0.0) - 2.0 * v[r] * v[c];
    return q;
}

Vec3d Part(const std::array<float, 6>& v, int32_t first) { return {v[first], v[first + 1], v[first + 2]}; }

double Largest(const Vec3d& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

// Results order xx, xy, xz, yy, yz, zz.
SymMat3d StressTensor(const std::array<float, 6>& s) { return SymMat3d{s[0], s[3], s[5], s[1], s[2], s[4]}; }

// The reactions of every record add up to minus the applied load.
void ExpectBalanced(const ResultsFile& f, const Vec3d& load, const char* what)
{
    Vec3d sum{0.0, 0.0, 0.0};
    for (const ReactionRecord& r : f.constraints)
        sum = Vec3d{sum.x + r.force[0], sum.y + r.force[1], sum.z + r.force[2]};
    const double scale = NormVec3d(&load);
    EXPECT_NEAR(sum.x, -load.x, 1e-5 * scale) << what;
    EXPECT_NEAR(sum.y, -load.y, 1e-5 * scale) << what;
    EXPECT_NEAR(sum.z, -load.z, 1e-5 * scale) << what;
}

// The run of the model moved by q (a rotation or a mirror) gives the moved answer of the run
// of the model: translations and forces are vectors, rotations pseudo-vectors (a mirror turns
// them the other way), stresses tensors, the skin's surface on the solid and its outer one
// included (a mirror reverses the skin's triangles, which once swapped the surfaces).
void ExpectMovedAnswer(const ResultsFile& a, const ResultsFile& b, const Mat3d& q, double load, const char* what)
{
    ASSERT_EQ(a.entities3.size(), b.entities3.size()) << what;
    ASSERT_EQ(a.entities6.size(), b.entities6.size()) << what;
    ASSERT_GT(a.entities6.size(), 0u) << what;
    const double sense = DetMat3d(&q);
    double u_scale = 0.0, r_scale = 0.0, s_scale = 0.0;
    for (const std::vector<EntityResult>* list : {&a.entities3, &a.entities6})
        for (const EntityResult& e : *list) {
            u_scale = std::max(u_scale, Largest(Part(e.displacement, 0)));
            for (float s : e.stress)
                s_scale = std::max(s_scale, static_cast<double>(std::fabs(s)));
        }
    for (const EntityResult& e : a.entities6)
        r_scale = std::max(r_scale, Largest(Part(e.displacement, 3)));
    auto expect_vector = [&](const Vec3d& base, const Vec3d& moved, double factor, double scale, const char* kind,
                             size_t i) {
        const Vec3d want = Apply(q, base);
        EXPECT_NEAR(moved.x, factor * want.x, 1e-5 * scale) << what << ": " << kind << " " << i;
        EXPECT_NEAR(moved.y, factor * want.y, 1e-5 * scale) << what << ": " << kind << " " << i;
        EXPECT_NEAR(moved.z, factor * want.z, 1e-5 * scale) << what << ": " << kind << " " << i;
    };
    for (size_t i = 0; i < a.entities3.size(); ++i) {
        expect_vector(Part(a.entities3[i].displacement, 0), Part(b.entities3[i].displacement, 0), 1.0, u_scale,
                      "solid translation", i);
        const SymMat3d base = StressTensor(a.entities3[i].stress);
        Mat3d qs, want;
        MulMat3dSymMat3d(&qs, &q, &base);
        MulMat3dMat3dT(&want, &qs, &q);
        const Mat3d got = Full(StressTensor(b.entities3[i].stress));
        for (int32_t c = 0; c < 9; ++c)
            EXPECT_NEAR(got.a[c], want.a[c], 1e-4 * s_scale) << what << ": solid stress " << i << " component " << c;
    }
    double s6_scale = 0.0;
    for (const EntityResult& e : a.entities6)
        for (int32_t k = 0; k < 6; ++k)
            s6_scale = std::max({s6_scale, static_cast<double>(std::fabs(e.stress[k])),
                                 static_cast<double>(std::fabs(e.stress2[k]))});
    auto expect_tensor = [&](const std::array<float, 6>& base, const std::array<float, 6>& moved, const char* kind,
                             size_t i) {
        const SymMat3d s = StressTensor(base);
        Mat3d qs, want;
        MulMat3dSymMat3d(&qs, &q, &s);
        MulMat3dMat3dT(&want, &qs, &q);
        const Mat3d got = Full(StressTensor(moved));
        for (int32_t c = 0; c < 9; ++c)
            EXPECT_NEAR(got.a[c], want.a[c], 1e-4 * s6_scale) << what << ": " << kind << " " << i << " component " << c;
    };
    for (size_t i = 0; i < a.entities6.size(); ++i) {
        expect_vector(Part(a.entities6[i].displacement, 0), Part(b.entities6[i].displacement, 0), 1.0, u_scale,
                      "skin translation", i);
        expect_vector(Part(a.entities6[i].displacement, 3), Part(b.entities6[i].displacement, 3), sense, r_scale,
                      "skin rotation", i);
        expect_tensor(a.entities6[i].stress, b.entities6[i].stress, "skin surface on the solid", i);
        expect_tensor(a.entities6[i].stress2, b.entities6[i].stress2, "skin outer surface", i);
    }
    ASSERT_EQ(a.constraints.size(), b.constraints.size()) << what;
    for (size_t r = 0; r < a.constraints.size(); ++r) {
        const ReactionRecord &ra = a.constraints[r], &rb = b.constraints[r];
        expect_vector({ra.force[0], ra.force[1], ra.force[2]}, {rb.force[0], rb.force[1], rb.force[2]}, 1.0, load,
                      "reaction", r);
        // The models are about a metre long: their moments are of the load's size.
        expect_vector({ra.moment[0], ra.moment[1], ra.moment[2]}, {rb.moment[0], rb.moment[1], rb.moment[2]}, sense,
                      load, "reaction moment", r);
    }
}

struct SkinFinCase {
    const char* name;
    ModelFile (*model)(double);
    double thickness;
    int32_t level;
    Mat3d mirror, turn;
};

void PrintTo(const SkinFinCase& c, std::ostream* os) { *os << c.name; }

class SkinFins : public ::testing::TestWithParam<SkinFinCase> {};

// A skin over a solid face running on as a fin is a flat shell region whose turn about its
// normal no solid holds. The mirrored and the turned model give the mirrored and the turned
// answer, and the supports hold the load, for skins of 0.1 to 10 mm. (Once the region's
// uniform turn was left to rounding: 0.17 rad in the mirrored cantilever whose rotations are
// 3e-5 rad, 7e-6 rad in the turned 10 mm box, 1.5e-4 of its largest rotation.)
TEST_P(SkinFins, MirroredAndTurnedModelsGiveTheMovedAnswer)
{
    const SkinFinCase& c = GetParam();
    const std::vector<std::string> options = {"/p:" + std::to_string(c.level), "/epsCG:1e-12"};
    const ModelFile m = c.model(c.thickness);
    const Vec3d load = m.loads.back().value;
    const SolvedRun base = Solve(m, options);
    ASSERT_TRUE(base.results.ok) << base.child.output;
    ExpectBalanced(base.results, load, "the model");
    for (const auto& [q, what] : {std::pair{c.mirror, "mirrored"}, std::pair{c.turn, "turned"}}) {
        ModelFile moved = m;
        TurnModel(moved, q);
        const SolvedRun run = Solve(moved, options);
        ASSERT_TRUE(run.results.ok) << run.child.output;
        ExpectBalanced(run.results, Apply(q, load), what);
        ExpectMovedAnswer(base.results, run.results, q, NormVec3d(&load), what);
    }
}

const Mat3d BOX_MIRROR = Mirror({1.0, 0.0, 0.0}), BOX_TURN = RotationAbout({0.0, 0.0, 1.0}, M_PI / 6.0);
const Mat3d CANTILEVER_MIRROR = Mirror({1.0, 2.0, 2.0});

INSTANTIATE_TEST_SUITE_P(Models, SkinFins,
                         ::testing::Values(SkinFinCase{"Box1mmP1", BoxWithSkinFin, 0.001, 1, BOX_MIRROR, BOX_TURN},
                                           SkinFinCase{"Box01mmP3", BoxWithSkinFin, 0.0001, 3, BOX_MIRROR, BOX_TURN},
                                           SkinFinCase{"Box10mmP2", BoxWithSkinFin, 0.01, 2, BOX_MIRROR, BOX_TURN},
                                           SkinFinCase{"Cantilever5mmP1", CantileverWithSkinFin, 0.005, 1,
                                                       CANTILEVER_MIRROR, element_fixtures::Turn()},
                                           SkinFinCase{"Cantilever5mmP2", CantileverWithSkinFin, 0.005, 2,
                                                       CANTILEVER_MIRROR, element_fixtures::Turn()}),
                         [](const ::testing::TestParamInfo<SkinFinCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

class SkinOrientation : public ::testing::TestWithParam<SkinFinCase> {};

// Which way a shell's triangle runs decides which of its surfaces is its first, nothing
// physical: with every skin and fin triangle reversed, every translation, rotation, solid
// stress and reaction is the same, and so is each physical surface of the skin, the one on
// the solid blended with the solids' stresses at its nodes and the outer one kept apart,
// with the fin's sides following the skin's. (The element's first surface was always the
// blended one: at a node of the cantilever the outer sxx was 2.501 MPa as written and
// 1.134 MPa reversed, 114 % of the largest skin stress.) Both runs solve to /epsCG:1e-12 and
// are compared as the moved models are.
TEST_P(SkinOrientation, ReversedTrianglesGiveTheSameAnswer)
{
    const SkinFinCase& c = GetParam();
    const std::vector<std::string> options = {"/p:" + std::to_string(c.level), "/epsCG:1e-12"};
    const ModelFile m = c.model(c.thickness);
    ModelFile reversed = m;
    for (ModelShell& s : reversed.shells)
        s.face = -s.face;
    const SolvedRun a = Solve(m, options), b = Solve(reversed, options);
    ASSERT_TRUE(a.results.ok && b.results.ok) << a.child.output << b.child.output;
    ExpectMovedAnswer(a.results, b.results, RotationAbout({0.0, 0.0, 1.0}, 0.0), NormVec3d(&m.loads.back().value),
                      "reversed");
}

INSTANTIATE_TEST_SUITE_P(Models, SkinOrientation,
                         ::testing::Values(SkinFinCase{"Box1mmP1", BoxWithSkinFin, 0.001, 1, {}, {}},
                                           SkinFinCase{"Box1mmP2", BoxWithSkinFin, 0.001, 2, {}, {}},
                                           SkinFinCase{"Cantilever5mmP1", CantileverWithSkinFin, 0.005, 1, {}, {}},
                                           SkinFinCase{"Cantilever5mmP2", CantileverWithSkinFin, 0.005, 2, {}, {}}),
                         [](const ::testing::TestParamInfo<SkinFinCase>& i) { return std::string(i.param.name); });

} // namespace
