#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>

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

TEST(ChildProcess, WaitingForAnUnknownChildIsLost)
{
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
