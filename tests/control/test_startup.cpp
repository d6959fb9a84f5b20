/*
 * Checks the start-up of the solver at two levels. The path helpers and the process handlers are
 * called directly, while the banner, the start-up failures and the thread limit are read from the
 * output and exit status of a child run. Each child works in a ScratchDir of its own, so relative
 * names in its arguments resolve there and leftovers can be listed afterwards.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "control/startup.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

namespace {

// Only the last extension of the last path component is replaced: the dot in "dir.v1/model"
// belongs to the folder, so ".out" is appended, and "model.x.msh" keeps its ".x".
TEST(DefaultOutputPath, ReplacesOrAppendsTheExtension)
{
    EXPECT_EQ(DefaultOutputPath("a.msh"), "a.out");
    EXPECT_EQ(DefaultOutputPath("model"), "model.out");
    EXPECT_EQ(DefaultOutputPath("dir.v1/model"), "dir.v1/model.out");
    EXPECT_EQ(DefaultOutputPath("dir.v1/model.x.msh"), "dir.v1/model.x.out");
    EXPECT_EQ(DefaultOutputPath("/abs/path/m.msh"), "/abs/path/m.out");
}

// Only "t" is created. Its two spellings differ as text and match as one file, whereas "missing"
// matches by text alone, with no file to look up.
TEST(SameFile, ComparesTextAndIdentity)
{
    ScratchDir dir;
    WriteTextFile(dir.file("t"), "x");
    EXPECT_TRUE(SameFile(dir.file("t"), dir.path() + "/./t"));
    EXPECT_TRUE(SameFile("missing", "missing"));
    EXPECT_FALSE(SameFile(dir.file("t"), dir.file("u")));
}

#ifndef __SANITIZE_ADDRESS__
// The sanitizer's allocator reports a failed allocation itself instead of calling the handler.
TEST(ProcessHandlers, AFailedNewIsABadAllocation)
{
    // The statement runs in a child process, so the installed handlers do not reach the other
    // tests. Exit code 0 comes only from the catch block, and the pattern is matched against the
    // child's stderr.
    EXPECT_EXIT(
        {
            InstallProcessHandlers();
            try {
                // 2^60 bytes is more than a 64-bit process can be given, so the request fails
                // whatever memory is installed.
                void* block = ::operator new(static_cast<size_t>(1) << 60);
                ::operator delete(block);
            } catch (const std::bad_alloc& e) {
                std::fprintf(stderr, "%s", e.what());
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "^bad allocation$");
}
#endif

struct StartupFailure {
    const char* name;
    std::vector<std::string> args;
    bool make_input;
    // The expected status is the fatal number negated and cut to eight bits: error 11 gives 256 -
    // 11 = 245.
    int status;
    std::string text;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the case's name
// instead of raw bytes.
void PrintTo(const StartupFailure& f, std::ostream* os) { *os << f.name; }

class StartupFailures : public ::testing::TestWithParam<StartupFailure> {};

// Each run must end with its code and text before any work file is left behind.
TEST_P(StartupFailures, EndWithTheirCode)
{
    const StartupFailure& f = GetParam();
    ScratchDir dir;
    if (f.make_input)
        WriteTextFile(dir.file("m.msh"), "");
    const ChildResult r = RunKorvath(f.args, dir.path());
    EXPECT_EQ(r.status, f.status) << r.output;
    EXPECT_NE(r.output.find(f.text), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nExiting the program. Elapsed system time: "), std::string::npos) << r.output;
    // rfind from position 0 returns 0 only when the name starts with the prefix.
    for (const std::string& e : dir.entries())
        EXPECT_NE(e.rfind("Zel", 0), 0u) << "work file left: " << e;
}

INSTANTIATE_TEST_SUITE_P(
    Korvath, StartupFailures,
    ::testing::Values(
        StartupFailure{"missing_input", {"/in:nothere.msh"}, false, 245,
                       "\nFatal error #11: 'Error opening input file nothere.msh'. "},
        StartupFailure{"default_input", {}, false, 245,
                       "\nFatal error #11: 'Error opening input file Pellan.msh'. "},
        StartupFailure{"output_folder_missing", {"/in:m.msh", "/out:nodir/x.out"}, true, 234,
                       "Error opening output file nodir/x.out\nFatal error #22\n"},
        StartupFailure{"output_is_thermal", {"/in:m.msh", "/out:t.out", "/thermal:t.out"}, true, 225,
                       "Can not use the same file for the output and the thermal load input\n\nFatal error #31\n"},
        StartupFailure{"output_is_thermal_by_identity", {"/in:m.msh", "/out:./t.out", "/thermal:t.out"}, true,
                       225, "\nFatal error #31\n"},
        StartupFailure{"thermal_unreadable", {"/in:m.msh", "/thermal:none.out"}, true, 224,
                       "Can not open the thermal load file\n\nFatal error #32\n"}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return std::string(info.param.name); });

// The status is left unchecked because x.msh does not exist; the banner must appear even so.
TEST(Banner, ListsArgumentsAndThreads)
{
    ScratchDir dir;
    const ChildResult r = RunKorvath({"/omp:2", "/in:x.msh"}, dir.path());
    EXPECT_EQ(r.output.rfind("Korvath: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\n/omp:2 /in:x.msh \nNumber of OMP Threads used for Solve = 2\n"), std::string::npos)
        << r.output;
}

// A thread count far beyond the processors stays a few times theirs: the runtime cannot
// always start a thousand threads, and it ends the process without a fatal line then.
TEST(Banner, AHugeThreadCountIsClampedAndTheRunSolves)
{
    ScratchDir dir;
    CantileverExample().write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/omp:1024", "/in:m.msh", "/p:1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // With 8 processors the limit is 32, and from 64 on it is 256. The child must see the same
    // processor count as this process.
    const int most = std::min(4 * omp_get_num_procs(), 256);
    EXPECT_NE(r.output.find("\nNumber of OMP Threads used for Solve = " + std::to_string(most) + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Problem solved"), std::string::npos) << r.output;
}

} // namespace
