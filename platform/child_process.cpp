#include "platform/child_process.h"

#include <cerrno>
#include <cstdint>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int StartChild(const std::vector<std::string>& argv, pid_t* pid)
{
    if (argv.empty())
        return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return posix_spawn(pid, args[0], nullptr, nullptr, args.data(), environ);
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
        if (done == 0)
            std::this_thread::sleep_for(poll);
    }
}
