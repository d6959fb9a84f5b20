#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.h"
#include "platform/own_executable.h"
#include "tests/support/child_process.h"

namespace {

using std::chrono::milliseconds;

// A shell script as the child program; the shell runs only inside the child's own file.
std::string WriteScript(const ScratchDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir.file(name);
    WriteTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

child_exit_t RunToEnd(const std::vector<std::string>& argv)
{
    pid_t pid = -1;
    EXPECT_EQ(StartChild(argv, &pid), 0);
    return WaitForChild(pid, milliseconds(5));
}

TEST(ChildProcess, ArgumentsArriveWholeWithoutAShell)
{
    ScratchDir dir;
    const std::string log = dir.file("args");
    // The script prints one argument a line, so an argument split at its blank or expanded on the
    // way would change the log.
    const std::string script = WriteScript(dir, "echo args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log + "'\n");
    const std::vector<std::string> args = {script, "/in:a b.msh", "/out:it's \"x\".out", "/p:2", "$(touch no)", "*"};
    const child_exit_t r = RunToEnd(args);
    EXPECT_EQ(r.kind, child_exit_t::EXITED);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ReadWholeFile(log), "/in:a b.msh\n/out:it's \"x\".out\n/p:2\n$(touch no)\n*\n");
    EXPECT_FALSE(FileExists(dir.file("no")));
}

TEST(ChildProcess, ExitStatusIsSignExtended)
{
    ScratchDir dir;
    struct Case {
        int status;
        int code;
    };
    // The low eight bits are read as a signed byte: 243 gives 243 - 256 = -13, and 128, the first
    // with the top bit set, gives -128.
    for (const Case c : {Case{0, 0}, Case{243, -13}, Case{229, -27}, Case{1, 1}, Case{127, 127}, Case{128, -128}}) {
        const std::string script = WriteScript(dir, "exit", "exit " + std::to_string(c.status) + "\n");
        const child_exit_t r = RunToEnd({script});
        EXPECT_EQ(r.kind, child_exit_t::EXITED) << c.status;
        EXPECT_EQ(r.code, c.code) << c.status;
    }
}

TEST(ChildProcess, AKilledChildIsReportedWithItsSignal)
{
    ScratchDir dir;
    // In the script $$ is the shell's own pid, so the child itself dies of the signal.
    const std::string script = WriteScript(dir, "kill", "kill -9 $$\n");
    const child_exit_t r = RunToEnd({script});
    EXPECT_EQ(r.kind, child_exit_t::SIGNALLED);
    EXPECT_EQ(r.code, SIGKILL);
}

TEST(ChildProcess, AMissingProgramIsASystemError)
{
    ScratchDir dir;
    pid_t pid = -1;
    EXPECT_EQ(StartChild({dir.file("no such program")}, &pid), ENOENT);
    EXPECT_EQ(StartChild({}, &pid), EINVAL);
}

// A parent killed outright, with no chance to end its child, still takes the child with it:
// a child that left the parent's process group and session as well (killing the parent's
// group does not reach it).
class ChildOfAKilledParent : public ::testing::TestWithParam<const char*> {};

TEST_P(ChildOfAKilledParent, EndsWithIt)
{
    ScratchDir dir;
    const std::string pid_file = dir.file("pid");
    // The pid is written before exec, which replaces the shell under that same pid.
    const std::string script =
        WriteScript(dir, "sleeper", "echo $$ > '" + pid_file + "'; exec " + std::string(GetParam()) + "sleep 20\n");
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        pid_t child = -1;
        // _exit leaves the forked copy without running the test program's exit handlers, and the
        // normal exit fails the parent's check for SIGKILL.
        if (StartChild({script}, &child) != 0)
            _exit(1);
        // The parent stays alive until the script has shown that it runs, for at most 500 x 10 ms
        // = 5 s.
        for (int i = 0; i < 500 && !FileExists(pid_file); ++i)
            usleep(10000);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    waitpid(parent, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const pid_t child = static_cast<pid_t>(std::atoi(ReadWholeFile(pid_file).c_str()));
    // Text without a number gives 0, and kill with pid 0 would signal the test's own process
    // group.
    ASSERT_GT(child, 0);
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        // Signal 0 sends nothing and just asks whether the pid exists; ESRCH means it is gone. The
        // polling lasts about 5 s, well short of the 20 s sleep, so a child that merely finished
        // sleeping does not pass.
        ended = kill(child, 0) != 0 && errno == ESRCH;
        if (!ended)
            usleep(10000);
    }
    EXPECT_TRUE(ended);
    // Ends a child that outlived the polling.
    kill(child, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Groups, ChildOfAKilledParent, ::testing::Values("", "setsid "),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The empty prefix starts with the terminating nul, which selects
                             // "parent_group".
                             return std::string(info.param[0] ? "own_session" : "parent_group");
                         });

TEST(ChildProcess, WaitingForAnUnknownChildIsLost)
{
    // Process 1 is not a child of this test, so there is nothing to wait for and the code is
    // ECHILD.
    const child_exit_t r = WaitForChild(1, milliseconds(5));
    EXPECT_EQ(r.kind, child_exit_t::LOST);
    EXPECT_EQ(r.code, ECHILD);
}

TEST(OwnExecutable, IsTheRunningTestProgram)
{
    const std::string path = OwnExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_platform");
}

} // namespace
