/*
 * Holds the eigen solve's shared settings; RestartPeriod turns restartIteration 0 into 20, 2 into
 * 3.
 */
#include "dynamic/eigen_state.h"

#include <algorithm>

double k_shift = 0.0;
int32_t restartIteration = 0;
int32_t nModesOutput = 5;
float fMin = 0.0f;
float fMax = -1.0f;
double epsfreq = -1.0;
uint8_t accurate_first_modes = 0;

int32_t RestartPeriod() { return restartIteration < 1 ? 20 : std::max<int32_t>(restartIteration, 3); }
