#include "dynamic/marrun_options.h"

#include <cmath>
#include <cstdio>

#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/options.h"
#include "dynamic/eigen_state.h"

std::string prestress_path;

namespace {

template <typename T>
void Scan(const std::string& text, const char* format, T* target)
{
    T v;
    if (std::sscanf(text.c_str(), format, &v) == 1)
        *target = v;
}

// A bound or a tolerance that is no number would pass every comparison the range and the
// iterations make of it (fMax stayed -1 and nan was printed).
template <typename T>
void ScanFinite(const cmd_option_t* o, const char* format, T* target)
{
    T v;
    if (std::sscanf(o->value.c_str(), format, &v) != 1)
        return;
    if (!std::isfinite(v))
        FatalError(FATAL_INTERNAL, "Option %s: the value %s is not a finite number", o->name.c_str(), o->value.c_str());
    *target = v;
}

void UsePrestress(const std::string& path)
{
    prestress_path = path;
    prestress = 1;
}

} // namespace

bool ParseMarrunOption(const cmd_option_t* o)
{
    if (o->kind() == cmd_option_t::FLAG) {
        if (o->is("FR")) {
            solution_type = ST_FREQUENCY_RESPONSE;
            accurate_first_modes = 1;
        } else if (o->is("ea")) {
            accurate_first_modes = 1;
        } else {
            return false;
        }
        return true;
    }
    if (o->kind() != cmd_option_t::VALUED)
        return false;
    const std::string& v = o->value;
    if (o->is("f")) {
        Scan(v, "%d", &nModesOutput);
    } else if (o->is("epsfreq")) {
        ScanFinite(o, "%lg", &epsfreq);
    } else if (o->is("fmin")) {
        ScanFinite(o, "%g", &fMin);
    } else if (o->is("fmax")) {
        ScanFinite(o, "%g", &fMax);
    } else if (o->is("restart")) {
        Scan(v, "%d", &restartIteration);
    } else if (o->is("prestress")) {
        UsePrestress(v);
    } else if (o->is("buckling")) {
        UsePrestress(v);
        solution_type = ST_BUCKLING;
        accurate_first_modes = 1;
    } else {
        return false;
    }
    return true;
}
