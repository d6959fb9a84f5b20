#include "control/run_driver.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/level_solution.h"
#include "control/model/label_table.h"
#include "control/model/model_reader.h"
#include "control/model/tagged_records.h"
#include "control/options.h"
#include "control/painted_contacts.h"
#include "control/results_file.h"
#include "control/run_frame.h"
#include "control/solve_way.h"
#include "control/startup.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/supercomponents.h"

namespace {

// Start-up steps 15 to 17 on the manager of the model's kind.
template <typename Manager>
void PrepareContacts(Manager& manager)
{
    if (info > 1)
        manager.listContacts(stdout, 1);
    if (switchings < 0)
        manager.switchingDisabled = true;
}

void ProduceUniformField()
{
    if (six_dof_model)
        WriteResults6({}, 0);
    else
        WriteResults(nullptr, 0);
    const char* what = uniform == 2 ? "each component" : (uniform == 3 ? "each supercomponent" : "the whole model");
    Message("Uniform field in %s is produced. Elapsed system time: %.1fs,  CPU time: %.1fs\n", what, GetTime(0),
            GetTime(1));
    AddLogRecord(&indicator, SOLUTION_TIME, "%.1f", GetTime(0));
}

// What decides the level count once the model is read.
level_facts_t ModelLevelFacts()
{
    level_facts_t levels;
    levels.requested = level_options.levels;
    levels.shells_only = six_dof_model;
    levels.solids_and_shells = model_type == MT_MIXED;
    levels.spring_option = !spring.isOff();
    return levels;
}

// The solve: the supercomponents when start-up skipped them, the level count with the
// contacts as their set-up left them and the load increments, then the solve way.
void SolveStatic(level_facts_t levels)
{
    // The file holds translations only: a shell-only model has nothing to place them in.
    if (six_dof_model && importdisp_mode != 0)
        FatalError(FATAL_INTERNAL, "Can't apply external displacements to a shell model: the file holds no rotations");
    // Start-up skips the graphs when the options ask only for painted contacts; a model
    // without contacts is then solved normally and needs them.
    if (!k11.xadj)
        FindSupercomponents();
    levels.contacts = ModelHasContacts(true);
    levels.load_increments = solve_mode != 0;
    LowerLevelCount(DecideLevelCount(levels));
    RunSolveWay();
}

int RunKorvath(int argc, char** argv)
{
    InstallProcessHandlers();
    GetTime(1);
    GetTime(0);

    RunFrame frame;

    SetStartupDefaults();
    ParseKorvathOptions(argc, argv);
    SetLevelCount(level_options.levels);
    std::vector<run_input_t> inputs;
    if (thermal)
        inputs.push_back({"thermal load input", thermal_path, true});
    if (importdisp_mode != 0)
        inputs.push_back({"external displacements", importdisp_path, false});
    CheckRunPaths(inputs);
    CheckStaticOptionValues();
    // The options are accepted: from here a failed run leaves its results file empty (an
    // output that is the thermal input is refused later and kept).
    if (!thermal || !SameFile(out, thermal_path))
        EmptyResultsOnFailure(out);
    OpenConsoleLog();
    indicator.connect(ind);
    PrintBanner("Korvath", argc, argv);

    FILE* input = OpenInputFile();
    CheckOutputFile();
    CheckThermalFile();
    work_file.create(nullptr);
    const bool point_attributes = ReadModel(input);
    std::fclose(input);

    level_facts_t levels = ModelLevelFacts();
    LowerLevelCount(DecideLevelCount(levels));
    if (solution_type == ST_THERMAL)
        nonlinear_settings.nonlinear = point_attributes;

    WithActiveManager([](auto& manager) { PrepareContacts(manager); });
    if (nonlinear_settings.nonlinear || !std::isnan(variable_load_params[0]))
        solve_mode = 1;

    if (uniform != 1 && (paintcontacts < -1 || result_mode > 0))
        FindSupercomponents();

    if (uniform != 0 || PaintsContacts(false)) {
        levels.solves = false;
        LowerLevelCount(DecideLevelCount(levels));
        if (uniform != 0)
            ProduceUniformField();
        else
            WritePaintedContacts();
        KeepResults();
        return 0;
    }
    SolveStatic(levels);
    KeepResults();
    return 0;
}

} // namespace

int RunMainGuarded(int (*run)(int, char**), int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const Error& e) {
        FatalError(e.code, "%s", error_message);
    } catch (const std::bad_alloc& e) {
        FatalError(FATAL_OUT_OF_MEMORY, "Out of memory in the STL object: %s", e.what());
    } catch (const std::exception& e) {
        FatalError(FATAL_INTERNAL, "%s", e.what());
    } catch (...) {
        FatalError(FATAL_INTERNAL, "Unspecified error, exiting the program");
    }
}

int KorvathMain(int argc, char** argv) { return RunMainGuarded(RunKorvath, argc, argv); }
