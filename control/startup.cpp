#include "control/startup.h"

#include <clocale>
#include <cstdlib>
#include <new>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/status_report.h"
#include "control/globals.h"

std::string DefaultOutputPath(const std::string& input_path)
{
    const size_t name_start = input_path.find_last_of('/');
    const size_t dot = input_path.find_last_of('.');
    const bool has_extension =
        dot != std::string::npos && (name_start == std::string::npos || dot > name_start);
    return (has_extension ? input_path.substr(0, dot) : input_path) + ".out";
}

namespace {

// A failed new, under the text the fatal message quotes.
class AllocationFailure : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

} // namespace

void InstallProcessHandlers()
{
    std::setlocale(LC_ALL, "C");
    std::set_new_handler([] { throw AllocationFailure(); });
    // Registered first, so that it runs last: it judges all the log holds.
    std::atexit(CheckConsoleLog);
    std::atexit(RunExitSteps);
}

void PrintBanner(const char* program, int argc, char** argv)
{
    std::printf("%s%s: %s %s\n", program, "", __DATE__, __TIME__);
    for (int i = 1; i < argc; ++i)
        std::printf("%s ", argv[i]);
    std::printf("\n");
    std::printf("Number of OMP Threads used for Solve = %d\n", omp);
    std::fflush(stdout);
}

FILE* OpenInputFile()
{
    if (!in_given)
        in = "Pellan.msh";
    FILE* f = std::fopen(in.c_str(), "rb");
    if (!f)
        FatalError(FATAL_INPUT_FILE, "Error opening input file %s", in.c_str());
    std::printf("Input file %s\n", in.c_str());
    return f;
}

void CheckOutputFile(const char* test_mode, const char* failure_format)
{
    if (!out_given)
        out = DefaultOutputPath(in);
    FILE* f = std::fopen(out.c_str(), test_mode);
    if (!f) {
        std::printf(failure_format, out.c_str());
        FatalErrorCode(FATAL_OUTPUT_FILE);
    }
    std::fclose(f);
    std::printf("Output file %s\n", out.c_str());
    results_path = &out;
}

namespace {

// What names a file: its device and inode when it exists, else its folder's and its name, so
// that two paths of one file yet to be made meet as well.
struct file_identity_t {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool known = false;
    bool operator==(const file_identity_t& o) const
    {
        return known && o.known && device == o.device && inode == o.inode && name == o.name;
    }
};

// The folder of a path ("." for a bare name) and its last name.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The path a chain of symbolic links ends at, each relative target taken from its link's
// folder; a path that is no link is its own end. A chain longer than the system follows
// stays where it is (opening it fails anyway).
std::string FollowLinks(std::string path)
{
    constexpr int MOST_LINKS = 40;
    for (int hop = 0; hop < MOST_LINKS; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
            return path;
        const std::string next(target, static_cast<size_t>(length));
        path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
    }
    return path;
}

// A link whose target does not exist yet names the file it would make.
file_identity_t FileIdentity(const std::string& given)
{
    struct stat st;
    if (stat(given.c_str(), &st) == 0)
        return {st.st_dev, st.st_ino, std::string(), true};
    const std::string path = FollowLinks(given);
    const size_t slash = path.find_last_of('/');
    const std::string folder = FolderOf(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || stat(folder.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, name, true};
}

struct run_path_t {
    const char* role;
    const std::string* path;
};

[[noreturn]] void PathsCollide(const run_path_t& a, const run_path_t& b)
{
    const std::string first = *a.path, second = *b.path;
    // The status records would go into the file the run must not touch.
    if (a.path == &status_report.path() || b.path == &status_report.path())
        status_report.release();
    FatalError(FATAL_SAME_FILE, "Can not use the same file for the %s and the %s: %s and %s", a.role, b.role,
               first.c_str(), second.c_str());
}

} // namespace

bool SameFile(const std::string& a, const std::string& b) { return a == b || FileIdentity(a) == FileIdentity(b); }

void CheckRunPaths(const std::vector<run_input_t>& inputs)
{
    if (!in_given)
        in = "Pellan.msh";
    if (!out_given)
        out = DefaultOutputPath(in);
    std::vector<run_path_t> outputs = {{"output", &out}};
    if (log_given)
        outputs.push_back({"log", &log_path});
    if (xmlLog_given)
        outputs.push_back({"XML log", &xmlLog});
    if (!status_report.path().empty())
        outputs.push_back({"status report", &status_report.path()});
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (SameFile(*outputs[i].path, *outputs[j].path))
                PathsCollide(outputs[i], outputs[j]);
    const run_input_t model = {"input model", in, false};
    std::vector<const run_input_t*> all = {&model};
    for (const run_input_t& i : inputs)
        all.push_back(&i);
    for (const run_path_t& o : outputs) {
        for (const run_input_t* i : all) {
            // The output file against a file that has its own check, with its own text, later.
            if (o.path == &out && i->out_checked_later)
                continue;
            if (SameFile(*o.path, i->path))
                PathsCollide(o, {i->role, &i->path});
        }
    }
}

void CheckThermalFile()
{
    if (!thermal)
        return;
    if (SameFile(out, thermal_path)) {
        std::printf("Can not use the same file for the output and the thermal load input\n");
        FatalErrorCode(FATAL_SAME_FILE);
    }
    FILE* f = std::fopen(thermal_path.c_str(), "rb");
    if (!f) {
        std::printf("Can not open the thermal load file\n");
        FatalErrorCode(FATAL_THERMAL_FILE_OPEN);
    }
    std::fclose(f);
}
