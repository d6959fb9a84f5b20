#include "platform/remove_on_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <time.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The handler may only touch plain static data: absolute paths and flags.
struct watched_file_t {
    char path[PATH_MAX];
    volatile sig_atomic_t active;
};

watched_file_t removed_files[REMOVED_FILE_SLOTS];
watched_file_t emptied_file;
volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t owner_pid = 0; // a forked child before its exec leaves the files alone

// How long a child may take over its SIGTERM before SIGKILL ends it: one that ignores the
// signal must not hold the process that is ending.
constexpr long CHILD_GRACE_STEPS = 200;
constexpr long CHILD_GRACE_STEP_NS = 10000000; // 10 ms, 2 s in all

// Only async-signal-safe calls: kill, waitpid, nanosleep.
void EndChild(pid_t child)
{
    kill(child, SIGTERM);
    for (long step = 0; step < CHILD_GRACE_STEPS; ++step) {
        const pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        const timespec pause{0, CHILD_GRACE_STEP_NS};
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void RemoveAndDie(int signal_number)
{
    if (getpid() != owner_pid) {
        raise(signal_number);
        return;
    }
    // The child first: it may still be writing the file emptied below.
    const pid_t child = child_pid;
    if (child > 0)
        EndChild(child);
    for (const watched_file_t& file : removed_files)
        if (file.active)
            unlink(file.path);
    if (emptied_file.active) {
        // open with O_TRUNC and close are async-signal-safe; truncate is not.
        const int fd = open(emptied_file.path, O_WRONLY | O_TRUNC);
        if (fd >= 0)
            close(fd);
    }
    // The handler was reset on entry and the signal is not blocked: this raise ends the
    // process with the signal's default action.
    raise(signal_number);
}

// fault: a signal of a fault (SIGSEGV, SIGABRT, ...), watched only while its action is the
// default: a handler installed before (a sanitizer's) keeps its report of the program's own
// faults.
void Watch(int signal_number, bool fault = false)
{
    struct sigaction old_action {};
    sigaction(signal_number, nullptr, &old_action);
    // A process started with the signal ignored (nohup, background jobs) keeps ignoring it.
    if (old_action.sa_handler == SIG_IGN)
        return;
    if (fault && ((old_action.sa_flags & SA_SIGINFO) || old_action.sa_handler != SIG_DFL) &&
        old_action.sa_handler != RemoveAndDie)
        return;
    struct sigaction action {};
    action.sa_handler = RemoveAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal_number, &action, nullptr);
}

void WatchSignals()
{
    owner_pid = getpid();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGPROF, SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT})
        Watch(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        Watch(signal_number);
    // Sent from outside as well (kill -SEGV); the default action, core and status, follows.
    for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        Watch(signal_number, true);
}

void WatchFile(watched_file_t& file, const char* path)
{
    file.active = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file.path[0] = '\0';
    if (path[0] != '/') {
        // The path must stay valid if the current folder changes later.
        if (!getcwd(file.path, sizeof file.path))
            return;
        const size_t length = std::strlen(file.path);
        if (length + 1 + std::strlen(path) + 1 > sizeof file.path)
            return;
        file.path[length] = '/';
        std::strcpy(file.path + length + 1, path);
    } else {
        if (std::strlen(path) + 1 > sizeof file.path)
            return;
        std::strcpy(file.path, path);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file.active = 1;
    WatchSignals();
}

} // namespace

// The graph partitioner under the coarse factor's ordering installs handlers of its own (for
// SIGTERM and SIGABRT, to unwind itself) with the System V signal() for the length of each
// call: a stop sent in that window ran its handler, not ours, and the run went on. The
// library's calls come here instead of the C library's; a watched signal keeps our handler,
// any other request gets what the System V signal() does (the handler reset on entry, the
// signal not held while it runs).
extern "C" sighandler_t __sysv_signal(int signal_number, sighandler_t handler) noexcept
{
    struct sigaction old_action {};
    if (sigaction(signal_number, nullptr, &old_action) != 0)
        return SIG_ERR;
    if (!(old_action.sa_flags & SA_SIGINFO) && old_action.sa_handler == RemoveAndDie && getpid() == owner_pid)
        return RemoveAndDie;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    if (sigaction(signal_number, &action, nullptr) != 0)
        return SIG_ERR;
    return old_action.sa_handler;
}

void RemoveFileOnSignal(const char* path, int slot) { WatchFile(removed_files[slot], path); }

void ForgetFileOnSignal(int slot) { removed_files[slot].active = 0; }

void EmptyFileOnSignal(const char* path) { WatchFile(emptied_file, path); }

void ForgetEmptyFileOnSignal() { emptied_file.active = 0; }

void EndChildOnSignal(pid_t child)
{
    child_pid = child;
    WatchSignals();
}

void ForgetChildOnSignal() { child_pid = 0; }
