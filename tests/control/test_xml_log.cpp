/*
 * Checks the solver's XML log at two levels: the document built in memory from a log object filled
 * by hand, and the file that a child run of the program leaves in a scratch folder. The in-memory
 * test compares raw text for spacing and number formats, then parses it for structure and order.
 * The run tests share one small cube model, written to a fresh folder for each case, and vary the
 * command line through test parameters. They hold the log against fixed figures, against numbers
 * printed on the console, or against other figures of the same log. Exit status and a successful
 * parse are asserted before the tree is read.
 */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/solver_log.h"
#include "control/xml_log.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/xml_check.h"

namespace {

using Names = std::vector<std::string>;

// A fixed start time, so that the header text can be compared literally. Month, day, hour, minute
// and second all come out as a single digit, which makes the expected "01/05/26" and "07:03:09"
// prove the zero padding.
std::tm Noon()
{
    std::tm t{};
    t.tm_year = 126; // 2026
    // Months count from 0 in std::tm, so 0 is January and must be printed as 01.
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 3;
    t.tm_sec = 9;
    return t;
}

// The tree of the log, element by element in document order.
TEST(XmlLog, DocumentHoldsTheWholeTree)
{
    SolverLog log;
    log.polynomial_order = 3;
    log.num_threads = 2;
    // The value lies above 2147483647, the largest signed 32-bit integer, so a signed conversion
    // on the way to the text would not give back 4000000000.
    log.num_dof = 4000000000u; // counts are unsigned
    log.pre_process.add(0.25);
    log.mul_2b_p_22.add(1.5e-7);
    const std::string text = XmlLogDocument(log, Noon());
    // The declaration runs straight into the root; every empty element has two blanks
    // before its first attribute.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SolverLogFile>\n", 0), 0u) << text;
    // The line breaks at both ends of the searched text pin the whole line: anything extra before
    // the tag or after its end makes the search fail.
    EXPECT_NE(text.find("\n<LogHeader  Date=\"01/05/26\" StartTime=\"07:03:09\" />\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n<PreProcess  Time=\"0.25\" NumCalls=\"1\" />\n"), std::string::npos) << text;
    // Running on into the closing tag shows that the figure was written inside Mul_2b_p_22 and
    // that Data is the last thing in that element. The time also fixes the exponent form, 1.5e-07
    // with two digits.
    EXPECT_NE(text.find("\n<Data  Time=\"1.5e-07\" NumCalls=\"1\" />\n</Mul_2b_p_22>\n"), std::string::npos);
    EXPECT_NE(text.find("\n</SolverLogFile>\n"), std::string::npos);

    const XmlDocument d = ParseXml(text);
    ASSERT_TRUE(d.ok) << d.error << "\n" << text;
    const XmlElement& root = d.root;
    EXPECT_EQ(root.name, "SolverLogFile");
    EXPECT_EQ(root.childNames(), (Names{"LogHeader", "ModelData", "SolveSummary", "ContactsData", "SolveDetailData"}));
    const XmlElement& model = *root.child("ModelData");
    EXPECT_EQ(model.childNames(), (Names{"TypeData", "MeshData", "DOFData"}));
    EXPECT_EQ(model.child("TypeData")->attribute("PolynomialOrder"), "3");
    EXPECT_EQ(model.child("DOFData")->attribute("NumDOF"), "4000000000");
    // Only the attribute names are collected, in the order the parser lists them, because the
    // comparison below is about order as well as presence: Num6DEdges comes last, apart from the
    // other node and edge counts.
    std::vector<std::string> mesh;
    for (const auto& a : model.child("MeshData")->attributes)
        mesh.push_back(a.first);
    EXPECT_EQ(mesh, (Names{"Num3DNodes", "Num3DEdges", "Num6DNodes", "NumSolidElems", "NumShellElems", "Num6DEdges"}));
    EXPECT_EQ(root.child("SolveSummary")->childNames(),
              (Names{"OpenMPData", "PreProcess", "Solution", "PostProcess", "WorkFileReadWrite", "TotalTime"}));
    EXPECT_EQ(root.child("SolveSummary")->child("OpenMPData")->attribute("NumThreads"), "2");
    // A run without contacts has its contact figures all the same, as zeros.
    const XmlElement& contacts = *root.child("ContactsData")->child("Contacts");
    for (const char* a : {"NumContacts", "NumSuperComponents", "BuildConstraintsMatrixTime",
                          "BuildConstrainedRealPartTime"})
        EXPECT_EQ(contacts.attribute(a), "0") << a;

    const XmlElement& detail = *root.child("SolveDetailData");
    EXPECT_EQ(detail.childNames(), (Names{"AssemblyData", "SparseSolveData", "MatrixMultiplicationData", "SolveData",
                                          "PostProcessData", "MemoryConsumptionData"}));
    const XmlElement& mul_cm = *detail.child("MatrixMultiplicationData")->child("MulCM");
    EXPECT_EQ(mul_cm.childNames(), (Names{"Data", "MultiplyCol", "MulA", "TranspMultiplyCol", "MatrixVectorMulRM",
                                          "MatrixVectorMulRMinSubspace"}));
    EXPECT_EQ(mul_cm.child("MulA")->childNames(),
              (Names{"Data", "Mul_2a_p_od12", "Mul_2a_p_od12_right", "Mul_2a_p_22", "Mul_2b_p_22"}));
    const XmlElement& solve = *detail.child("SolveData");
    EXPECT_EQ(solve.childNames(), (Names{"Data", "RefinedModelSolveData", "CGIterationsData"}));
    EXPECT_EQ(solve.child("RefinedModelSolveData")->childNames(), (Names{"Data", "SolveCourseModelData"}));
    // The log object had no iterations added, so the element must still be present and show zero.
    EXPECT_EQ(solve.child("CGIterationsData")->child("Data")->attribute("NumIterations"), "0");
    EXPECT_EQ(detail.child("MemoryConsumptionData")->child("Memory")->attributes.size(), 4u);
}

// A solved run writes the log last; a path shorter than four characters is no log, and a
// path that cannot be written is named in a warning while the run still succeeds.
struct LogPath {
    // Becomes the last part of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // Passed to the program as it stands and also looked up under the scratch folder, so it has to
    // be relative.
    const char* path;
    // Whether the file must exist after the run; the checks on its content depend on it.
    bool written;
    // Separate from written, because a path that is too short yields neither a file nor a warning.
    bool warned;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// place of a dump of the struct's bytes.
void PrintTo(const LogPath& c, std::ostream* os) { *os << c.name; }

class XmlLogRuns : public ::testing::TestWithParam<LogPath> {};

// A unit cube of one cell, held in all three directions on x = 0 and under pressure on x = 1. It
// keeps each child run short, and its counts can be worked out by hand: 8 corner nodes and 6
// tetrahedra.
ModelFile PressedCube()
{
    ModelFile m = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), PressureLoad(2, 2, 1.0e6)};
    return m;
}

