#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"

namespace {

ChildResult RunMarrun(const std::vector<std::string>& args, const std::string& folder)
{
    return RunChild(MARRUN_EXE, args, folder);
}

struct StartFailure {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string text;    // of the fatal error; empty: none
    std::string printed; // a line printed before it
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class MarrunStart : public ::testing::TestWithParam<StartFailure> {};

// The files are checked before the work file is made: nothing is left in the folder but
// what the test put there.
TEST_P(MarrunStart, FailsWithItsCodeAndText)
{
    ScratchDir dir;
    UnitTetrahedron().build().write(dir.file("m.msh"));
    WriteTextFile(dir.file("static.out"), "QZTres");
    ASSERT_EQ(symlink("m.out", dir.file("link.out").c_str()), 0);
    const StartFailure& c = GetParam();
    const ChildResult r = RunMarrun(c.args, dir.path());
    EXPECT_EQ(r.status, FatalStatus(c.code)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, c.code, c.text)) << r.output;
    EXPECT_NE(r.output.find(c.printed), std::string::npos) << r.output;
    EXPECT_EQ(r.output.rfind("Marrun: ", 0), 0u) << r.output;
    for (const std::string& e : dir.entries())
        EXPECT_EQ(e.rfind("Zel", 0), std::string::npos) << e;
}

INSTANTIATE_TEST_SUITE_P(
    Marrun, MarrunStart,
    ::testing::Values(
        StartFailure{"DefaultModelMissing", {}, 11, "", "Error opening input file Pellan.msh\n"},
        StartFailure{"OutputFolderMissing", {"/in:m.msh", "/out:no/m.out"}, 22, "", "Error opening output file no/m.out\n"},
        StartFailure{"PrestressIsTheOutput", {"/in:m.msh", "/prestress:m.out"}, 31,
                     "Can not use the same file for the output and the prestress input", "Output file m.out\n"},
        StartFailure{"PrestressLinkedToTheOutput", {"/in:m.msh", "/buckling:link.out"}, 31,
                     "Can not use the same file for the output and the prestress input", "Input file m.msh\n"},
        StartFailure{"PrestressMissing", {"/in:m.msh", "/out:r.out", "/prestress:none.out"}, 38,
                     "Can not open the prestress file", "Output file r.out\n"}));

// The analysis kind and the four class counts of a results file's header.
struct ResultsHead {
    int32_t kind = -1;
    int32_t counts[4] = {0, 0, 0, 0};
};

ResultsHead ReadHead(const std::string& path)
{
    const std::string b = ReadWholeFile(path);
    ResultsHead h;
    if (b.size() < 35 || b.compare(0, 6, "QZTres") != 0)
        return h;
    std::memcpy(&h.kind, &b[10], 4);
    std::memcpy(h.counts, &b[19], 16);
    return h;
}

// A steel column of 10 x 1 x 1 m in 20 x 2 x 2 boxes, clamped at x = 0 (record 1), under an
// axial compression of 1 MN at x = 10 (record 2): slender enough for beam theory.
constexpr double COLUMN_LENGTH = 10.0, STEEL_E = 2.1e11, STEEL_DENSITY = 7850.0, COMPRESSION = 1.0e6;
constexpr double PI = 3.14159265358979323846;
constexpr double SECTION_INERTIA = 1.0 / 12.0;

ModelFile Column()
{
    ModelFile m = BoxMesh(20, 2, 2, {COLUMN_LENGTH, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == COLUMN_LENGTH; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {-COMPRESSION, 0.0, 0.0}, true)};
    return m;
}

// The values the eigen driver printed for its computed modes, in order.
std::vector<double> PrintedValues(const std::string& output, const std::string& label)
{
    std::vector<double> v;
    for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1))
        v.push_back(std::strtod(output.c_str() + at + label.size(), nullptr));
    return v;
}

