#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/modal_results_file.h"
#include "tests/support/child_process.h"
#include "tests/support/lagrange_tets.h"
#include "tests/support/model_writer.h"
#include "tests/support/ring_mesh.h"
#include "tests/support/test_math.h"

namespace {

bool AtTheRoot(const Vec3d& p) { return p.x == 0.0; }

ModelFile ClampedAtTheRoot(const ModelBuilder& mesh)
{
    ModelFile m = mesh.build();
    m.addFaceGroup(1, m.facesWhere(AtTheRoot));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    return m;
}

// The same mesh with its nodes in another order: every third from the last down, then the rest.
ModelBuilder Renumbered(const ModelBuilder& mesh)
{
    const int32_t n = mesh.nodeCount();
    std::vector<int32_t> order;
    for (int32_t i = n - 1; i >= 0; i -= 3)
        order.push_back(i);
    for (int32_t i = 0; i < n; ++i)
        if ((n - 1 - i) % 3 != 0)
            order.push_back(i);
    std::vector<int32_t> at(static_cast<size_t>(n));
    ModelBuilder b;
    for (int32_t i : order)
        at[i] = b.addNode(mesh.node(i));
    for (const auto& t : mesh.tets())
        b.addTet(at[t[0]], at[t[1]], at[t[2]], at[t[3]]);
    return b;
}

ResponseResults RunOrderedModes(const ModelFile& m, const std::vector<std::string>& options)
{
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    std::vector<std::string> args = {"/in:m.msh"};
    args.insert(args.end(), options.begin(), options.end());
    const ChildResult r = RunMarrun(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    ResponseResults f = ReadResponseResults(dir.file("m.out"));
    EXPECT_TRUE(f.ok) << r.output;
    return f;
}

struct ClampedBar {
    const char* name;
    int32_t nx, ny, nz;
    Vec3d size;
    int32_t modes;
};

void PrintTo(const ClampedBar& b, std::ostream* os) { *os << b.name; }

class ModesInOrder : public ::testing::TestWithParam<ClampedBar> {};

// The default run outputs the lowest modes of the pencil, in order, none passed over: the
// cantilever's third torsion mode (3606 Hz) is its twelfth, and the box's twenty modes hold
// close pairs and triples. Within the default tolerance of 1e-3 on lambda (with a mode
// passed over the twelfth was the next one, 0.7 % higher; the box was 2.75 % off at its
// modes 12 and 13).
TEST_P(ModesInOrder, AreTheExactPencils)
{
    const ClampedBar& b = GetParam();
    const ModelBuilder mesh = BoxMesh(b.nx, b.ny, b.nz, b.size);
    const ResponseResults r = RunOrderedModes(ClampedAtTheRoot(mesh), {"/f:" + std::to_string(b.modes)});
    LagrangeProblem problem;
    problem.young = STEEL_YOUNG;
    problem.poisson = STEEL_POISSON;
    problem.clamped = AtTheRoot;
    const std::vector<double> exact = LagrangeTetFrequencies(mesh, problem, STEEL_DENSITY, b.modes);
    ASSERT_EQ(r.frequencies.size(), exact.size());
    for (size_t i = 0; i < exact.size(); ++i)
        EXPECT_NEAR(r.frequencies[i] / exact[i], 1.0, 1e-3) << "mode " << i << ": " << exact[i] << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Marrun, ModesInOrder,
                         ::testing::Values(ClampedBar{"Cantilever", 30, 3, 3, {1.0, 0.1, 0.1}, 12},
                                           ClampedBar{"Box", 6, 2, 2, {0.6, 0.2, 0.2}, 20}),
                         [](const ::testing::TestParamInfo<ClampedBar>& i) { return i.param.name; });

// Only the nodes' numbers differ: the start vectors belong to the points and the span of
// the modes is sorted out as a whole, so the frequencies agree to far below the tolerance
// (0.8 % apart at the block's tenth mode when the start vector followed the numbering).
TEST(ModesOfARenumberedBlock, AreTheBlocksOwn)
{
    const ModelBuilder mesh = BoxMesh(3, 2, 2, {0.3, 0.2, 0.2});
    const ResponseResults one = RunOrderedModes(ClampedAtTheRoot(mesh), {"/f:10"});
    const ResponseResults other = RunOrderedModes(ClampedAtTheRoot(Renumbered(mesh)), {"/f:10"});
    ASSERT_EQ(one.frequencies.size(), 10u);
    ASSERT_EQ(other.frequencies.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(other.frequencies[i] / one.frequencies[i], 1.0, 1e-6) << "mode " << i;
}

// A clamped steel cylinder of radius 0.05 and length 1 (a bore of 0.005 at its axis, arcs
// followed by curved mid-side points): its torsion mode (c / 4L = 802 Hz, 830 Hz on this
// mesh) lies between the second and the third bending pair, and the default run's first
// six modes hold it, as a tight run's do. The torsion mode turns the sections: its motion
// runs round the axis.
TEST(ClampedCylinderModes, HoldTheTorsionMode)
{
    RingMesh cylinder = ThickRingMesh(2, 8, 10, 0.005, 0.05, 1.0);
    ModelFile& m = cylinder.model;
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    const ResponseResults plain = RunOrderedModes(m, {"/f:6"});
    const ResponseResults tight = RunOrderedModes(m, {"/f:6", "/epsfreq:1e-8"});
    ASSERT_EQ(plain.frequencies.size(), 6u);
    ASSERT_EQ(tight.frequencies.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(plain.frequencies[i] / tight.frequencies[i], 1.0, 1e-3) << "mode " << i;
    ASSERT_EQ(plain.modes.size(), 6u);
    int32_t torsion = 0;
    for (size_t i = 0; i < 6; ++i) {
        double round = 0.0, across = 0.0;
        for (size_t k = 0; k < cylinder.cylindrical.size(); ++k) {
            const Vec3d& u = plain.modes[i].displacements.at(k);
            const double t = cylinder.cylindrical[k].y;
            const double tangential = -u.x * std::sin(t) + u.y * std::cos(t);
            round += tangential * tangential;
            across += u.x * u.x + u.y * u.y + u.z * u.z - tangential * tangential;
        }
        if (round > 100.0 * across) {
            ++torsion;
            EXPECT_NEAR(plain.frequencies[i], 830.0, 10.0) << "mode " << i;
        }
    }
    EXPECT_EQ(torsion, 1);
}

} // namespace
