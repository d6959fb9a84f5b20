#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/xml_check.h"

namespace {

// A steel plate 1 x 1 x 0.01 m of one layer of 10 x 10 hexahedra split into tetrahedra,
// clamped at x = 0 and sheared at x = 1: its hierarchic rows are far stiffer than what
// they carry, the case on which the whole-system iteration used to stop on its stagnation
// rule with a residual above the load.
ModelFile ThinPlate()
{
    ModelFile m = BoxMesh(10, 10, 1, {1.0, 1.0, 0.01}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0}, true)};
    return m;
}

// The plate solved to 1e-12, the reference of both tests below: solved once.
const SolvedRun& TightThinPlate()
{
    static const SolvedRun tight = Solve(ThinPlate(), {"/p:2", "/epsCG:1e-12", "/epsX:1e-12"});
    return tight;
}

double DistanceToTight(const SolvedRun& tight, const SolvedRun& run)
{
    const size_t n = tight.results.entities3.size();
    EXPECT_EQ(run.results.entities3.size(), n);
    const DisplacementDifference d =
        CompareDisplacements(EntityDisplacements(tight.results, n), EntityDisplacements(run.results, n));
    EXPECT_GT(d.largest_z, 0.0);
    return d.difference / d.largest_z;
}

// The whole-system iteration stops on its tolerance as the condensed solve does: both end
// within 3e-4 of the largest deflection from the tight solution of the same system (2.5e-4
// and 2.2e-4 with double hierarchic blocks, whose plate bends as the quadratic tetrahedra
// do; the stagnation stop left 2.3e-3), and the console says how it stopped.
TEST(WholeSystemSolve, ThinPlateReachesTheTolerance)
{
    const ModelFile m = ThinPlate();
    const SolvedRun& tight = TightThinPlate();
    const SolvedRun condensed = Solve(m, {"/p:2"});
    const SolvedRun whole = Solve(m, {"/p:2", "/solveRM"});
    ASSERT_TRUE(tight.results.ok && condensed.results.ok && whole.results.ok);
    EXPECT_LT(DistanceToTight(tight, condensed), 3e-4);
    EXPECT_LT(DistanceToTight(tight, whole), 3e-4) << whole.child.output;
    EXPECT_NE(whole.child.output.find("PCG converged after "), std::string::npos) << whole.child.output;
    EXPECT_EQ(whole.child.output.find("stagnated"), std::string::npos) << whole.child.output;
}

// Under a tight tolerance the whole-system iteration goes on while it converges, however
// slowly: from a residual of 1e-4 on, the plate's iterate moves less than 1e-5 of its size
// per hundred steps, which once stopped it as stagnated at 4e-5 against its 4e-6 (fatal 16).
// Both solvers then end within 2e-6 of the largest deflection from the tight solution (2e-7
// each; the tolerance is 4e-6).
TEST(WholeSystemSolve, ThinPlateConvergesUnderATightTolerance)
{
    const ModelFile m = ThinPlate();
    const SolvedRun& tight = TightThinPlate();
    const SolvedRun condensed = Solve(m, {"/p:2", "/epsCG:1e-9"});
    const SolvedRun whole = Solve(m, {"/p:2", "/epsCG:1e-9", "/solveRM"});
    ASSERT_TRUE(tight.results.ok) << tight.child.output.substr(0, 2000);
    ASSERT_TRUE(condensed.results.ok) << condensed.child.output.substr(0, 2000);
    ASSERT_TRUE(whole.results.ok) << whole.child.output.substr(whole.child.output.size() > 3000 ? whole.child.output.size() - 3000 : 0);
    EXPECT_LT(DistanceToTight(tight, condensed), 2e-6);
    EXPECT_LT(DistanceToTight(tight, whole), 2e-6);
    EXPECT_NE(whole.child.output.find("PCG converged after "), std::string::npos);
    EXPECT_EQ(whole.child.output.find("stagnated"), std::string::npos);
}

// The figure of the "Normalized residual" line is the one the last iteration stopped on:
// within the refined levels' tolerance (epsCG^0.6), and the rnr of the last step printed.
TEST(WholeSystemSolve, NormalizedResidualIsWhatTheIterationStoppedOn)
{
    for (const bool whole : {false, true}) {
        ScratchDir dir;
        CantileverExample().write(dir.file("m.msh"));
        std::vector<std::string> args = {"/in:m.msh", "/p:2"};
        if (whole)
            args.push_back("/solveRM");
        const ChildResult r = RunKorvath(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string mark = "Normalized residual: ";
        const size_t at = r.output.find(mark);
        ASSERT_NE(at, std::string::npos) << r.output;
        const double printed = std::atof(r.output.c_str() + at + mark.size());
        EXPECT_GT(printed, 0.0) << r.output;
        EXPECT_LE(printed, std::pow(1e-5, 0.6)) << r.output;
        // The last step's rnr, as the iteration printed it (four or five digits).
        const size_t step = r.output.rfind("rnr = ", at);
        ASSERT_NE(step, std::string::npos) << r.output;
        const double last = std::atof(r.output.c_str() + step + 6);
        EXPECT_NEAR(printed, last, 1e-3 * last) << r.output;
    }
}

// With /epsX:0.1 (a stagnation threshold of 0.01) the iterate stands still long before the
// tolerance: the answer is not the one asked for, and the run fails with the stop and the
// residual it left on the console and in the XML log, and writes no results.
TEST(WholeSystemSolve, AStagnationStopAboveTheToleranceFailsTheRun)
{
    ScratchDir dir;
    ThinPlate().write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:2", "/solveRM", "/epsX:0.1", "/xmlLog:log.xml"}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(16)) << r.output;
    const std::string stop = "----- Warning #1: 'PCG stagnated after ";
    const size_t at = r.output.find(stop);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" above its tolerance 0.001'", at), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Fatal error #16: '1 solves stopped on stagnation above their tolerance, the largest "
                            "relative residual left is "),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
    ExpectNothingLeftByFatal(dir, "m.out");

    const XmlDocument d = ParseXml(ReadWholeFile(dir.file("log.xml")));
    ASSERT_TRUE(d.ok) << d.error;
    const XmlElement* iterations = d.root.child("SolveDetailData")->child("SolveData")->child("CGIterationsData");
    ASSERT_NE(iterations, nullptr);
    const XmlElement* stagnation = iterations->child("Stagnation");
    ASSERT_NE(stagnation, nullptr);
    EXPECT_EQ(stagnation->attribute("NumStops"), "1");
    EXPECT_GT(std::stod(stagnation->attribute("LargestRelativeResidual")), 1e-3);
}

} // namespace
