#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/cantilever_models.h"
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
    bool kind;     // write the int32 2 (a thermal solution) instead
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
    const int32_t thermal = 2;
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
                                     "The prestress file holds a thermal solution, temperatures and no stresses: "
                                     "give the results of a linear static run"}),
    [](const ::testing::TestParamInfo<PrestressFault>& info) { return std::string(info.param.name); });

// A face whose edges do not run round it gave an element one node short: the modal vectors
// were read past their end. Both programs end at the read.
TEST(MarrunInputChecks, AFaceWhoseEdgesDoNotCloseIsFatal13)
{
    ModelFile m = SkinnedCantilever(true);
    ModelFace& face = m.faces[m.faces.size() / 2];
    face.edges[1] = 2; // an edge at the foot, far from it
    const std::string text = "The edges of face " + std::to_string(m.faces.size() / 2) + " do not close";
    for (const bool marrun : {true, false}) {
        ScratchDir dir;
        m.write(dir.file("m.msh"));
        const ChildResult r = marrun ? RunMarrunOn({"/in:m.msh", "/f:3"}, dir.path())
                                     : RunKorvath({"/in:m.msh"}, dir.path());
        EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
        EXPECT_TRUE(PrintedFatal(r.output, 13, text)) << r.output;
        ExpectNothingLeftByFatal(dir, "m.out");
    }
}

// Participation over no mass is 0/0: a massless shell ends as a massless solid does, and the
// results of an earlier run in its output are emptied, not left to be read as this run's.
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
        WriteTextFile(dir.file("m.out"), "the modes of an earlier run");
        const ChildResult r = RunMarrunOn({"/in:m.msh", "/f:2"}, dir.path());
        EXPECT_TRUE(FileExists(dir.file("m.out")));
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
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"m.msh", "pre.out"}));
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
                        "Can not use the same file for the log and the prestress input: pre.out and pre.out"},
        MarrunCollision{"xml_log_is_the_log", {"/in:m.msh", "/log:r.txt", "/xmlLog:r.txt"},
                        "Can not use the same file for the log and the XML log: r.txt and r.txt"},
        MarrunCollision{"status_report_is_the_output", {"/in:m.msh", "/statusreport:m.out"},
                        "Can not use the same file for the output and the status report: m.out and m.out"},
        MarrunCollision{"status_report_is_the_prestress_file", {"/in:m.msh", "/statusreport:pre.out", "/prestress:pre.out"},
                        "Can not use the same file for the status report and the prestress input: pre.out and pre.out"}),
    [](const ::testing::TestParamInfo<MarrunCollision>& info) { return std::string(info.param.name); });

struct BadMarrunOption {
    const char* name;
    std::string arg;
    std::string text;
};

void PrintTo(const BadMarrunOption& c, std::ostream* os) { *os << c.name; }

class BadMarrunOptionTest : public ::testing::TestWithParam<BadMarrunOption> {};

// A tolerance that is no tolerance stops no iteration or every one at once; a bound the
// output cannot hold selects nothing it can write. The run ends before it writes anything.
TEST_P(BadMarrunOptionTest, IsFatal1NamingTheOption)
{
    ScratchDir dir;
    ShortPressedColumn().write(dir.file("m.msh"));
    const ChildResult r = RunMarrunOn({"/in:m.msh", "/log:run.txt", "/f:2", GetParam().arg}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(1)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 1, GetParam().text)) << r.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"m.msh"});
}

INSTANTIATE_TEST_SUITE_P(
    Marrun, BadMarrunOptionTest,
    ::testing::Values(
        BadMarrunOption{"eps_nan", "/epsfreq:nan", "Option epsfreq:nan is not a tolerance between 0 and 1"},
        BadMarrunOption{"eps_infinite", "/epsfreq:inf", "Option epsfreq:inf is not a tolerance between 0 and 1"},
        BadMarrunOption{"eps_one", "/epsfreq:1", "Option epsfreq:1 is not a tolerance between 0 and 1"},
        BadMarrunOption{"fmin_infinite", "/fmin:inf", "Option fmin:inf is not a finite frequency"},
        BadMarrunOption{"fmin_nan", "/fmin:nan", "Option fmin:nan is not a finite frequency"},
        BadMarrunOption{"fmax_beyond_a_float", "/fmax:1e39", "Option fmax:inf is not a finite frequency"}),
    [](const ::testing::TestParamInfo<BadMarrunOption>& info) { return std::string(info.param.name); });

// Zero and below keep their meaning, the default rule of each mode.
TEST(MarrunInputChecks, ZeroEpsfreqTakesTheDefaultRule)
{
    ScratchDir dir;
    ShortPressedColumn().write(dir.file("m.msh"));
    const ChildResult r = RunMarrunOn({"/in:m.msh", "/f:2", "/epsfreq:0"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Problem solved"), std::string::npos) << r.output;
}

} // namespace