// The settings of the user running the tests must not choose the Korvath of a child run.
class MarrunRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* v = std::getenv("XDG_CONFIG_HOME");
        _had = v != nullptr;
        _saved = v ? v : "";
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    }
    void TearDown() override
    {
        if (_had)
            setenv("XDG_CONFIG_HOME", _saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    ScratchDir dir;

private:
    bool _had = false;
    std::string _saved;
};

// The first bending pair of the clamped column at order 2 against Euler-Bernoulli:
// 1.8751^2 / (2 pi L^2) sqrt(EI / (rho A)).
TEST_F(MarrunRun, ModalRunMatchesBeamTheoryAndWritesItsLogFigures)
{
    Column().write(dir.file("beam.msh"));
    const ChildResult r = RunMarrun({"/in:beam.msh", "/f:2", "/xmlLog:log.xml", "/omp:2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nProblem solved. Elapsed system time: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("AddLogRecord: NUMBER_OF_COMPUTED_MODES 2\n"), std::string::npos) << r.output;
    const double beam =
        1.8751040687 * 1.8751040687 / (2.0 * PI * COLUMN_LENGTH * COLUMN_LENGTH) * std::sqrt(STEEL_E * SECTION_INERTIA / STEEL_DENSITY);
    const std::vector<double> f = PrintedValues(r.output, "frequency = ");
    ASSERT_GE(f.size(), 2u) << r.output;
    EXPECT_NEAR(f[0] / beam, 1.0, 0.01) << r.output;
    EXPECT_NEAR(f[1] / beam, 1.0, 0.01) << r.output;
    const ResultsHead h = ReadHead(dir.file("beam.out"));
    EXPECT_EQ(h.kind, 1);
    const std::string xml = ReadWholeFile(dir.file("log.xml"));
    EXPECT_NE(xml.find("SolutionType=\"ST_DYNAMIC\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("PolynomialOrder=\"2\""), std::string::npos) << xml;
    const int32_t dofs = 3 * (h.counts[0] + h.counts[1]);
    EXPECT_NE(xml.find("NumDOF=\"" + std::to_string(dofs) + "\""), std::string::npos) << xml;
    for (const std::string& e : dir.entries())
        EXPECT_EQ(e.rfind("Zel", 0), std::string::npos) << e;
}

// Korvath's stresses of the compressed column read back as the prestress: the first load
// factor is Euler's pi^2 EI / (4 L^2) over the applied load.
TEST_F(MarrunRun, BucklingOfKorvathsStressesMatchesEuler)
{
    Column().write(dir.file("column.msh"));
    const ChildResult k = RunKorvath({"/in:column.msh", "/out:static.out"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;
    const ChildResult r = RunMarrun({"/in:column.msh", "/buckling:static.out", "/f:1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Buckling: disabling replacement springs in contacts\n"), std::string::npos) << r.output;
    const double euler = PI * PI * STEEL_E * SECTION_INERTIA / (4.0 * COLUMN_LENGTH * COLUMN_LENGTH) / COMPRESSION;
    const std::vector<double> factors = PrintedValues(r.output, "corrected lambda = ");
    ASSERT_FALSE(factors.empty()) << r.output;
    EXPECT_NEAR(factors[0] / euler, 1.0, 0.01) << r.output;
    EXPECT_EQ(ReadHead(dir.file("column.out")).kind, 4);
}

// Two constraint records, one of them moving: Korvath beside Marrun solves its static
// response as a child on Marrun's files, and Marrun's results then overwrite the child's.
TEST_F(MarrunRun, FrequencyResponseSolvesTheMovingSupportByAKorvathChild)
{
    ModelFile m = BoxMesh(4, 1, 1, {4.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 4.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x4, {0.0, 0.0, 1.0e-3})};
    m.write(dir.file("beam two.msh"));
    const ChildResult r = RunMarrun({"/in:beam two.msh", "/FR", "/f:2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Calling Korvath with loadID = 2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Korvath: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Korvath finished, time = "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("One base excitation condition"), std::string::npos) << r.output;
    EXPECT_EQ(ReadHead(dir.file("beam two.out")).kind, 5);
}

} // namespace
