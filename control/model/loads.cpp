#include "control/model/loads.h"

#include <cmath>
#include <limits>

std::vector<fix_bc_t> fix_bcs;
std::vector<press_bc_t> press_bcs;
std::vector<thermal_bc_t> thermal_bcs;
std::vector<coord_sys_t> coord_systems;
int32_t normal_cs = -1;

namespace {
constexpr double NOT_SET = std::numeric_limits<double>::quiet_NaN();
}

VariableLoad::VariableLoad() : length_unit(NOT_SET), angle_unit(NOT_SET) {}

press_bc_t::press_bc_t() : gradient{{NOT_SET, 0.0, 0.0}, {0.0, NOT_SET, 0.0}, {0.0, 0.0, NOT_SET}} {}

void press_bc_t::zeroLoad()
{
    value[0] = value[1] = value[2] = 0.0;
    // The moment of a total load stands in the first gradient row; a load varying over
    // space is scaled by its factor.
    if (kind == PK_TOTAL)
        gradient[0][0] = gradient[0][1] = gradient[0][2] = 0.0;
    else if (!std::isnan(gradient[0][0]))
        factor = 0.0;
}

thermal_bc_t::thermal_bc_t() : gradient{NOT_SET, NOT_SET, NOT_SET} {}

bool fix_bc_t::isZeroMotion() const
{
    // The norm is 0 exactly when every value is (a sum of squares would lose tiny values);
    // NaN compares unequal to 0.
    for (int k = 0; k < 6; ++k)
        if ((dof_mask & (1u << k)) && value[k] != 0.0)
            return false;
    return true;
}