TEST_P(XmlLogRuns, WriteTheLogWhereTheyCan)
{
    ScratchDir dir;
    PressedCube().write(dir.file("m.msh"));
    // The child works in the scratch folder, so a relative log path resolves to the same place as
    // dir.file() below.
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:1", "/omp:1", std::string("/xmlLog:") + GetParam().path},
                                     dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string warning = std::string("----- Warning #1: 'The XML solver log could not be written to ") +
                                GetParam().path + "'.\n";
    // Comparing the search result with the expected flag checks both directions: the warning must
    // appear for the unwritable path and must be absent for the other two.
    EXPECT_EQ(r.output.find(warning) != std::string::npos, GetParam().warned) << r.output;
    const std::string file = dir.file(GetParam().path);
    // This has to stop the test on a mismatch, since the code below reads the file whenever it is
    // expected.
    ASSERT_EQ(FileExists(file), GetParam().written);
    if (!GetParam().written)
        return;
    const std::string text = ReadWholeFile(file);
    const XmlDocument d = ParseXml(text);
    ASSERT_TRUE(d.ok) << d.error << "\n" << text;
    const XmlElement& model = *d.root.child("ModelData");
    EXPECT_EQ(model.child("TypeData")->attribute("ModelType"), "MT_3D");
    EXPECT_EQ(model.child("TypeData")->attribute("SolutionType"), "ST_STRESS");
    EXPECT_EQ(model.child("TypeData")->attribute("PolynomialOrder"), "1");
    EXPECT_EQ(model.child("MeshData")->attribute("NumSolidElems"), "6");
    EXPECT_EQ(model.child("MeshData")->attribute("Num3DNodes"), "8");
    // 8 nodes with 3 displacements each give 24, so the directions held at x = 0 are counted too.
    EXPECT_EQ(model.child("DOFData")->attribute("NumDOF"), "24");
    EXPECT_EQ(d.root.child("SolveSummary")->child("OpenMPData")->attribute("NumThreads"), "1");
    EXPECT_EQ(d.root.child("SolveSummary")->child("PreProcess")->attribute("NumCalls"), "1");
    EXPECT_EQ(d.root.child("SolveDetailData")->child("AssemblyData")->child("MatrixAssembly")->attribute("NumCalls"),
              "1");
    EXPECT_EQ(text.back(), '\n');
}

