#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/skinned_box.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

namespace {

constexpr double LENGTH = 10.0;

// Faces at x = 0 (label 1) and at x = LENGTH (label 2).
void AddEndGroups(ModelFile& m)
{
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == LENGTH; }));
}

// Korvath's stresses of the model as the prestress of a Marrun buckling run with the options
// given; the run must succeed.
ChildResult BucklingRun(const ScratchDir& dir, const std::vector<std::string>& options, const std::string& out)
{
    std::vector<std::string> args = {"/in:column.msh", "/buckling:static.out", "/out:" + out};
    args.insert(args.end(), options.begin(), options.end());
    return RunMarrun(args, dir.path());
}

// A column of 10 x 1 x 1 m in 20 boxes with a thin shell skin on its top face, clamped at
// x = 0 and compressed at the other end: a mixed model whose first two load factors (the two
// bending directions, set apart by the skin) lie 2.5 % apart. The tolerance asked for holds
// there as in any other model: both factors, computed in order, agree with a run of 1e-9.
TEST(BucklingRun, SkinnedColumnHonoursTheToleranceAskedFor)
{
    ScratchDir dir;
    ModelFile m = SkinnedBox(20, {LENGTH, 1.0, 1.0});
    AddEndGroups(m);
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {-1.0e6, 0.0, 0.0}, true)};
    m.write(dir.file("column.msh"));
    const ChildResult k = RunKorvath({"/in:column.msh", "/out:static.out"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;

    const ChildResult tight = BucklingRun(dir, {"/f:2", "/epsfreq:1e-9"}, "tight.out");
    ASSERT_EQ(tight.status, 0) << tight.output;
    const std::vector<double> reference = ResultModeValues(dir.file("tight.out"));
    ASSERT_EQ(reference.size(), 2u) << tight.output;
    ASSERT_GT(reference[1] / reference[0], 1.01) << tight.output;

    const ChildResult r = BucklingRun(dir, {"/f:2", "/epsfreq:1e-6"}, "column.out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("epsilon = 1e-06\n"), std::string::npos) << r.output;
    const std::vector<double> computed = PrintedValues(r.output, "corrected lambda = ");
    ASSERT_GE(computed.size(), 2u) << r.output;
    const std::vector<double> written = ResultModeValues(dir.file("column.out"));
    ASSERT_EQ(written.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(computed[i] / reference[i], 1.0, 5e-3) << r.output;
        EXPECT_NEAR(written[i] / computed[i], 1.0, 1e-5) << r.output;
    }
}

} // namespace
