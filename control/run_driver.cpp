#include "control/run_driver.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#include "contact/contact_library.h"
#include "control/clocks.h"
#include "control/fatal_error.h"
#include "control/globals.h"
#include "control/indicator.h"
#include "control/label_table.h"
#include "control/model_reader.h"
#include "control/options.h"
#include "control/startup.h"
#include "control/work_file.h"
#include "sparse/soft_spring.h"
#include "sparse/supercomponents.h"

namespace {

int RunKorvath(int argc, char** argv)
{
    InstallProcessHandlers();
    GetTime(1);
    GetTime(0);

    lib3::ContactManager manager3;
    lib6::ContactManager manager6;
    lib3::contactManager = &manager3;
    lib6::contactManager = &manager6;
    LabelTable labels;
    label_table = &labels;

    SetStartupDefaults();
    ParseKorvathOptions(argc, argv);
    indicator.connect(ind);
    PrintBanner("Korvath", argc, argv);

    FILE* input = OpenInputFile();
    CheckOutputFile();
    CheckThermalFile();
    work_file.create(nullptr);
    const bool point_attributes = ReadModel(input);
    std::fclose(input);

    if (six_dof_model)
        p = std::min(p, 1);
    else if (model_type == MT_MIXED || !spring.isOff())
        p = std::min(p, 2);
    if (solution_type == ST_THERMAL)
        nonlinear_settings.nonlinear = point_attributes;

    if (uniform != 1 && (paintcontacts < -1 || result_mode > 0))
        FindSupercomponents();

    label_table = nullptr;
    lib6::contactManager = nullptr;
    lib3::contactManager = nullptr;
    return 0;
}

} // namespace

int KorvathMain(int argc, char** argv)
{
    try {
        return RunKorvath(argc, argv);
    } catch (const Error& e) {
        FatalError(e.code, "%s", error_message);
    } catch (const std::bad_alloc& e) {
        FatalError(15, "Out of memory in the STL object: %s", e.what());
    } catch (const std::exception& e) {
        FatalError(1, "%s", e.what());
    } catch (...) {
        FatalError(1, "Unspecified error, exiting the program");
    }
}