// "a.x" has three characters, one short of the minimum, while "missing/log.xml" is long enough but
// names a folder the test never creates.
INSTANTIATE_TEST_SUITE_P(Paths, XmlLogRuns,
                         ::testing::Values(LogPath{"Written", "log.xml", true, false},
                                           LogPath{"TooShort", "a.x", false, false},
                                           LogPath{"Unwritable", "missing/log.xml", false, true}),
                         [](const ::testing::TestParamInfo<LogPath>& info) { return info.param.name; });

// The integer the console printed right after the first occurrence of text; -1 when absent.
long PrintedAfter(const std::string& output, const std::string& text)
{
    const size_t at = output.find(text);
    // strtol skips leading blanks and stops at the first character that is not a digit, so the
    // rest of the line does no harm. Text followed by no number gives 0, which is why callers that
    // need a real count ask for more than 0.
    return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + text.size(), nullptr, 10);
}

// One way of solving the coarse model, with the console text needed to find its factor size: the
// two solvers report that size in different words.
struct CoarseFiguresCase {
    const char* name;
    const char* solver;
    const char* levels;
    const char* factor_size_text; // the console line that gives the factor's off-diagonal blocks
};

void PrintTo(const CoarseFiguresCase& c, std::ostream* os) { *os << c.name; }

class XmlLogCoarseFigures : public ::testing::TestWithParam<CoarseFiguresCase> {};

