#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/modal_results_file.h"
#include "tests/support/child_process.h"
#include "tests/support/lagrange_tets.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

bool AtTheBarRoot(const Vec3d& p) { return p.x == 0.0; }

// A steel bar 1 x 0.1 x 0.1 in nx x ny x nz boxes clamped at x = 0, asked for `modes`
// modes (0: every mode the unknowns hold).
struct DeflatedBar {
    int32_t nx, ny, nz;
    int32_t modes;
};

void PrintTo(const DeflatedBar& b, std::ostream* os)
{
    *os << b.nx << "x" << b.ny << "x" << b.nz << " /f:" << b.modes;
}

class DeflatedBarModes : public ::testing::TestWithParam<DeflatedBar> {};

// Modes found later are deflated against those found first, and each of those holds a
// residual up to its bound: the part of a later mode's residual along their mass images is
// out of a deflated iteration's reach. Judged on the whole residual, sound bars ended with
// fatal 16 where the value was right (the 3 x 1 x 1 bar's check mode at 0.035 for 0.0316),
// or on a mixture of two modes the deflation held (3857.7 Hz between 3832.0 and 3909.9 on
// the 6 x 2 x 2 bar). Every value matches the exact pencil within the default tolerance.
TEST_P(DeflatedBarModes, MatchTheExactPencil)
{
    const DeflatedBar& b = GetParam();
    const ModelBuilder mesh = BoxMesh(b.nx, b.ny, b.nz, {1.0, 0.1, 0.1});
    ModelFile m = mesh.build();
    m.addFaceGroup(1, m.facesWhere(AtTheBarRoot));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    LagrangeProblem problem;
    problem.young = STEEL_YOUNG;
    problem.poisson = STEEL_POISSON;
    problem.clamped = AtTheBarRoot;
    // The p2 unknowns: vertex and edge nodes off the clamped face, three components each.
    const int32_t points = (2 * b.nx + 1) * (2 * b.ny + 1) * (2 * b.nz + 1);
    const int32_t all = 3 * (points - (2 * b.ny + 1) * (2 * b.nz + 1));
    const int32_t modes = b.modes > 0 ? b.modes : all;
    const std::vector<double> exact = LagrangeTetFrequencies(mesh, problem, STEEL_DENSITY, modes);

    ScratchDir dir;
    m.write(dir.file("bar.msh"));
    const ChildResult r = RunMarrun({"/in:bar.msh", "/f:" + std::to_string(modes)}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    const ResponseResults f = ReadResponseResults(dir.file("bar.out"));
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.frequencies.size(), exact.size());
    for (size_t i = 0; i < exact.size(); ++i)
        EXPECT_NEAR(f.frequencies[i] / exact[i], 1.0, 1e-3) << "mode " << i << ": " << exact[i] << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Marrun, DeflatedBarModes,
                         ::testing::Values(DeflatedBar{3, 1, 1, 6}, DeflatedBar{4, 1, 1, 20}, DeflatedBar{6, 2, 2, 12},
                                           DeflatedBar{6, 2, 2, 20}, DeflatedBar{6, 2, 2, 150},
                                           DeflatedBar{6, 1, 1, 0}));

} // namespace
