/*
 * Runs SolveStaticProblem against a stub Korvath executable and checks the arguments the child
 * gets, the results read back from its output, and the exit status and message of each failure.
 * SetUp fills the global file names and entity counts and hands the stub canned bytes that agree
 * with them; the failure tests then spoil one thing, such as the stub's mode or its bytes, before
 * the call. Failing calls run as death tests, because they end the process.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "dynamic/static_load_case.h"
#include "platform/own_executable.h"
#include "tests/dynamic/static_results_bytes.h"
#include "tests/dynamic/stub_korvath.h"
#include "tests/support/fatal_exit.h"

namespace {

// Marrun's files have names that a command line would split or unquote.
class StaticLoadCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        in = stub.file("model 'one'.msh");
        out = stub.file("results \"x\" y.out");
        // These give 4 + 6 = 10 three-dof and 2 + 1 = 3 six-dof records. The canned header must
        // repeat them, since differing counts end the run.
        num3Dnodes = 4;
        num3Dedges = 6;
        num6Dnodes = 2;
        num6Dedges = 1;
        canned.counts[0] = num3Dnodes;
        canned.counts[1] = num3Dedges;
        canned.counts[2] = num6Dnodes;
        canned.counts[3] = num6Dedges;
        stub.setCanned(canned.bytes());
    }
    // The counts are globals and would otherwise leak into later tests of the same binary.
    void TearDown() override { num3Dnodes = num3Dedges = num6Dnodes = num6Dedges = 0; }

    // The run ends with the status and prints the fatal error with its text.
    void expectFatal(int status, int code, const std::string& text)
    {
        // In this style the child process runs the test again from its start, so SetUp and the
        // changes to the stub are repeated there.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        static_solution_t s;
        // The text is matched as a regular expression against stderr only, hence the redirected
        // stdout.
        EXPECT_EXIT(
            {
                StdoutToStderr();
                SolveStaticProblem(&s, 7);
            },
            ::testing::ExitedWithCode(status), "Fatal error #" + std::to_string(code) + ": '" + text + "'");
    }

    StubKorvath stub;
    StaticResultsBytes canned;
};

std::array<float, 6> FileOrder(const SymMat3f& s) { return {s.xx, s.xy, s.xz, s.yy, s.yz, s.zz}; }

// Here first is the offset of got[0] within record j: a displacement follows six stresses, so it
// starts at 6.
void ExpectFields(const float* got, bool six_dof, int32_t j, int32_t first, int32_t n)
{
    for (int32_t k = 0; k < n; ++k)
        EXPECT_EQ(got[k], StaticFieldValue(six_dof, j, first + k)) << (six_dof ? "6-dof " : "3-dof ") << j << " " << k;
}

TEST_F(StaticLoadCase, ChildGetsEachPathAsOneArgumentAndItsResultsAreReadBack)
{
    static_solution_t s;
    SolveStaticProblem(&s, 7);
    const std::vector<std::string> expected = {stub.executable, "/in:" + in, "/out:" + out, "/p:2", "/load:7"};
    EXPECT_EQ(stub.arguments(), expected);
    ASSERT_EQ(s.results3.items.size(), 10u);
    for (int32_t j = 0; j < 10; ++j) {
        const node_result3_t& r = s.results3.items[j];
        ExpectFields(FileOrder(r.stress).data(), false, j, 0, 6);
        ExpectFields(&r.displacement.x, false, j, 6, 3);
    }
    ASSERT_EQ(s.results6.items.size(), 3u);
    for (int32_t j = 0; j < 3; ++j) {
        const node_result6_t& r = s.results6.items[j];
        ExpectFields(FileOrder(r.stress1).data(), true, j, 0, 6);
        ExpectFields(FileOrder(r.stress2).data(), true, j, 6, 6);
        ExpectFields(&r.motion.tx, true, j, 12, 6);
    }
    EXPECT_LT(s.results3.stored_pos, 0); // the caller parks them
}

TEST_F(StaticLoadCase, WithoutASettingKorvathBesideTheOwnExecutableIsTaken)
{
    const std::string own = OwnExecutablePath();
    const std::string beside = own.substr(0, own.rfind('/') + 1) + "Korvath";
    EXPECT_EQ(KorvathExecutable(), stub.executable);
    stub.registerAs("");
    EXPECT_EQ(KorvathExecutable(), beside);
    WriteTextFile(stub.file("config/Dravenholt/Orvane/Solvers.conf"), "Korvath=\nOther=/x\n");
    EXPECT_EQ(KorvathExecutable(), beside);
    // A value of 601 characters is passed over as well.
    WriteTextFile(stub.file("config/Dravenholt/Orvane/Solvers.conf"), "Korvath=/" + std::string(600, 'k') + "\n");
    EXPECT_EQ(KorvathExecutable(), beside);
}

TEST_F(StaticLoadCase, ChildErrorEndsMarrunWithTheChildsCode)
{
    // The child's status 243 is passed on, while the message carries error number 13.
    stub.setMode("exit 243");
    expectFatal(243, 13, "Error in Korvath called from SolveStaticProblem");
}

TEST_F(StaticLoadCase, KilledChildIsAFailure)
{
    // The shell kills itself, so there is a signal and no exit code to pass on.
    stub.setMode("kill -9 $$");
    expectFatal(FatalStatus(1), 1, "Error in Korvath called from SolveStaticProblem");
}

TEST_F(StaticLoadCase, MissingExecutableIsASystemError)
{
    stub.registerAs(stub.file("no such korvath"));
    expectFatal(FatalStatus(1), 1, "System error #2 calling Korvath from SolveStaticProblem");
}

TEST_F(StaticLoadCase, OtherEntityCountsEndTheRun)
{
    // One differing count is enough: 2 six-dof edges against the model's 1.
    canned.counts[3] = 2;
    stub.setCanned(canned.bytes());
    expectFatal(FatalStatus(1), 1, "In SolveStaticProblem sizes of static and dynamic solutions are diffrent");
}

TEST_F(StaticLoadCase, SuccessWithoutResultsNamesTheOutputFile)
{
    std::remove(stub.file("canned").c_str());
    // A death test runs in a fresh scratch folder of its own: the file's name is matched.
    const std::string named = "Error opening output file .*/results \"x\" y\\.out";
    expectFatal(FatalStatus(22), 22, named);
    // An empty output file ends the run just as a missing one does.
    WriteTextFile(out, "");
    expectFatal(FatalStatus(22), 22, named);
}

TEST_F(StaticLoadCase, ShortResultsAreFatal13)
{
    std::string bytes = canned.bytes();
    bytes.pop_back();
    stub.setCanned(bytes);
    // This message has no quoted text, so expectFatal's pattern would not match it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static_solution_t s;
    EXPECT_EXIT(
        {
            StdoutToStderr();
            SolveStaticProblem(&s, 7);
        },
        ::testing::ExitedWithCode(FatalStatus(13)), "Fatal error #13\n");
}

} // namespace
