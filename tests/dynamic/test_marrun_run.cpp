#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <cerrno>

#include <unistd.h>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/modal_results_file.h"
#include "tests/dynamic/stub_korvath.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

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
constexpr double COLUMN_LENGTH = 10.0, COMPRESSION = 1.0e6;
constexpr double SECTION_INERTIA = 1.0 / 12.0;

ModelFile Column()
{
    ModelFile m = BoxMesh(20, 2, 2, {COLUMN_LENGTH, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == COLUMN_LENGTH; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {-COMPRESSION, 0.0, 0.0}, true)};
    return m;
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
        1.8751040687 * 1.8751040687 / (2.0 * PI * COLUMN_LENGTH * COLUMN_LENGTH) * std::sqrt(STEEL_YOUNG * SECTION_INERTIA / STEEL_DENSITY);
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
    const double euler = PI * PI * STEEL_YOUNG * SECTION_INERTIA / (4.0 * COLUMN_LENGTH * COLUMN_LENGTH) / COMPRESSION;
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

// A beam clamped at x = 0 whose other end and whose side are moved: two child runs.
ModelFile BeamOfTwoMovingSupports()
{
    ModelFile m = BoxMesh(4, 1, 1, {4.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 4.0; }));
    m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.y == 0.0 && p.x >= 1.0 && p.x <= 3.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x4, {0.0, 0.0, 1.0e-3}),
               FixedConstraint(3, 3, 0x2, {0.0, 1.0e-3, 0.0})};
    return m;
}

// Marrun stopped while its Korvath child runs takes the child with it: nothing writes into
// its results file afterwards, and the file is left empty. A child that ignores SIGTERM is
// killed after a bounded wait (it would sleep for minutes).
TEST(MarrunChildRun, EndedMarrunEndsItsKorvathChild)
{
    // The second child waits before it shows, so that Marrun knows it when the signal comes.
    for (const char* ignore : {"", "trap '' TERM; sleep 1; "}) {
        StubKorvath stub;
        stub.setMode(std::string(ignore) + "echo $$ > \"$d/pid\"; echo stub running; exec sleep 600");
        ScratchDir dir;
        BeamOfTwoMovingSupports().write(dir.file("beam.msh"));
        const ChildResult r =
            RunChildSignalledAt(MARRUN_EXE, {"/in:beam.msh", "/FR", "/f:2"}, dir.path(), "stub running", SIGTERM);
        EXPECT_EQ(r.status, 256 + SIGTERM) << r.output;
        const pid_t child = static_cast<pid_t>(std::atoi(ReadWholeFile(stub.file("pid")).c_str()));
        ASSERT_GT(child, 0) << r.output;
        // Ended with Marrun, or (when the signal came before Marrun knew the child) just after.
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {
            ended = kill(child, 0) != 0 && errno == ESRCH;
            if (!ended)
                usleep(10000);
        }
        EXPECT_TRUE(ended) << "the child still runs";
        kill(child, SIGKILL);
        EXPECT_EQ(ReadWholeFile(dir.file("beam.out")), "");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"beam.msh", "beam.out"}));
    }
}

