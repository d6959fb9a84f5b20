/*
 * Takes the dynamic solver from the command line to the finished results file. RunMarrun sets
 * defaults, applies the options over them, checks paths and values, opens the files, reads the
 * model and passes control to SolveModalLevels; EndRun then reports times and memory. The steps
 * share their settings through globals rather than arguments, so their order matters.
 */
#include "dynamic/marrun_run.h"

#include <cstdio>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/options.h"
#include "control/result_writer.h"
#include "control/run_driver.h"
#include "control/run_frame.h"
#include "control/startup.h"
#include "control/xml_log.h"
#include "dynamic/marrun_options.h"
#include "dynamic/modal_levels.h"
#include "dynamic/model_reader_dyn.h"
#include "platform/process_memory.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/supercomponents.h"

namespace {

constexpr double MEGABYTE = 9.5367431640625e-07; // 2^-20
constexpr int32_t MARRUN_LEVELS = 2;             // the starter level and one p-cycle

void ParseMarrunOptions(int argc, char** argv)
{
    cmd_option_t option;
    for (int i = 1; i < argc; ++i) {
        ParseOptionToken(&option, argv[i]);
        // The common options have first claim on a token. The result of the second parser is not
        // used, so a token that neither takes is passed over here.
        if (!ParseCommonOption(&option))
            ParseMarrunOption(&option);
    }
}

FILE* OpenModelFile()
{
    if (!in_given)
        in = "Pellan.msh";
    FILE* f = std::fopen(in.c_str(), "rb");
    if (!f) {
        std::printf("Error opening input file %s\n", in.c_str());
        FatalErrorCode(FATAL_INPUT_FILE);
    }
    std::printf("Input file %s\n", in.c_str());
    return f;
}

// The final results must not overwrite the prestress input, whatever path names it.
void CheckPrestressFile()
{
    if (!prestress)
        return;
    if (SameFile(out, prestress_path))
        FatalError(FATAL_SAME_FILE, "Can not use the same file for the output and the prestress input");
    // Opened just to prove that it can be read, before the model is read and solved.
    FILE* f = std::fopen(prestress_path.c_str(), "rb");
    if (!f)
        FatalError(FATAL_PRESTRESS_FILE_OPEN, "Can not open the prestress file");
    std::fclose(f);
}

void EndRun()
{
    DiscardCourseFactor();
    solver_log.total_time.add(GetTime(0));
    solver_log.polynomial_order = p;
    // Multiplied in 64 bits: 800 million nodes give 2.4 billion, which overflows int32_t but still
    // fits uint32_t.
    solver_log.num_dof = static_cast<uint32_t>(3 * static_cast<int64_t>(n_unknown_nodes));
    FinishXmlLog();
    Message("Problem solved. Elapsed system time: %.1fs,  CPU time: %.1fs\n", GetTime(0), GetTime(1));
    Message("Peak physical memory usage: %.1fM\n", GetPeakWorkingSetSize() * MEGABYTE);
    Message("Peak virtual memory usage: %.1fM\n", GetPeakVirtualMemorySize() * MEGABYTE);
    Message("Peak work file size: %.1fM\n", work_file.fileSize() * MEGABYTE);
    AddLogRecord(&indicator, SOLUTION_TIME, "%.1f", GetTime(0));
}

int RunMarrun(int argc, char** argv)
{
    InstallProcessHandlers();
    GetTime(1);
    const double t0 = GetTime(0);

    RunFrame frame;

    // Defaults, run type and level count come before the options, which may replace them: FR and
    // buckling set another solution_type. In the opposite order the user's choice would be lost.
    SetStartupDefaults();
    solution_type = ST_DYNAMIC;
    SetLevelCount(MARRUN_LEVELS);
    ParseMarrunOptions(argc, argv);
    std::vector<run_input_t> inputs;
    // Listing the prestress file puts it under the common path checks along with the other files
    // of the run.
    if (prestress)
        inputs.push_back({"prestress input", prestress_path, true});
    CheckRunPaths(inputs);
    CheckMarrunOptionValues();
    // The options are accepted: from here a failed run leaves its results file empty, not the
    // last run's modes (an output that is the prestress input is refused later and kept).
    if (!prestress || !SameFile(out, prestress_path))
        EmptyResultsOnFailure(out);
    OpenConsoleLog();
    indicator.connect(ind);
    PrintBanner("Marrun", argc, argv);

    FILE* input = OpenModelFile();
    // Append mode creates a missing file but does not cut an existing one. The output may still
    // turn out to be the prestress input, which CheckPrestressFile refuses next, and its contents
    // must survive until then.
    CheckOutputFile("a+t", "Error opening output file %s\n");
    CheckPrestressFile();
    work_file.create(nullptr);
    ReadModelDyn(input);
    std::fclose(input);

    if (solution_type == ST_BUCKLING) {
        Message("Buckling: disabling replacement springs in contacts\n");
        // Set after the option loop and the model read, so a value set by either is overridden.
        replSpring = -1.0;
    }
    FindSupercomponents();
    SolveModalLevels(t0);
    EndRun();
    // Comes last, because a failure before this point must still leave the results file empty.
    KeepResults();
    return 0;
}

} // namespace

int MarrunMain(int argc, char** argv) { return RunMainGuarded(RunMarrun, argc, argv); }
