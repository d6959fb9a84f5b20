/*
 * Runs the solver as a child process on the current input and output paths, waits for it to end
 * and loads the displacements and stresses it wrote. The header's entity counts are compared with
 * the globals and the body's length is checked before any record is read, since the reading loops
 * take their sizes from those globals. The paths and the four counts must therefore be set before
 * the call.
 */
#include "dynamic/static_load_case.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "control/base/binary_reader.h"
#include "control/base/clocks.h"
#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/results_readback.h"
#include "platform/child_process.h"
#include "platform/own_executable.h"
#include "platform/remove_on_signal.h"
#include "platform/settings_file.h"

namespace {

constexpr size_t PATH_BUFFER = 520;
const char* const CHILD_FAILED = "Error in Korvath called from SolveStaticProblem";

void FatalNoStart(int error)
{
    FatalError(FATAL_INTERNAL, "System error #%d calling Korvath from SolveStaticProblem", error);
}

// The child writes its static results into Marrun's own results file: from then on a run
// that does not end with Marrun's results leaves that file empty, never the child's.
void EmptyOwnResults()
{
    // Without O_CREAT a missing file stays missing, and a failed open leaves nothing to empty.
    const int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0)
        ::close(fd);
}

void RunChild(const std::vector<std::string>& argv)
{
    std::fflush(stdout);
    // Both guards are set before the child starts, so it has no moment to write results that an
    // early end would leave behind.
    SetExitStep(EXIT_RESULTS_FILE, EmptyOwnResults);
    EmptyFileOnSignal(out.c_str());
    pid_t pid = -1;
    const int error = StartChild(argv, &pid);
    if (error != 0)
        FatalNoStart(error);
    EndChildOnSignal(pid);
    const child_exit_t end = WaitForChild(pid, std::chrono::milliseconds(250));
    // Once the child has been waited for, the system may reuse its pid, so a later signal must not
    // reach it.
    ForgetChildOnSignal();
    if (end.kind == child_exit_t::LOST)
        FatalNoStart(end.code);
    if (end.kind == child_exit_t::SIGNALLED)
        FatalError(FATAL_INTERNAL, "%s", CHILD_FAILED);
    // The exit code is passed on negated: a child ending with 13 gives FatalError -13.
    if (end.code != 0)
        FatalError(-end.code, "%s", CHILD_FAILED);
}

// The output file the child has just written; a missing or empty one is no result.
FILE* OpenChildResults()
{
    FILE* f = std::fopen(out.c_str(), "rb");
    // fopen also succeeds on an empty file, so one byte is read to tell, and the rewind gives it
    // back to the header.
    if (f && std::fgetc(f) != EOF) {
        std::rewind(f);
        return f;
    }
    if (f)
        std::fclose(f);
    FatalError(FATAL_OUTPUT_FILE, "Error opening output file %s", out.c_str());
}

// Expects f just past the header. Nodes precede edges in each class: with 10 nodes and 4 edges,
// entries 10 to 13 each start with a marker.
void ReadEntityResults(FILE* f, static_solution_t* s)
{
    std::vector<node_result3_t>& r3 = s->results3.items;
    r3.assign(static_cast<size_t>(num3Dnodes) + num3Dedges, node_result3_t{});
    for (size_t j = 0; j < r3.size(); ++j) {
        if (j >= static_cast<size_t>(num3Dnodes))
            ReadInt(f); // the edge marker
        r3[j].stress = ReadStressRecord(f);
        Read12ByteRecords(f, &r3[j].displacement, 1);
        // 36 bytes are already read, 24 of stress and 12 of displacement; the skip reaches the
        // next record.
        SkipRecordBytes(f, STATIC_RECORD3_BYTES - 36);
    }
    std::vector<node_result6_t>& r6 = s->results6.items;
    r6.assign(static_cast<size_t>(num6Dnodes) + num6Dedges, node_result6_t{});
    for (size_t j = 0; j < r6.size(); ++j) {
        if (j >= static_cast<size_t>(num6Dnodes))
            ReadInt(f);
        r6[j].stress1 = ReadStressRecord(f);
        r6[j].stress2 = ReadStressRecord(f);
        ReadBytes(f, &r6[j].motion, sizeof r6[j].motion);
        SkipRecordBytes(f, STATIC_RECORD6_BYTES - 72);
    }
}

} // namespace

std::string KorvathExecutable()
{
    char path[PATH_BUFFER] = "";
    Varnkey::Key key;
    if (Varnkey::OpenKey(Varnkey::HKEY_CURRENT_USER, "Software\\Dravenholt\\Orvane\\Solvers", &key, 1) == 0) {
        // A failed read may leave part of a value, so the path is cleared to reach the fallback
        // below.
        if (Varnkey::Read(key, "Korvath", path, sizeof path) != 0)
            path[0] = '\0';
        Varnkey::CloseKey(key);
    }
    if (path[0] != '\0')
        return path;
    const std::string own = OwnExecutablePath();
    // Without a slash find_last_of gives npos, npos + 1 wraps to 0, and the bare name is returned.
    return own.substr(0, own.find_last_of('/') + 1) + "Korvath";
}

std::vector<std::string> KorvathArguments(const std::string& executable, int32_t loadId)
{
    return {executable, "/in:" + in, "/out:" + out, "/p:2", "/load:" + std::to_string(loadId)};
}

void SolveStaticProblem(static_solution_t* s, int32_t loadId)
{
    const double t0 = GetTime(0);
    Message("Calling Korvath with loadID = %d\n", loadId);
    RunChild(KorvathArguments(KorvathExecutable(), loadId));

    FILE* f = OpenChildResults();
    const results_header_t h = ReadResultsHeader(f);
    if (h.num3Dnodes != num3Dnodes || h.num3Dedges != num3Dedges || h.num6Dnodes != num6Dnodes ||
        h.num6Dedges != num6Dedges)
        FatalError(FATAL_INTERNAL, "In SolveStaticProblem sizes of static and dynamic solutions are diffrent");
    RequireRecords(f, h.staticBodyBytes(), 1);
    ReadEntityResults(f, s);
    std::fclose(f);
    Message("Korvath finished, time = %.1fs\n", GetTime(0) - t0);
}
