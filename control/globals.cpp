/*
 * Gives the settings and the run state the values they hold until an option or the run driver
 * writes them. Doubles without a usable default start as NaN, while several integers use -1 or -2
 * for the same purpose. The level count p and the other run state change during the run, so
 * readers see the current value, not the one here.
 */
#include "control/globals.h"

#include <limits>

#include <omp.h>

namespace {
// NaN compares unequal even to itself, so readers must test with std::isnan, not with ==.
constexpr double NOT_SET = std::numeric_limits<double>::quiet_NaN();
}

int32_t info = 0;
uint32_t info_flags = 0;
bool txtresult = false;
bool errsuper = false;
bool splitstress = false;
bool m = false;
bool dup_contacts = false;
bool replAll = false;
int32_t omp = 1;
int32_t omp_auto = 1;
int32_t ind = -2;
std::string in;
bool in_given = false;
std::string out;
bool out_given = false;
double cutsmall = 1.1920928955078125e-07; // 2^-23
double markowitz = NOT_SET;
double epsPivot = NOT_SET;
double epsPivotRatio = NOT_SET;
double replSpring = 10.0;
std::string xmlLog;
bool xmlLog_given = false;
std::string log_path;
bool log_given = false;
int32_t solver = 2;
int32_t tpath = 0;
int32_t tsize = 100;

bool solveRM = false;
bool rbm = false;
bool lgdeform = false;
int32_t uniform = 0;
double uniform_field[3] = {0.0, 0.0, 0.0};
int32_t paintcontacts = -2;
int32_t result_mode = 1;
bool cs = false;
double epsCG = 1e-5;
double epsX = NOT_SET;
bool thermal = false;
std::string thermal_path;
double tempGrad = NOT_SET;
int32_t importdisp_mode = 0;
std::string importdisp_path;
int32_t load = -1;
double epsOpen = 0.1;
double epsClose = 0.0001;
double epsNLOpen = 0.05;
double epsDistClose = 0.05;
// The largest int32_t, in effect no limit; adding one to it would overflow.
int32_t switchings = 2147483647;

int32_t solution_type = ST_STRESS;
int32_t model_type = -1;
bool six_dof_model = false;
int32_t p = 3;
int32_t solve_mode = 0;
int32_t nonlinear_stage = 0;
int32_t prestress = 0;
const std::string* results_path = nullptr;

int32_t ProcessorCount() { return omp_get_num_procs(); }
