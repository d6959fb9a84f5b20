/*
 * Runs an executable as a child process and collects its output, exit status and memory use, with
 * scratch folders and small file helpers beside it. Every run goes through RunChildWatched, which
 * forks, points the child's output at a pipe, reads that pipe to its end and only then reaps the
 * child. The public run functions differ in the executable and in whether a mark in the output
 * triggers a signal.
 */
#include "tests/support/child_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
{
    std::string pattern = (fs::temp_directory_path() / "korvath-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder");
    _path = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(_path, ec);
}

std::vector<std::string> ScratchDir::entries() const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(_path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// This process's resident memory in KiB (VmRSS), 0 when the system does not tell it.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // For "VmRSS:   1234 kB" atol skips the blanks after the colon and stops at the unit, giving
    // 1234.
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The child's run; once its output shows mark (when not empty) it is sent signal_number.
ChildResult RunChildWatched(const std::string& executable, const std::vector<std::string>& args,
                            const std::string& folder, const std::string& mark, int signal_number)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const long forked_kb = ResidentKb();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // If the child kept this reading end, its writes would raise no SIGPIPE after the parent
        // closes its own.
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(executable.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(executable.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a writing end, read would never report the end of the output.
    close(fds[1]);
    ChildResult result;
    result.forked_kb = forked_kb;
    char buffer[4096];
    ssize_t n;
    bool signalled = mark.empty();
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
        // The whole output is searched, so a mark split between two reads is still found.
        if (!signalled && result.output.find(mark) != std::string::npos) {
            signalled = true;
            // Leaving the loop closes the reading end, and the child's next write raises the
            // signal. After any other signal, reading goes on to the end.
            if (signal_number == SIGPIPE)
                break;
            kill(pid, signal_number);
        }
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone.
    wait4(pid, &status, 0, &usage);
    result.peak_kb = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 256 + WTERMSIG(status);
    return result;
}

} // namespace

ChildResult RunChildSignalledAt(const std::string& executable, const std::vector<std::string>& args,
                                const std::string& folder, const std::string& mark, int signal_number)
{
    return RunChildWatched(executable, args, folder, mark, signal_number);
}

ChildResult RunChild(const std::string& executable, const std::vector<std::string>& args,
                     const std::string& folder)
{
    // An empty mark counts as already signalled, so the 0 is never sent.
    return RunChildWatched(executable, args, folder, "", 0);
}

ChildResult RunKorvath(const std::vector<std::string>& args, const std::string& folder)
{
    return RunChild(KORVATH_EXE, args, folder);
}

ChildResult RunKorvathSignalledAt(const std::vector<std::string>& args, const std::string& folder,
                                  const std::string& mark, int signal_number)
{
    return RunChildSignalledAt(KORVATH_EXE, args, folder, mark, signal_number);
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string.
    s << f.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }
