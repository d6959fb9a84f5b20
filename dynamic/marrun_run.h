#pragma once

// Marrun's main: start-up, option loop, file checks, the model read, the levels and the end
// of the run. Never returns a non-zero value: every failure is a fatal error.
int MarrunMain(int argc, char** argv);
