#pragma once

// The state the eigen solve shares between the stiffness preparation, the iterations and the
// eigen driver.

#include <cstdint>

extern double eigen_lambda;      // eigenvalue of the latest iteration; the iterations write it, the driver corrects it
extern double k_shift;           // sum of the shifts added to the stiffness; the driver subtracts it from every eigenvalue
extern int32_t restartIteration; // option restart: steps per cycle of the iterations; below 1 = 20

// Steps per cycle of the iterations: restartIteration, 20 when below 1. A cycle runs the
// steps 1 to period - 1 and only a step after the first may converge, so periods 1 and 2
// would never advance or never converge: they are raised to 3.
int32_t RestartPeriod();