// The first child solves and writes its static results into Marrun's file; the second fails.
// Marrun ends with the child's code, and the first child's results do not stay behind.
TEST(MarrunChildRun, FailingSecondChildLeavesNoResults)
{
    StubKorvath stub;
    stub.setMode("[ -f \"$d/ran\" ] && exit 243; touch \"$d/ran\"; exec '" KORVATH_EXE "' \"$@\"");
    ScratchDir dir;
    BeamOfTwoMovingSupports().write(dir.file("beam.msh"));
    const ChildResult r = RunChild(MARRUN_EXE, {"/in:beam.msh", "/FR", "/f:2"}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_NE(r.output.find("Korvath finished, time = "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Error in Korvath called from SolveStaticProblem"), std::string::npos) << r.output;
    EXPECT_EQ(ReadWholeFile(dir.file("beam.out")), "");
}

// The column's tip deflection along z: the mean over its vertex nodes at x = L.
double TipDeflection(const std::vector<Vec3d>& displacements, const std::vector<int32_t>& tip)
{
    double sum = 0.0;
    for (int32_t i : tip)
        sum += displacements.at(static_cast<size_t>(i)).z;
    return sum / static_cast<double>(tip.size());
}

// The column clamped at x = 0 under the unit acceleration (0, 0, -1) of every element.
ModelFile AcceleratedColumn(std::array<double, 6> support)
{
    ModelFile m = Column();
    m.loads = {FixedConstraint(1, 1, 0x7, support)};
    ModelBodyLoad a;
    a.complement = true;
    a.acceleration = {0.0, 0.0, -1.0};
    m.tagged.push_back(BodyLoadRecord(a));
    return m;
}

// Euler-Bernoulli: of the static tip deflection of a cantilever under a uniform load, the
// first bending mode carries 32 sigma1 / beta1^5 (about 1.0134), sigma1 = (sinh b - sin b) /
// (cosh b + cos b) at b = beta1 L; the second one takes back about 1.4 %.
double FirstModeShareOfTheStaticDeflection()
{
    const double b = 1.8751040687;
    const double sigma = (std::sinh(b) - std::sin(b)) / (std::cosh(b) + std::cos(b));
    return 32.0 * sigma / std::pow(b, 5);
}

// The column's support moves by 1 m along z, and the same column carries the acceleration
// (0, 0, -1) as a body load: the base excitation's right-hand side, -M times the unit motion,
// is that inertia load, so its projections on the modes match the body load's. Summed over the
// modes (two bending pairs), the relative response to a base acceleration of unit amplitude
// at frequency w is sum phi p / (w_m^2 - w^2): towards w = 0 it is Korvath's static deflection
// under the acceleration, and at 0.95 of the first frequency the first pair's resonance
// makes it 10.4 times as large, as one beam mode predicts.
TEST_F(MarrunRun, BaseAccelerationOfTheColumnRespondsAsItsInertiaLoad)
{
    const ModelFile shaken = AcceleratedColumn({0.0, 0.0, 1.0});
    shaken.write(dir.file("shaken.msh"));
    const ChildResult r = RunMarrun({"/in:shaken.msh", "/FR", "/f:4", "/omp:2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("One base excitation condition\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 right hand sides: 1 forces, 1 base excitations\n"), std::string::npos) << r.output;
    const ResponseResults f = ReadResponseResults(dir.file("shaken.out"));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.kind, 5);
    ASSERT_EQ(f.modes.size(), 4u);
    ASSERT_EQ(f.statics.size(), 1u);
    ASSERT_EQ(f.projections.size(), 2u);
    // The static step of the rigid motion: every entity moved by (0, 0, 1), no stress.
    for (const Vec3d& u : f.statics[0].displacements) {
        ASSERT_EQ(u.x, 0.0);
        ASSERT_EQ(u.y, 0.0);
        ASSERT_EQ(u.z, 1.0);
    }
    EXPECT_EQ(f.statics[0].largest_stress, 0.0);

    const std::vector<double>& force = f.projections[0];
    const std::vector<double>& base = f.projections[1];
    double largest = 0.0;
    for (double p : force)
        largest = std::max(largest, std::fabs(p));
    ASSERT_GT(largest, 0.0);
    // The lumped masses against the body load's consistent integral: the second pair's
    // shorter waves see the lumping most (0.1 % of the largest projection).
    for (size_t m = 0; m < base.size(); ++m)
        EXPECT_NEAR(base[m], force[m], 2e-3 * largest) << "mode " << m;

    const std::vector<int32_t> tip = shaken.nodesWhere([](const Vec3d& p) { return p.x == COLUMN_LENGTH; });
    ASSERT_FALSE(tip.empty());
    auto response = [&](double w, size_t modes) {
        double u = 0.0;
        for (size_t m = 0; m < modes; ++m) {
            const double wm = 2.0 * PI * f.frequencies[m];
            u += TipDeflection(f.modes[m].displacements, tip) * base[m] / (wm * wm - w * w);
        }
        return u;
    };

    AcceleratedColumn({}).write(dir.file("held.msh"));
    const ChildResult k = RunKorvath({"/in:held.msh", "/out:held.out", "/p:2"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;
    const ResultsFile held = ReadResultsFile(dir.file("held.out"));
    ASSERT_TRUE(held.ok) << held.error;
    const double deflection = TipDeflection(EntityDisplacements(held, held.entities3.size()), tip);
    ASSERT_LT(deflection, 0.0);
    EXPECT_NEAR(response(0.0, 4) / deflection, 1.0, 5e-3);

    const double w1 = 2.0 * PI * f.frequencies[0], near = 0.95 * w1;
    ASSERT_NEAR(f.frequencies[1] / f.frequencies[0], 1.0, 1e-3) << "the first pair of the square section";
    const double one_mode = FirstModeShareOfTheStaticDeflection() * deflection / (1.0 - 0.95 * 0.95);
    EXPECT_NEAR(response(near, 4) / one_mode, 1.0, 5e-3);
    EXPECT_GT(response(near, 4) / response(0.0, 4), 10.0);
}

} // namespace
