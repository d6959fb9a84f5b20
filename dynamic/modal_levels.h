#pragma once

// The levels of Marrun's run after the model read: a shell-only model on one level, every
// other model through the starter level and one p-cycle; each ends with its modal results.
// Charges PreProcess (from the run's start t0), Solution and PostProcess to the solver log.
void SolveModalLevels(double t0);
