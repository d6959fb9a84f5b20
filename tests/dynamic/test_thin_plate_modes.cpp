#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/thin_plate_pencil.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"

namespace {

// A run that ends in error: fatal 16 naming the mode it gave up after 5000 steps, and no
// results.
void ExpectModeGivenUp(const ChildResult& r, const ScratchDir& dir)
{
    EXPECT_EQ(r.status, FatalStatus(16)) << r.output;
    EXPECT_NE(r.output.find("Fatal error #16: 'Diverging CGM: mode "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" did not converge in 5001 steps"), std::string::npos) << r.output;
    EXPECT_TRUE(ResultModeValues(dir.file("plate.out")).empty()) << r.output;
}

class ThinPlateModes : public ::testing::TestWithParam<double> {};

// The thinner the plate, the more slowly the iteration's value falls: a mode that stopped
// when its value changed by less than the tolerance in a step was 14 times too high at
// 1/1000 (5.5 % at 1/100), with exit 0. A mode is an answer only with its residual small
// too: the first two frequencies match the exact pencil to 1e-3, or the run ends with fatal
// 16 naming the mode it gave up and writes no results. (On these plates the iteration does
// not reach the residual within its 5000 steps: bench/bench_thin_plate_modes.cpp.) So too
// under a tight tolerance, where a long cycle that no longer lowers the residual ends the mode
// if its value has settled over the cycle: here the value still falls.
TEST_P(ThinPlateModes, MatchTheExactPencilOrEndTheRunInError)
{
    const double h = GetParam();
    const ClampedThinPlate plate = MakeClampedThinPlate(h);
    const std::vector<double> exact = ClampedThinPlateFrequencies(plate, 2);
    for (const char* tolerance : {"/epsfreq:0", "/epsfreq:1e-8"}) {
        ScratchDir dir;
        plate.model.write(dir.file("plate.msh"));
        const ChildResult r = RunMarrun({"/in:plate.msh", "/f:2", tolerance}, dir.path());
        // Its elements' aspect ratios pass the distortion limit at 1/1000 only (58; 19 at
        // 1/333): there the run says it models a thin wall in solids and points to shells.
        EXPECT_EQ(r.output.find("a thin wall meshed with solids locks in bending") != std::string::npos,
                  h < 1.0 / 500)
            << r.output.substr(0, 3000);
        if (r.status != 0) {
            ExpectModeGivenUp(r, dir);
            continue;
        }
        const std::vector<double> f = ResultModeValues(dir.file("plate.out"));
        ASSERT_EQ(f.size(), 2u) << r.output;
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(f[i] / exact[i], 1.0, 1e-3) << "h = " << h << ", " << tolerance << ", mode " << i << ": "
                                                    << f[i] << " Hz against " << exact[i];
    }
}

class ThinPlateBuckling : public ::testing::TestWithParam<double> {};

// The same plates pressed in their plane: the first load factor matches the exact pencil to
// 1e-3, or the run ends with fatal 16 naming the mode (44 % too high a factor at 1/333 was
// once reported with exit 0).
TEST_P(ThinPlateBuckling, MatchesTheExactPencilOrEndsTheRunInError)
{
    const double h = GetParam();
    const PressedThinPlate plate = MakePressedThinPlate(h, 1.0e6);
    ScratchDir dir;
    plate.model.write(dir.file("plate.msh"));
    const ChildResult k = RunKorvath({"/in:plate.msh", "/out:static.out"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;
    const ChildResult r = RunMarrun({"/in:plate.msh", "/buckling:static.out", "/f:1", "/out:plate.out"}, dir.path());
    if (r.status != 0) {
        ExpectModeGivenUp(r, dir);
        return;
    }
    const std::vector<double> exact = PressedThinPlateLoadFactors(plate, 1);
    const std::vector<double> f = ResultModeValues(dir.file("plate.out"));
    ASSERT_EQ(f.size(), 1u) << r.output;
    EXPECT_NEAR(f[0] / exact[0], 1.0, 1e-3) << "h = " << h << ": " << f[0] << " against " << exact[0];
}

INSTANTIATE_TEST_SUITE_P(Thicknesses, ThinPlateBuckling, ::testing::Values(1.0 / 100, 1.0 / 333, 1.0 / 1000));

// The reference itself: at 1/100 the iteration does reach the first mode (in some 3500
// steps), and there it agrees with the pencil to 1e-5.
TEST(ThinPlatePencil, FirstModeOfTheThickestPlateAgreesWithTheIteration)
{
    const ClampedThinPlate plate = MakeClampedThinPlate(1.0 / 100);
    ScratchDir dir;
    plate.model.write(dir.file("plate.msh"));
    const ChildResult r = RunMarrun({"/in:plate.msh", "/f:1"}, dir.path());
    const std::vector<double> computed = PrintedValues(r.output, "frequency = ");
    ASSERT_FALSE(computed.empty()) << r.output;
    EXPECT_NEAR(computed[0] / ClampedThinPlateFrequencies(plate, 1)[0], 1.0, 1e-5) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Thicknesses, ThinPlateModes, ::testing::Values(1.0 / 100, 1.0 / 333, 1.0 / 1000));

} // namespace
