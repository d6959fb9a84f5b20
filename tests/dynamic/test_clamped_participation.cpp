#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/modal_results_file.h"
#include "tests/support/child_process.h"
#include "tests/support/lagrange_tets.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

bool OnTheClamp(const Vec3d& p) { return p.x == 0.0; }

// A steel box of 0.6 x 0.2 x 0.2 m in 6 x 2 x 2 boxes clamped at x = 0, its first 150 modes:
// over modes that are orthonormal in the mass of the free directions, the participation in
// each direction adds up to at most the free mass's share of the total (Bessel), and over
// this many to most of it. (With mass on the penalty-held clamp the sums were 0.993 to
// 0.995 against a free share of 0.958: the clamp itself moved in the higher modes.)
TEST(ClampedParticipation, AddsUpToAtMostTheFreeMassShare)
{
    const ModelBuilder mesh = BoxMesh(6, 2, 2, {0.6, 0.2, 0.2});
    ModelFile m = mesh.build();
    m.addFaceGroup(1, m.facesWhere(OnTheClamp));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    ScratchDir dir;
    m.write(dir.file("box.msh"));
    const ChildResult r = RunMarrun({"/in:box.msh", "/f:150"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const ResponseResults results = ReadResponseResults(dir.file("box.out"));
    ASSERT_TRUE(results.ok);
    ASSERT_EQ(results.participation.size(), 150u);

    LagrangeProblem problem;
    problem.young = STEEL_YOUNG;
    problem.poisson = STEEL_POISSON;
    problem.clamped = OnTheClamp;
    const double free_share = LagrangeTetFreeMassShare(mesh, problem, STEEL_DENSITY);
    ASSERT_LT(free_share, 0.97);
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (const auto& p : results.participation)
            sum += p[k];
        EXPECT_LE(sum, free_share + 1e-4) << "direction " << k;
        EXPECT_GT(sum, 0.9 * free_share) << "direction " << k;
    }
}

} // namespace