// The coarse model's figures are those its phases printed: the factor size and its ratio to
// the vertex rows; one coarse set-up and one solve step for the one solved level.
TEST_P(XmlLogCoarseFigures, AreThoseOfTheRun)
{
    const CoarseFiguresCase c = GetParam();
    ScratchDir dir;
    PressedCube().write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", c.levels, c.solver, "/omp:1", "/xmlLog:log.xml"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const XmlDocument d = ParseXml(ReadWholeFile(dir.file("log.xml")));
    ASSERT_TRUE(d.ok) << d.error;
    const XmlElement& detail = *d.root.child("SolveDetailData");
    const XmlElement& sparse = *detail.child("SparseSolveData")->child("Data");

    const long blocks = PrintedAfter(r.output, c.factor_size_text);
    // The number of vertex rows, the divisor of the ratio checked below; the assertion that it is
    // positive must stay ahead of that division.
    const long rows = PrintedAfter(r.output, "k11.n = ");
    ASSERT_GT(blocks, 0) << r.output;
    ASSERT_GT(rows, 0) << r.output;
    EXPECT_EQ(sparse.attribute("SparseNonZeros"), std::to_string(blocks));
    // The ratio is a whole number, cut off rather than rounded: 20 blocks over 8 rows would be
    // logged as 2.
    EXPECT_EQ(sparse.attribute("SparseRatio"), std::to_string(blocks / rows));
    // The clock counts whole milliseconds, so the times of this small model may be 0.
    for (const char* time : {"FillB1B2Time", "FactorB1B2Time", "SolveSparseTime"})
        EXPECT_GE(std::atof(sparse.attribute(time).c_str()), 0.0) << time;

    const XmlElement& solve = *detail.child("SolveData");
    EXPECT_EQ(solve.child("Data")->attribute("NumCalls"), "1");
    const XmlElement& coarse = *solve.child("RefinedModelSolveData")->child("SolveCourseModelData")->child("Data");
    EXPECT_EQ(coarse.attribute("NumCalls"), "1");
    // The coarse solve is part of the whole solve, so its time cannot exceed the total; equality
    // is allowed because both may be 0.
    EXPECT_LE(std::atof(coarse.attribute("Time").c_str()), std::atof(solve.child("Data")->attribute("Time").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Solvers, XmlLogCoarseFigures,
                         ::testing::Values(CoarseFiguresCase{"Internal", "/solver:1", "/p:2", "b2.n_mat: "},
                                           CoarseFiguresCase{"Direct", "/solver:2", "/p:1",
                                                             "Number of non-zero elements on the factor: "}),
                         [](const ::testing::TestParamInfo<CoarseFiguresCase>& info) { return info.param.name; });

// Takes the element that encloses Data, not Data itself, so a figure with further children, such
// as MulA, can be passed in the same way.
long NumCalls(const XmlElement& figure)
{
    return std::strtol(figure.child("Data")->attribute("NumCalls").c_str(), nullptr, 10);
}

class XmlLogBlockKernels : public ::testing::TestWithParam<const char*> {};

// The block kernels of the refined levels add one call each time they run: the whole
// product's hierarchic and coupling blocks, the condensed operator's hierarchic blocks (once
// per condensed product) and the condensation's K12 product. A run of one level runs none.
TEST_P(XmlLogBlockKernels, CountTheRefinedLevelsProducts)
{
    ScratchDir dir;
    PressedCube().write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", GetParam(), "/omp:2", "/xmlLog:log.xml"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const XmlDocument d = ParseXml(ReadWholeFile(dir.file("log.xml")));
    ASSERT_TRUE(d.ok) << d.error;
    const XmlElement& mul_cm = *d.root.child("SolveDetailData")->child("MatrixMultiplicationData")->child("MulCM");
    const XmlElement& mul_a = *mul_cm.child("MulA");
    // The conversion to std::string makes this a comparison of characters; two const char pointers
    // would be compared by address.
    const bool refined = std::string(GetParam()) != "/p:1";
    for (const char* figure : {"Mul_2a_p_od12", "Mul_2a_p_od12_right", "Mul_2a_p_22", "Mul_2b_p_22"}) {
        if (refined)
            EXPECT_GT(NumCalls(*mul_a.child(figure)), 0) << figure << r.output;
        else
            EXPECT_EQ(NumCalls(*mul_a.child(figure)), 0) << figure;
    }
    // Holds for one level as well, where both counts have to be 0.
    EXPECT_EQ(NumCalls(*mul_a.child("Mul_2b_p_22")), NumCalls(*mul_cm.child("MatrixVectorMulRMinSubspace")));
    // An upper bound and not an equality: a whole product may be counted without a hierarchic
    // block run, but not the other way round.
    EXPECT_LE(NumCalls(*mul_a.child("Mul_2a_p_22")), NumCalls(*mul_cm.child("MatrixVectorMulRM")));
    EXPECT_EQ(NumCalls(*mul_a.child("Mul_2a_p_22")), NumCalls(*mul_a.child("Mul_2a_p_od12")));
}

// Adding 3 skips "/p:", so "/p:2" gives the test name P2; the slash and colon are not allowed in a
// test name.
INSTANTIATE_TEST_SUITE_P(Levels, XmlLogBlockKernels, ::testing::Values("/p:1", "/p:2", "/p:3"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return "P" + std::string(i.param + 3); });

} // namespace
