#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/solver_log.h"
#include "control/base/work_file.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_host.h"

namespace {


void EnterFolder(const std::string& folder)
{
    if (chdir(folder.c_str()) != 0)
        std::abort();
}

// ---- the stream itself, on a file of its own

void ZeroSizeTransfers(WorkFile& wf)
{
    const int32_t values[2] = {1, 2};
    wf.write(values, 4, 2);
    const int32_t writes = solver_log.wf_write_time.calls;
    const int32_t reads = solver_log.wf_read_time.calls;
    EXPECT_EQ(wf.write(values, 0, 5), 8);
    EXPECT_EQ(wf.write(values, 4, 0), 8);
    EXPECT_EQ(wf.write(nullptr, 0, 3), 8);
    EXPECT_EQ(wf.tell(), 8);
    wf.seek(0, 0);
    int32_t untouched = 99;
    wf.read(&untouched, 4, 0);
    EXPECT_EQ(untouched, 99);
    EXPECT_EQ(wf.tell(), 0);
    EXPECT_EQ(wf.seek(0, 2), 8);
    EXPECT_EQ(wf.fileSize(), 8);
    // Every call counts in the solver log, also those that move nothing.
    EXPECT_EQ(solver_log.wf_write_time.calls, writes + 3);
    EXPECT_EQ(solver_log.wf_read_time.calls, reads + 1);
    EXPECT_GE(solver_log.wf_write_time.seconds, 0.0);
}

void Reservation(WorkFile& wf)
{
    EXPECT_EQ(wf.write(nullptr, 4, 10), 0);
    EXPECT_EQ(wf.tell(), 40);
    EXPECT_EQ(wf.fileSize(), 0);
    const int32_t last = 7;
    EXPECT_EQ(wf.write(&last, 4, 1), 40);
    EXPECT_EQ(wf.seek(0, 2), 44);
    // The reserved room is filled later in place; the end stays.
    const int32_t middle[3] = {3, 4, 5};
    EXPECT_EQ(wf.seekStored(8), 8);
    EXPECT_EQ(wf.write(middle, 4, 3), 8);
    EXPECT_EQ(wf.seek(0, 2), 44);
    std::vector<int32_t> all(11, -1);
    wf.seekStored(0);
    wf.read(all.data(), 4, all.size());
    EXPECT_EQ(all, (std::vector<int32_t>{0, 0, 3, 4, 5, 0, 0, 0, 0, 0, 7}));
}

void Seeks(WorkFile& wf)
{
    const int32_t value = 1;
    wf.write(&value, 4, 1);
    EXPECT_EQ(wf.seek(-10, 1), 0);
    EXPECT_EQ(wf.seek(3, 0), 3);
    EXPECT_EQ(wf.seek(5, 1), 8);
    EXPECT_EQ(wf.seek(2, 7), 8);
    EXPECT_EQ(wf.seek(-4, 2), 0);
    EXPECT_EQ(wf.seekStored(-1), 4);
    EXPECT_EQ(wf.seekStored(2), 2);
    EXPECT_EQ(wf.tell(), 2);
}

// Reads and writes follow each other at the logical position; the stream needs a seek at
// every change of direction, which the caller never asks for.
void RoundTripWithoutSeeks(WorkFile& wf)
{
    const int32_t first[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(wf.write(first, 4, 8), 0);
    wf.seek(0, 0);
    int32_t pair[2] = {};
    wf.read(pair, 4, 2);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 1);
    const int32_t replaced[2] = {100, 101};
    EXPECT_EQ(wf.write(replaced, 4, 2), 8);
    wf.read(pair, 4, 2);
    EXPECT_EQ(pair[0], 4);
    EXPECT_EQ(pair[1], 5);
    const int32_t one = 200;
    EXPECT_EQ(wf.write(&one, 4, 1), 24);
    EXPECT_EQ(wf.seek(0, 2), 32);
    const int32_t appended = 300;
    EXPECT_EQ(wf.write(&appended, 4, 1), 32);
    int32_t all[9] = {};
    wf.seek(0, 0);
    wf.read(all, 4, 9);
    EXPECT_EQ(std::vector<int32_t>(all, all + 9),
              (std::vector<int32_t>{0, 1, 100, 101, 4, 5, 200, 7, 300}));
}

void BeyondFourGigabytes(WorkFile& wf)
{
    // 1 MB x 5120 wraps to 1 GB in 32 bits.
    const int64_t at = int64_t(5) << 30;
    EXPECT_EQ(wf.write(nullptr, uint64_t(1) << 20, 5 * 1024), 0);
    EXPECT_EQ(wf.tell(), at);
    const double values[2] = {1.5, -2.5};
    EXPECT_EQ(wf.write(values, sizeof(double), 2), at);
    EXPECT_EQ(wf.fileSize(), at + 16);
    double back[2] = {};
    wf.seekStored(at);
    wf.read(back, sizeof(double), 2);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_EQ(back[1], -2.5);
}

void SeekBeforeTheStart(WorkFile& wf)
{
    const int32_t value = 1;
    wf.write(&value, 4, 1);
    wf.seek(-10, 2);
}

void ReadPastTheEnd(WorkFile& wf)
{
    const int32_t value = 1;
    wf.write(&value, 4, 1);
    wf.seek(0, 0);
    char eight[8];
    wf.read(eight, 8, 1);
}

void WriteMoreThanTheBuffer(WorkFile& wf)
{
    const std::vector<char> block(20000, 'x');
    wf.write(block.data(), block.size(), 1);
}

void Nothing(WorkFile&) {}

struct StreamCase {
    const char* name;
    const char* file; // below the scratch folder; "full" is a link to /dev/full
    void (*script)(WorkFile& wf);
    int fatal_code; // 0: the script runs to its end
    const char* output;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, Case)
{
    const StreamCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file(c.file);
    if (std::string(c.file) == "full") {
        ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    }
    if (c.fatal_code == 0) {
        WorkFile wf;
        wf.create(path.c_str());
        c.script(wf);
        wf.close();
        EXPECT_FALSE(FileExists(path));
        return;
    }
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            WorkFile wf;
            wf.create(path.c_str());
            c.script(wf);
        },
        ::testing::ExitedWithCode(256 - c.fatal_code), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(
        StreamCase{"zero_size_transfers", "work", ZeroSizeTransfers, 0, ""},
        StreamCase{"reservation", "work", Reservation, 0, ""},
        StreamCase{"seeks", "work", Seeks, 0, ""},
        StreamCase{"round_trip_without_seeks", "work", RoundTripWithoutSeeks, 0, ""},
        StreamCase{"beyond_four_gigabytes", "work", BeyondFourGigabytes, 0, ""},
        StreamCase{"seek_before_the_start", "work", SeekBeforeTheStart, 26,
                   "^\nFatal error #26: 'The file position is beyond the range of the index'\\. \n"},
        StreamCase{"read_past_the_end", "work", ReadPastTheEnd, 25,
                   "^Error while reading from a temporary file - unexpected end of file\n"
                   "pos = 0, size = 8, count = 1, end = 8, file size = 4\n\nFatal error #25\n"},
        StreamCase{"disk_full", "full", WriteMoreThanTheBuffer, 26,
                   "^Error while writing to a temporary file - disk full\n"
                   "pos = 0, size = 20000, count = 1, end = 20000, file size = 0\n\nFatal error #26\n"},
        StreamCase{"cannot_create", "missing/work", Nothing, 23,
                   "^Unable to create a temporary file\nFatal error #23\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the run's own work file, in a child process that ends the way a run ends

constexpr uint32_t HOST_ITEM = 3;

// Runs in the child: checks the stores and restores of parked arrays on the run's file.
void ParkArrays()
{
    WorkFileArray<int32_t> ints;
    ints.items = {1, 2, 3};
    ints.store();
    WorkFileArray<double> doubles;
    doubles.items = {0.5, 1.5};
    doubles.store();
    EXPECT_EQ(ints.stored_pos, 0);
    EXPECT_EQ(ints.stored_count, 3);
    EXPECT_EQ(doubles.stored_pos, 12);

    ints.items = {7, 8, 9};
    ints.store();
    EXPECT_EQ(ints.stored_pos, 0);
    EXPECT_EQ(work_file.seek(0, 2), 28);

    WorkFileArray<int32_t> none;
    none.store();
    EXPECT_EQ(none.stored_pos, 28);
    EXPECT_EQ(none.stored_count, 0);

    ints.items.clear();
    doubles.items.clear();
    ints.restore();
    doubles.restore();
    EXPECT_EQ(ints.items, (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(doubles.items, (std::vector<double>{0.5, 1.5}));

    // Nothing is read for an empty store or for an array never stored.
    const int32_t reads = solver_log.wf_read_time.calls;
    none.items = {5};
    none.restore();
    EXPECT_TRUE(none.items.empty());
    WorkFileArray<int32_t> never;
    never.items = {4, 4};
    never.restore();
    EXPECT_TRUE(never.items.empty());
    EXPECT_EQ(never.items.capacity(), 0u);
    EXPECT_EQ(solver_log.wf_read_time.calls, reads);
}

class RunWorkFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "fast");
        setenv("SOLVER_HOST_DIR", host_dir.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("SOLVER_HOST_DIR"); }

    ScratchDir run_dir;
    ScratchDir host_dir;
};

TEST_F(RunWorkFile, IsMadeEmptyInTheCurrentFolderWithAUniqueZelName)
{
    EXPECT_EXIT(
        {
            EnterFolder(run_dir.path());
            work_file.create(nullptr);
            WorkFile second;
            second.create(nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> names = run_dir.entries();
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("Zel", 0), 0u) << name;
        EXPECT_EQ(name.size(), 9u) << name;
        struct stat status {};
        ASSERT_EQ(stat(run_dir.file(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(status.st_size, 0);
    }
}

struct EndCase {
    const char* name;
    void (*end)();   // nullptr: the process is ended by the signal exit_code - 256
    int exit_code;   // 256 + n: killed by signal n
    const char* output;
    // Only the cancel needs the host: a forked child of a process with more threads must
    // not run exit handlers (the sanitizers' leak check hangs on their locks).
    bool with_host = false;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// The exit steps a normal end runs, then _exit: the child is forked from a process that may
// hold other tests' thread teams, and the sanitizers' exit handlers report those threads.
void NormalEnd()
{
    RunExitSteps();
    _exit(0);
}

void FatalEnd() { FatalError(22, "Error opening output file %s", "x.out"); }

void CancelEnd()
{
    Indicator link;
    link.connect(static_cast<int32_t>(HOST_ITEM << 16));
}

void SignalEnd(int signal_number)
{
    // No core file in the run folder (SIGQUIT, SIGXCPU and SIGXFSZ dump one by default).
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    raise(signal_number);
}

class RunEnd : public RunWorkFile, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEnd, LeavesNoWorkFile)
{
    const EndCase& c = GetParam();
    std::unique_ptr<TestHost> host;
    if (c.with_host) {
        host = std::make_unique<TestHost>(host_dir.path(), HOST_ITEM);
        host->cancelAtPoll(1);
    }
    const std::function<bool(int)> ended = [&c](int status) {
        return c.exit_code > 255 ? WIFSIGNALED(status) && WTERMSIG(status) == c.exit_code - 256
                                 : WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code;
    };
    EXPECT_EXIT(
        {
            StdoutToStderr();
            EnterFolder(run_dir.path());
            work_file.create(nullptr);
            std::fprintf(stderr, "created %s\n", work_file.name().c_str());
            // The second file of the coarse model goes with the process as well.
            companion_work_file.create((work_file.name() + ".c").c_str());
            if (c.end)
                c.end();
            else
                SignalEnd(c.exit_code - 256);
        },
        ended, std::string("^created \\./Zel[A-Za-z0-9]{6}\n") + c.output);
    EXPECT_TRUE(run_dir.entries().empty());
}

// Every signal that ends a process by default and comes from outside it: the shell's, a
// reader that closed the pipe, the resource limits, timers and user signals.
INSTANTIATE_TEST_SUITE_P(
    Ends, RunEnd,
    ::testing::Values(
        EndCase{"normal", NormalEnd, 0, "$"},
        EndCase{"fatal_error", FatalEnd, FatalStatus(22), "\nFatal error #22: 'Error opening output file x\\.out'"},
        EndCase{"cancel", CancelEnd, FatalStatus(27), "\nFatal error #27: Simulation cancelled by the user\\.",
                true},
        EndCase{"ctrl_c", nullptr, 256 + SIGINT, "$"}, EndCase{"sigterm", nullptr, 256 + SIGTERM, "$"},
        EndCase{"sighup", nullptr, 256 + SIGHUP, "$"}, EndCase{"sigquit", nullptr, 256 + SIGQUIT, "$"},
        EndCase{"sigpipe", nullptr, 256 + SIGPIPE, "$"}, EndCase{"sigxfsz", nullptr, 256 + SIGXFSZ, "$"},
        EndCase{"sigxcpu", nullptr, 256 + SIGXCPU, "$"}, EndCase{"sigusr1", nullptr, 256 + SIGUSR1, "$"},
        EndCase{"sigusr2", nullptr, 256 + SIGUSR2, "$"}, EndCase{"sigalrm", nullptr, 256 + SIGALRM, "$"},
        EndCase{"sigprof", nullptr, 256 + SIGPROF, "$"}, EndCase{"sigrtmin", nullptr, 256 + SIGRTMIN, "$"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunWorkFile, FailingCloseAtExitReportsOnceAndStillRemovesTheFile)
{
    ASSERT_EQ(symlink("/dev/full", run_dir.file("full").c_str()), 0);
    EXPECT_EXIT(
        {
            StdoutToStderr();
            EnterFolder(run_dir.path());
            std::atexit(RunExitSteps);
            work_file.create("full");
            const char small[100] = {};
            work_file.write(small, 1, sizeof small); // stays in the buffer until the close
            std::exit(0);
        },
        ::testing::ExitedWithCode(FatalStatus(24)),
        "^\nFatal error #24\nExiting the program\\. Elapsed system time: [^\n]*\n$");
    EXPECT_TRUE(run_dir.entries().empty());
}

TEST_F(RunWorkFile, ArraysAreParkedAppendedAndRewrittenInPlace)
{
    EXPECT_EXIT(
        {
            EnterFolder(run_dir.path());
            work_file.create(nullptr);
            ParkArrays();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct KorvathCase {
    const char* name;
    bool whole_model; // false: an empty model file, a fatal short read after the file exists
    int status;
};

void PrintTo(const KorvathCase& c, std::ostream* os) { *os << c.name; }

class KorvathRun : public ::testing::TestWithParam<KorvathCase> {};

TEST_P(KorvathRun, LeavesOnlyItsModelAndResultsFiles)
{
    const KorvathCase& c = GetParam();
    ScratchDir dir;
    if (c.whole_model)
        CantileverExample().write(dir.file("Pellan.msh"));
    else
        WriteTextFile(dir.file("Pellan.msh"), "");
    const ChildResult r = RunKorvath({}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Pellan.msh", "Pellan.out"}));
}

// `Korvath | head -c 100`: the reader goes away in the middle of the run.
TEST(KorvathPipedRun, ClosedReaderEndsTheRunAndLeavesNoWorkFile)
{
    ScratchDir dir;
    CantileverExample().write(dir.file("Pellan.msh"));
    const ChildResult r = RunKorvathSignalledAt({}, dir.path(), "Enter AssembleStiffness", SIGPIPE);
    EXPECT_EQ(r.status, 256 + SIGPIPE) << r.output;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Pellan.msh", "Pellan.out"}));
}

#ifndef __SANITIZE_ADDRESS__
struct FaultSignal {
    const char* name;
    int number;
};

void PrintTo(const FaultSignal& s, std::ostream* os) { *os << s.name; }

class KorvathFaultSignal : public ::testing::TestWithParam<FaultSignal> {};

// `kill -SEGV` and its kind from outside (the sanitizer keeps these signals for its own
// reports): the work file goes, the results file stays empty, and the signal's default
// action ends the run.
TEST_P(KorvathFaultSignal, RemovesTheWorkFileThenTakesTheDefaultAction)
{
    ScratchDir dir;
    CantileverExample().write(dir.file("Pellan.msh"));
    const ChildResult r = RunKorvathSignalledAt({}, dir.path(), "Enter AssembleStiffness", GetParam().number);
    EXPECT_EQ(r.status, 256 + GetParam().number) << r.output;
    for (const std::string& e : dir.entries())
        EXPECT_NE(e.rfind("Zel", 0), 0u) << "work file left: " << e;
    EXPECT_EQ(ReadWholeFile(dir.file("Pellan.out")), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, KorvathFaultSignal,
                         ::testing::Values(FaultSignal{"abrt", SIGABRT}, FaultSignal{"segv", SIGSEGV},
                                           FaultSignal{"bus", SIGBUS}, FaultSignal{"fpe", SIGFPE},
                                           FaultSignal{"ill", SIGILL}, FaultSignal{"trap", SIGTRAP}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

INSTANTIATE_TEST_SUITE_P(Runs, KorvathRun,
                         ::testing::Values(KorvathCase{"normal_end", true, 0},
                                           KorvathCase{"fatal_model_read", false, FatalStatus(13)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
