/*
 * Starts a program with fork and execve and later collects its exit by polling. StartChild returns
 * once the exec has succeeded or failed, so a missing file is reported at once and not as an exit
 * code. On success the caller owns the pid and passes it to WaitForChild, which reaps the child; a
 * pid should therefore be waited for once.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <cstdint>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int StartChild(const std::vector<std::string>& argv, pid_t* pid)
{
    if (argv.empty())
        return EINVAL;
    // Built before the fork, because allocating memory in the child is not async-signal-safe. The
    // pointers borrow the strings of argv.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child reports a failed exec through a pipe that the exec itself closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // Taken before the fork: a child whose parent died before prctl took effect sees another
    // parent pid and exits, as no signal would come.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to the exec. The child goes with this
        // process whatever ends it, even before the parent knows the child's pid.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        execve(args[0], args.data(), environ);
        const int error = errno;
        while (write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    // With this write end left open, the read below would never see end of file after a successful
    // exec.
    close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A whole int means the exec failed: the child is reaped here, leaving no zombie, and *pid
    // stays unset. End of file gives n == 0.
    if (n == static_cast<ssize_t>(sizeof error)) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    *pid = child;
    return 0;
}

child_exit_t WaitForChild(pid_t pid, std::chrono::milliseconds poll)
{
    child_exit_t r;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) {
                r.kind = child_exit_t::EXITED;
                r.code = static_cast<int8_t>(static_cast<uint8_t>(WEXITSTATUS(status)));
                return r;
            }
            if (WIFSIGNALED(status)) {
                r.kind = child_exit_t::SIGNALLED;
                r.code = WTERMSIG(status);
                return r;
            }
            continue; // stopped or continued: still running
        }
        if (done < 0 && errno != EINTR) {
            r.kind = child_exit_t::LOST;
            r.code = errno;
            return r;
        }
        // 0 means still running; an interrupted wait is retried without sleeping.
        if (done == 0)
            std::this_thread::sleep_for(poll);
    }
}
