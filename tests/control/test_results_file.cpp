#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "control/model/materials.h"
#include "control/result_records.h"
#include "control/result_writer.h"
#include "tests/support/byte_streams.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

// Little-endian bytes of the format's fields, to spell expected files out by hand.

ModelFile OneTet() { return UnitTetrahedron().build(); }

ChildResult RunOn(const ModelFile& model, const ScratchDir& dir, std::vector<std::string> options)
{
    model.write(dir.file("m.msh"));
    options.insert(options.begin(), "/in:m.msh");
    return RunKorvath(options, dir.path());
}

TEST(UniformField, OneTetrahedronByteForByte)
{
    ModelFile model = OneTet();
    model.tagged.push_back(UniformFieldRecord({0.5, -1.0, 2.0}));
    ScratchDir dir;
    const ChildResult r = RunOn(model, dir, {});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Uniform field in the whole model is produced. Elapsed system time: "), std::string::npos);
    EXPECT_NE(r.output.find("AddLogRecord: SOLUTION_TIME "), std::string::npos);
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos); // no timing table

    // Header: signature, version 2, static kind 0, contact flag of a version-2 file, no
    // components counted (one uniform field), 4 nodes and 6 edges of 3 dofs.
    FieldBytes expected;
    expected.text("QZTres").i32(2).i32(0).u8(1).i32(0).i32(4).i32(6).i32(0).i32(0);
    auto record = [&](bool edge) {
        if (edge)
            expected.i32(1);
        for (int i = 0; i < 6; ++i)
            expected.f32(0.0f); // stress
        expected.f32(0.5f).f32(-1.0f).f32(2.0f);
        for (int i = 0; i < 3; ++i)
            expected.f32(0.0f); // contact pressure
        for (int i = 0; i < 6; ++i)
            expected.f32(0.0f); // strain
        expected.f32(FLT_MAX).f32(FLT_MAX);
    };
    for (int k = 0; k < 4; ++k)
        record(false);
    for (int k = 0; k < 6; ++k)
        record(true);
    expected.i32(0).i32(0); // no reaction groups, no constraint records
    expected.i32(0);        // the observables trailer of a uniform field
    const std::string got = ReadWholeFile(dir.file("m.out"));
    EXPECT_EQ(got.size(), 35u + 4 * 80 + 6 * 84 + 8 + 4);
    EXPECT_TRUE(got == expected.str()) << "results file differs from the hand-made bytes";
}

