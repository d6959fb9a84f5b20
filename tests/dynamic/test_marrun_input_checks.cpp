#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"

namespace {

ChildResult RunMarrunOn(const std::vector<std::string>& args, const std::string& folder)
{
    return RunChild(MARRUN_EXE, args, folder);
}

// A steel column of 4 x 1 x 1 m in 4 x 1 x 1 boxes clamped at x = 0 and pressed at x = 4.
ModelFile ShortPressedColumn()
{
    ModelFile m = BoxMesh(4, 1, 1, {4.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 4.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {-1.0e6, 0.0, 0.0}, true)};
    return m;
}

struct PrestressFault {
    const char* name;
    size_t at;     // the byte the patch writes to
    float value;   // written as a float unless kind is set
    bool kind;     // write the int32 3 (a thermal solution) instead
    const char* text;
};

class PrestressFaults : public ::testing::TestWithParam<PrestressFault> {};

// The column's static results as a prestress file, patched: its first stress made NaN (35:
// signature, version, kind, contact byte, components and four counts before the records), or
// its kind made thermal, which holds no stresses (it ended with fatal 39 and no text). Each is
// fatal 39 saying what it is.
TEST_P(PrestressFaults, AreFatal39SayingWhat)
{
    const PrestressFault& c = GetParam();
    ScratchDir dir;
    ShortPressedColumn().write(dir.file("c.msh"));
    const ChildResult s = RunKorvath({"/in:c.msh", "/out:pre.out", "/p:2"}, dir.path());
    ASSERT_EQ(s.status, 0) << s.output;
    std::string bytes = ReadWholeFile(dir.file("pre.out"));
    ASSERT_GT(bytes.size(), c.at + 4);
    const int32_t thermal = 3;
    if (c.kind)
        std::memcpy(&bytes[c.at], &thermal, 4);
    else
        std::memcpy(&bytes[c.at], &c.value, 4);
    WriteTextFile(dir.file("pre.out"), bytes);
    const ChildResult r = RunMarrunOn({"/in:c.msh", "/buckling:pre.out"}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(39)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 39, c.text)) << r.output;
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
    ExpectNothingLeftByFatal(dir, "c.out");
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrestressFaults,
    ::testing::Values(PrestressFault{"nan_stress", 35 + 8, std::numeric_limits<float>::quiet_NaN(), false,
                                     "Bad value in record 0 of the prestress file"},
                      PrestressFault{"thermal", 10, 0.0f, true,
                                     "The prestress file holds a thermal solution: thermal prestress is not taken, "
                                     "give the static results of the thermal load"}),
    [](const ::testing::TestParamInfo<PrestressFault>& info) { return std::string(info.param.name); });

// A frequency bound or a tolerance that is no number is refused (/fmin:nan left fMax at -1
// and printed nan).
TEST(MarrunInputChecks, NonFiniteBoundsAndTolerancesAreRefused)
{
    ScratchDir dir;
    ShortPressedColumn().write(dir.file("c.msh"));
    for (const std::string option : {"fmin:nan", "fmax:inf", "epsfreq:nan", "fmin:-inf"}) {
        const ChildResult r = RunMarrunOn({"/in:c.msh", "/" + option}, dir.path());
        const std::string name = option.substr(0, option.find(':')), value = option.substr(option.find(':') + 1);
        EXPECT_EQ(r.status, FatalStatus(1)) << option << ": " << r.output;
        EXPECT_TRUE(PrintedFatal(r.output, 1, "Option " + name + ": the value " + value + " is not a finite number"))
            << option << ": " << r.output;
        EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
    }
}

// Participation over no mass is 0/0: a massless shell ends as a massless solid does.
TEST(MarrunInputChecks, ShellsWithoutMassAreFatal4AsSolidsAre)
{
    for (const bool shell : {true, false}) {
        ModelFile m = shell ? PlateMesh(2, 2, 1.0, 1.0).build() : ShortPressedColumn();
        m.materials[0].attrs[MA_DENSITY] = ConstantAttr(0.0);
        if (shell) {
            m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; }));
            m.loads = {FixedConstraint(1, 1, 0x3f)};
        }
        ScratchDir dir;
        m.write(dir.file("m.msh"));
        const ChildResult r = RunMarrunOn({"/in:m.msh", "/f:2"}, dir.path());
        EXPECT_EQ(r.status, FatalStatus(4)) << r.output;
        EXPECT_TRUE(PrintedFatal(r.output, 4)) << r.output;
        EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
        ExpectNothingLeftByFatal(dir, "m.out");
    }
}

// A request for more modes than the model has gets the modes it has.
TEST(MarrunInputChecks, HugeModeRequestGetsTheModesOfTheModel)
{
    ScratchDir dir;
    ModelFile m = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    m.write(dir.file("m.msh"));
    const ChildResult r = RunMarrunOn({"/in:m.msh", "/f:2000000000"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string mark = "AddLogRecord: NUMBER_OF_COMPUTED_MODES ";
    const size_t at = r.output.find(mark);
    ASSERT_NE(at, std::string::npos) << r.output;
    const long modes = std::strtol(r.output.c_str() + at + mark.size(), nullptr, 10);
    EXPECT_GT(modes, 0) << r.output;
    const std::string results = ReadWholeFile(dir.file("m.out"));
    EXPECT_GT(results.size(), 35u);
}

struct MarrunCollision {
    const char* name;
    std::vector<std::string> args;
    std::string text;
};

void PrintTo(const MarrunCollision& c, std::ostream* os) { *os << c.name; }

class MarrunCollisionTest : public ::testing::TestWithParam<MarrunCollision> {};

TEST_P(MarrunCollisionTest, IsFatal31AndKeepsTheInputs)
{
    ScratchDir dir;
    UnitTetrahedron().build().write(dir.file("m.msh"));
    const std::string model = ReadWholeFile(dir.file("m.msh"));
    WriteTextFile(dir.file("pre.out"), "QZTres");
    const ChildResult r = RunMarrunOn(GetParam().args, dir.path());
    EXPECT_EQ(r.status, FatalStatus(31)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 31, GetParam().text)) << r.output;
    EXPECT_EQ(ReadWholeFile(dir.file("m.msh")), model);
    EXPECT_EQ(ReadWholeFile(dir.file("pre.out")), "QZTres");
    ExpectNothingLeftByFatal(dir, "m.out");
}

INSTANTIATE_TEST_SUITE_P(
    Marrun, MarrunCollisionTest,
    ::testing::Values(
        MarrunCollision{"output_is_the_model", {"/in:m.msh", "/out:./m.msh"},
                        "Can not use the same file for the output and the input model: ./m.msh and m.msh"},
        MarrunCollision{"log_is_the_model", {"/log:m.msh", "/in:m.msh"},
                        "Can not use the same file for the log and the input model: m.msh and m.msh"},
        MarrunCollision{"xml_log_is_the_prestress_file", {"/in:m.msh", "/buckling:pre.out", "/xmlLog:pre.out"},
                        "Can not use the same file for the XML log and the prestress input: pre.out and pre.out"},
        MarrunCollision{"log_is_the_prestress_file", {"/in:m.msh", "/log:pre.out", "/prestress:pre.out"},
                        "Can not use the same file for the log and the prestress input: pre.out and pre.out"}),
    [](const ::testing::TestParamInfo<MarrunCollision>& info) { return std::string(info.param.name); });

} // namespace
