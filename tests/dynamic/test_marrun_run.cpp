#include <gtest/gtest.h>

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

} // namespace
