#pragma once

#include <cstdint>
#include <functional>

// Sets the thread-team rules of a run, whatever OMP_DYNAMIC, OMP_NESTED or
// OMP_MAX_ACTIVE_LEVELS say: a team has the size it asks for (results then depend on the
// thread count alone), and a region met inside a team runs on the thread that meets it, so
// teams never multiply.
void SetThreadTeamRules();

// Runs `call` with no team of more than `threads` threads, the dense kernels' included.
// Called from the main thread, outside any parallel region.
void RunWithThreadLimit(int32_t threads, const std::function<void()>& call);
