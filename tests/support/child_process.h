#pragma once

#include <string>
#include <vector>

// A fresh folder below the system temp folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    // Names of the entries of the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::string _path;
};

struct ChildResult {
    std::string output; // standard output and standard error, interleaved as written
    int status = -1;    // exit status as the shell sees it (0..255); 256 + signal when killed
    long peak_kb = 0;   // the child's peak resident memory in KiB
    // The resident memory of this process when it forked the child, in KiB. Linux counts the
    // forked copy in the child's peak across the exec, so a peak up to this says nothing of
    // the child's own memory.
    long forked_kb = 0;
};

// Runs an executable with the given arguments in the folder, with standard input closed.
ChildResult RunChild(const std::string& executable, const std::vector<std::string>& args,
                     const std::string& folder);

// The same, sent signal_number once its output shows mark. SIGPIPE comes as a reader does it
// (as `| head` does): the reading end of the child's output is closed, and the output read so
// far is all there is.
ChildResult RunChildSignalledAt(const std::string& executable, const std::vector<std::string>& args,
                                const std::string& folder, const std::string& mark, int signal_number);

// The Korvath executable of this build.
ChildResult RunKorvath(const std::vector<std::string>& args, const std::string& folder);
// The same, sent signal_number once its output shows mark.
ChildResult RunKorvathSignalledAt(const std::vector<std::string>& args, const std::string& folder,
                                  const std::string& mark, int signal_number);

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);
