#include "platform/remove_on_signal.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <limits.h>
#include <unistd.h>

namespace {

// The handler may only touch plain static data: the absolute path and a flag.
char watched_path[PATH_MAX];
volatile sig_atomic_t watching = 0;

void RemoveAndDie(int signal_number)
{
    if (watching)
        unlink(watched_path);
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

} // namespace

void RemoveFileOnSignal(const char* path)
{
    watching = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    watched_path[0] = '\0';
    if (path[0] != '/') {
        // The path must stay valid if the current folder changes later.
        if (!getcwd(watched_path, sizeof watched_path))
            return;
        const size_t length = std::strlen(watched_path);
        if (length + 1 + std::strlen(path) + 1 > sizeof watched_path)
            return;
        watched_path[length] = '/';
        std::strcpy(watched_path + length + 1, path);
    } else {
        if (std::strlen(path) + 1 > sizeof watched_path)
            return;
        std::strcpy(watched_path, path);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    watching = 1;
    Watch(SIGINT);
    Watch(SIGTERM);
}

void ForgetFileOnSignal() { watching = 0; }
