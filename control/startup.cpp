#include "control/startup.h"

#include <clocale>
#include <cstdlib>
#include <new>

#include <sys/stat.h>

#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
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

bool SameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void CheckRunPaths(const std::vector<run_input_t>& inputs)
{
    if (!in_given)
        in = "Pellan.msh";
    if (!out_given)
        out = DefaultOutputPath(in);
    struct run_output_t {
        const char* role;
        const std::string* path;
        bool given;
    };
    const run_output_t outputs[] = {
        {"output", &out, true}, {"log", &log_path, log_given}, {"XML log", &xmlLog, xmlLog_given}};
    const run_input_t model = {"input model", in, false};
    std::vector<const run_input_t*> all = {&model};
    for (const run_input_t& i : inputs)
        all.push_back(&i);
    for (const run_output_t& o : outputs) {
        if (!o.given)
            continue;
        for (const run_input_t* i : all) {
            // The output file against a file that has its own check, with its own text, later.
            if (o.path == &out && i->out_checked_later)
                continue;
            if (SameFile(*o.path, i->path))
                FatalError(FATAL_SAME_FILE, "Can not use the same file for the %s and the %s: %s and %s", o.role,
                           i->role, o.path->c_str(), i->path.c_str());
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
