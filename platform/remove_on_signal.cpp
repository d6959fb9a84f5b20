#include "platform/remove_on_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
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

void RemoveAndDie(int signal_number)
{
    if (getpid() != owner_pid) {
        raise(signal_number);
        return;
    }
    // The child first: it may still be writing the file emptied below.
    const pid_t child = child_pid;
    if (child > 0) {
        kill(child, SIGTERM);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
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

void Watch(int signal_number)
{
    struct sigaction old_action {};
    sigaction(signal_number, nullptr, &old_action);
    // A process started with the signal ignored (nohup, background jobs) keeps ignoring it.
    if (old_action.sa_handler == SIG_IGN)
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