TEST(UniformField, OneTetrahedronTextForm)
{
    ScratchDir dir;
    const ChildResult r = RunOn(OneTet(), dir, {"/uniform", "/txtresult"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string golden = ReadWholeFile(std::string(TEST_SOURCE_DIR) + "/control/golden/one_tet_uniform.txt");
    const std::string got = ReadWholeFile(dir.file("m.out"));
    EXPECT_EQ(got, golden);
    if (got != golden)
        WriteTextFile("one_tet_uniform.actual.txt", got); // beside the test binary, to compare
}

struct RecordSizeCase {
    const char* name;
    ModelFile model;
    std::vector<std::string> options;
    int32_t n3, e3, n6, e6;
};

void PrintTo(const RecordSizeCase& c, std::ostream* os) { *os << c.name; }

class RecordSizes : public ::testing::TestWithParam<RecordSizeCase> {};

// 80 bytes per 3-dof and 160 per 6-dof vertex record, 4 more for an edge's marker.
TEST_P(RecordSizes, MatchTheDofClasses)
{
    const RecordSizeCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> options = c.options;
    options.push_back("/uniform");
    const ChildResult r = RunOn(c.model, dir, options);
    ASSERT_EQ(r.status, 0) << r.output;
    const ResultsFile f = ReadResultsFile(dir.file("m.out"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.num3Dnodes, c.n3);
    EXPECT_EQ(f.num3Dedges, c.e3);
    EXPECT_EQ(f.num6Dnodes, c.n6);
    EXPECT_EQ(f.num6Dedges, c.e6);
    const size_t expected = 35 + 80u * c.n3 + 84u * c.e3 + 160u * c.n6 + 164u * c.e6 + 8 + 4;
    EXPECT_EQ(ReadWholeFile(dir.file("m.out")).size(), expected);
    for (const EntityResult& e : f.entities6)
        EXPECT_EQ(e.factors[0], FLT_MAX);
}

ModelFile Plate()
{
    return PlateMesh(1, 1, 1.0, 1.0).build(); // 4 nodes, 5 edges, 2 triangles
}

ModelFile TetWithShellOnAFace()
{
    ModelBuilder b = UnitTetrahedron();
    b.addTriangle(0, 2, 1); // the bottom face carries a shell: its 3 nodes and 3 edges have 6 dofs
    return b.build();
}

INSTANTIATE_TEST_SUITE_P(
    Models, RecordSizes,
    ::testing::Values(RecordSizeCase{"solid", OneTet(), {}, 4, 6, 0, 0},
                      RecordSizeCase{"solid_forced_mixed", OneTet(), {"/m"}, 4, 6, 0, 0},
                      RecordSizeCase{"shell", Plate(), {}, 0, 0, 4, 5},
                      RecordSizeCase{"mixed", TetWithShellOnAFace(), {}, 1, 3, 3, 3}),
    [](const ::testing::TestParamInfo<RecordSizeCase>& info) { return std::string(info.param.name); });

ModelFile TwoSeparateTets()
{
    ModelBuilder b;
    for (double x0 : {0.0, 5.0}) {
        const int32_t a = b.addNode({x0, 0, 0});
        b.addNode({x0 + 1, 0, 0});
        b.addNode({x0, 1, 0});
        b.addNode({x0, 0, 1});
        b.addTet(a, a + 1, a + 2, a + 3);
    }
    return b.build();
}

class ComponentFields : public ::testing::TestWithParam<const char*> {};

// Each entity carries the number of its component in every displacement component.
TEST_P(ComponentFields, NumberTheParts)
{
    ScratchDir dir;
    const ChildResult r = RunOn(TwoSeparateTets(), dir, {std::string("/uniform:") + GetParam()});
    ASSERT_EQ(r.status, 0) << r.output;
    const bool comp = std::string(GetParam()) == "comp";
    EXPECT_NE(r.output.find(comp ? "Uniform field in each component is produced."
                                 : "Uniform field in each supercomponent is produced."),
              std::string::npos)
        << r.output;
    const ResultsFile f = ReadResultsFile(dir.file("m.out"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.components, 2);
    ASSERT_EQ(f.entities3.size(), 20u);
    for (int k = 0; k < 8; ++k) {
        const float expected = k < 4 ? 0.0f : 1.0f; // nodes 0-3 in the first tet
        EXPECT_EQ(f.entities3[k].displacement[0], expected) << k;
        EXPECT_EQ(f.entities3[k].displacement[2], expected) << k;
    }
    for (int k = 8; k < 20; ++k) { // edges of the first tet come first
        const float expected = k < 14 ? 0.0f : 1.0f;
        EXPECT_EQ(f.entities3[k].displacement[1], expected) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ComponentFields, ::testing::Values("comp", "super"));

material_t ConstantMaterial(double E, double nu, double principal, double yield)
{
    auto c = [](AttrEntry& a, double v) {
        a.mode = ATTR_CONSTANT;
        a.table = {{0.0, v}};
    };
    material_t m;
    for (AttrEntry* e : {static_cast<AttrEntry*>(&m.E1), static_cast<AttrEntry*>(&m.E2), static_cast<AttrEntry*>(&m.E3)})
        c(*e, E);
    for (AttrEntry* e : {static_cast<AttrEntry*>(&m.nu12), static_cast<AttrEntry*>(&m.nu13),
                         static_cast<AttrEntry*>(&m.nu23)})
        c(*e, nu);
    for (AttrEntry* e : {static_cast<AttrEntry*>(&m.G12), static_cast<AttrEntry*>(&m.G13), static_cast<AttrEntry*>(&m.G23)})
        c(*e, E / (2 * (1 + nu)));
    c(m.principal_strength, principal);
    c(m.yield_strength, yield);
    return m;
}

TEST(ResultRecords, StrainOfUniaxialAndShearStress)
{
    const material_t m = ConstantMaterial(200.0, 0.25, 50.0, 100.0);
    const SymMat3f uniaxial{100.0f, 0, 0, 0, 0, 0};
    const SymMat3f e = StrainFromStress(m, uniaxial);
    EXPECT_FLOAT_EQ(e.xx, 0.5f);
    EXPECT_FLOAT_EQ(e.yy, -0.125f);
    EXPECT_FLOAT_EQ(e.zz, -0.125f);
    const SymMat3f shear{0, 0, 0, 80.0f, 0, 0};
    EXPECT_FLOAT_EQ(StrainFromStress(m, shear).xy, 0.5f * 80.0f / 80.0f); // G = 80
}

TEST(ResultRecords, SafetyFactors)
{
    const material_t m = ConstantMaterial(200.0, 0.3, 50.0, 100.0);
    // Uniaxial tension: von Mises 100, principal s1 = 100.
    EXPECT_FLOAT_EQ(VonMisesSafetyFactor(m, SymMat3f{100, 0, 0, 0, 0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(PrincipalSafetyFactor(m, SymMat3f{100, 0, 0, 0, 0, 0}), 0.5f);
    // Tension and compression: s1 - s3.
    EXPECT_FLOAT_EQ(PrincipalSafetyFactor(m, SymMat3f{20, -5, 0, 0, 0, 0}), 2.0f);
    // Compression only: |S / s3|.
    EXPECT_FLOAT_EQ(PrincipalSafetyFactor(m, SymMat3f{-10, -25, 0, 0, 0, 0}), 2.0f);
    // Pure shear 10: von Mises sqrt(3) * 10.
    EXPECT_FLOAT_EQ(VonMisesSafetyFactor(m, SymMat3f{0, 0, 0, 10, 0, 0}), static_cast<float>(100.0 / std::sqrt(300.0)));
    EXPECT_EQ(VonMisesSafetyFactor(m, SymMat3f{}), FLT_MAX);
    EXPECT_EQ(PrincipalSafetyFactor(m, SymMat3f{}), FLT_MAX);
    const float nan = std::nanf("");
    EXPECT_EQ(VonMisesSafetyFactor(m, SymMat3f{nan, 0, 0, 0, 0, 0}), 0.0f);
}

TEST(ResultWriter, TextForms)
{
    ScratchDir dir;
    {
        ResultWriter w;
        ASSERT_TRUE(w.open(dir.file("t.txt"), false));
        w.putString("QZTres").putInt(2).putChar(1).putFloat(0.5f).putDouble(1e-7).endLine();
        w.close();
    }
    EXPECT_EQ(ReadWholeFile(dir.file("t.txt")), std::string("\"QZTres\" 2 \x01" "0.5 1e-07 \n"));
    ResultWriter closed;
    closed.putInt(1).endLine(); // nothing happens without a file
    EXPECT_FALSE(closed.isOpen());
}


TEST(ResultRecords, PerPointStrengthsAreTakenAtTheZeroPointArgument)
{
    material_t m = ConstantMaterial(200.0, 0.3, 50.0, 100.0);
    m.yield_strength.mode = ATTR_OVER_POINT;
    m.yield_strength.table = {{-1.0, 50.0}, {1.0, 150.0}};
    m.principal_strength = m.yield_strength;
    m.E1.mode = ATTR_OVER_POINT;
    m.E1.table = {{-1.0, 100.0}, {1.0, 300.0}};
    const SymMat3f uniaxial{100, 0, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(VonMisesSafetyFactor(m, uniaxial), 1.0f);
    EXPECT_FLOAT_EQ(PrincipalSafetyFactor(m, uniaxial), 1.0f);
    EXPECT_FLOAT_EQ(StrainFromStress(m, uniaxial).xx, 0.5f);
}

// The uniform field has no point argument to evaluate the strengths at.
TEST(UniformField, OfAModelWithPerPointStrengths)
{
    ModelFile model = OneTet();
    model.materials[0].attrs[MA_YIELD_STRENGTH] = TableAttr(ATTR_OVER_POINT, {{-1.0, 1e8}, {1.0, 3e8}});
    model.materials[0].attrs[MA_PRINCIPAL_STRENGTH] = TableAttr(ATTR_OVER_POINT, {{-1.0, 1e8}, {1.0, 3e8}});
    ScratchDir dir;
    const ChildResult r = RunOn(model, dir, {"/uniform"});
    ASSERT_EQ(r.status, 0) << r.output;
    const ResultsFile f = ReadResultsFile(dir.file("m.out"));
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(f.entities3.size(), 10u);
    for (const EntityResult& e : f.entities3) {
        EXPECT_EQ(e.factors[0], FLT_MAX);
        EXPECT_EQ(e.factors[1], FLT_MAX);
    }
}

// ---- a results file is complete or empty

struct FullDisk {
    std::string name;
    std::string out;         // the /out path, in the run folder
    std::string shell_setup; // run before Korvath by /bin/sh
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

class FailedWrite : public ::testing::TestWithParam<FullDisk> {};

TEST_P(FailedWrite, IsFatal22AndLeavesTheFileEmpty)
{
    const FullDisk& c = GetParam();
    ScratchDir dir;
    OneTet().write(dir.file("m.msh"));
    const std::string command =
        c.shell_setup + "exec '" + KORVATH_EXE + "' /in:m.msh /uniform '/out:" + c.out + "'";
    const ChildResult r = RunChild("/bin/sh", {"-c", command}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(22)) << r.output;
    EXPECT_NE(r.output.find("Fatal error #22: 'Error writing output file " + c.out + "'. "), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Uniform field in"), std::string::npos) << r.output;
    if (c.out[0] != '/') {
        EXPECT_EQ(ReadWholeFile(dir.file(c.out)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FailedWrite,
    ::testing::Values(FullDisk{"dev_full", "/dev/full", ""},
                      // 512 bytes may be written, the file needs 871: the rest fails with EFBIG.
                      FullDisk{"file_size_limit", "m.out", "ulimit -f 1 && trap '' XFSZ && "}),
    [](const ::testing::TestParamInfo<FullDisk>& info) { return info.param.name; });

void SignalDuringTheWrite(int signal_number)
{
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    raise(signal_number);
}

class UnfinishedWrite : public ::testing::TestWithParam<int> {};

// More than a buffer's worth is written, so part of it has reached the file when the run
// ends; 0 stands for a fatal error, -1 for the writer going out of scope unclosed.
TEST_P(UnfinishedWrite, LeavesAnEmptyFile)
{
    const int end = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("r.out");
    const auto ended = [end](int status) {
        return end > 0 ? WIFSIGNALED(status) && WTERMSIG(status) == end
                       : WIFEXITED(status) && WEXITSTATUS(status) == (end == 0 ? FatalStatus(26) : 0);
    };
    EXPECT_EXIT(
        {
            std::atexit(RunExitSteps);
            {
                ResultWriter w;
                if (!w.open(path, true))
                    std::_Exit(3);
                for (int i = 0; i < 40000; ++i)
                    w.putInt(i);
                if (end > 0)
                    SignalDuringTheWrite(end);
                else if (end == 0)
                    FatalError(26, nullptr);
            } // unclosed: the writer goes out of scope, as when an exception passes it
            std::exit(0);
        },
        ended, "");
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadWholeFile(path), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, UnfinishedWrite, ::testing::Values(0, -1, SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("fatal_error")
                                                    : info.param < 0 ? std::string("unclosed")
                                                                     : "signal_" + std::to_string(info.param);
                         });

} // namespace

// ---- a failed run leaves no results that could be taken for its own

struct FailedRun {
    const char* name;
    std::function<void(ModelFile&)> damage;
    std::vector<std::string> args;
    int code;
};

void PrintTo(const FailedRun& c, std::ostream* os) { *os << c.name; }

class FailedRunResults : public ::testing::TestWithParam<FailedRun> {};

// The previous run's results file is there; once the options are accepted, a fatal error
// anywhere (in the model read, in the solve) cuts it to length 0.
TEST_P(FailedRunResults, EmptyThePreviousResultsFile)
{
    const FailedRun& c = GetParam();
    ScratchDir dir;
    ModelFile m = CantileverExample();
    c.damage(m);
    m.write(dir.file("m.msh"));
    WriteTextFile(dir.file("m.out"), "the results of the previous run");
    std::vector<std::string> args = {"/in:m.msh", "/p:1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = RunKorvath(args, dir.path());
    EXPECT_EQ(r.status, FatalStatus(c.code)) << r.output;
    EXPECT_EQ(ReadWholeFile(dir.file("m.out")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRunResults,
    ::testing::Values(FailedRun{"unsupported_model_in_the_solve",
                                [](ModelFile& m) {
                                    m.loads.erase(m.loads.begin());
                                },
                                {},
                                17},
                      FailedRun{"thermal_file_missing", [](ModelFile&) {}, {"/thermal:missing.res"}, 32}),
    [](const ::testing::TestParamInfo<FailedRun>& info) { return info.param.name; });

// A log or XML log on a full file system: the run still ends well, and says on the console
// that the file lost what it should hold (on standard error when the log is the console).
TEST(FullLogFiles, AreSaidOnTheConsole)
{
    for (const char* option : {"/log:/dev/full", "/xmlLog:/dev/full"}) {
        ScratchDir dir;
        CantileverExample().write(dir.file("m.msh"));
        const std::string command = std::string("exec '") + KORVATH_EXE + "' /in:m.msh /p:1 " + option;
        const ChildResult r = RunChild("/bin/sh", {"-c", command}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string what = option[1] == 'l' ? "The log" : "The XML solver log";
        EXPECT_NE(r.output.find("----- Warning #1: '" + what + " could not be written to /dev/full'."), std::string::npos)
            << option << ": " << r.output;
    }
}
