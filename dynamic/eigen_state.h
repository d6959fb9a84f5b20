#pragma once

// The state the eigen solve shares between the stiffness preparation, the iterations and the
// eigen driver.

#include <cstdint>

extern double k_shift;           // sum of the shifts added to the stiffness; the driver subtracts it from every eigenvalue
extern int32_t restartIteration; // option restart: steps per cycle of the iterations; below 1 = 20

// What the options of the run ask of the eigen solve; the option loop writes them, the eigen
// driver narrows nModesOutput, fMin and fMax to the range it outputs.
extern int32_t nModesOutput;         // option f: modes to output (5)
extern float fMin;                   // option fmin: lower end of the range, Hz or load factor (0)
extern float fMax;                   // option fmax: upper end; negative = none (-1)
extern double epsfreq;               // option epsfreq: tolerance of each mode; <= 0 = the default rule (-1)
extern uint8_t accurate_first_modes; // options ea, FR, buckling: tighter default for the first three modes

// Steps per cycle of the iterations: restartIteration, 20 when below 1. A cycle runs the
// steps 1 to period - 1 and only a step after the first may converge, so periods 1 and 2
// would never advance or never converge: they are raised to 3.
int32_t RestartPeriod();
