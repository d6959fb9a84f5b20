/*
 * Turns the dynamic solver's option tokens into global settings and checks the result.
 * ParseMarrunOption applies one token at a time, so a later token overrides an earlier one;
 * CheckMarrunOptionValues judges the final values and belongs after the last token.
 */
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
    // The format must fit T, which the compiler cannot check here: %d for int, %g for float, %lg
    // for double. Trailing text is ignored, so "12abc" is read as 12.
    T v;
    if (std::sscanf(text.c_str(), format, &v) == 1)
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
        Scan(v, "%lg", &epsfreq);
    } else if (o->is("fmin")) {
        Scan(v, "%g", &fMin);
    } else if (o->is("fmax")) {
        Scan(v, "%g", &fMax);
    } else if (o->is("restart")) {
        Scan(v, "%d", &restartIteration);
    } else if (o->is("prestress")) {
        UsePrestress(v);
    } else if (o->is("buckling")) {
        // Buckling takes the same static results as prestress, so this one option also switches
        // prestress on.
        UsePrestress(v);
        solution_type = ST_BUCKLING;
        accurate_first_modes = 1;
    } else {
        return false;
    }
    return true;
}

void CheckMarrunOptionValues()
{
    // Zero and below keep their meaning: the default rule of each mode.
    if (!(epsfreq <= 0.0) && !IsTolerance(epsfreq))
        RefuseOptionValue("epsfreq", "%g", epsfreq, "a tolerance between 0 and 1");
    // The check is needed because sscanf accepts "inf" and "nan" as numbers.
    if (!std::isfinite(fMin))
        RefuseOptionValue("fmin", "%g", fMin, "a finite frequency");
    if (!std::isfinite(fMax))
        RefuseOptionValue("fmax", "%g", fMax, "a finite frequency");
}
