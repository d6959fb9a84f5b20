#pragma once

// The parallel element loop of the system assembly: every listed element is evaluated by
// its thread's own integrator outside any lock, then scattered into the shared block
// matrices and right-hand sides inside the program-wide critical section, one element at
// a time.

#include <cstdint>
#include <functional>

#include "elements/assembly_state.h"

// One pass over the elements. Pass 0: the solid and shell elements and the contact-pair
// elements of every spring contact but the replacement springs (type 7); pass 1: the
// replacement springs, whose stiffness is set between the two passes. full as for
// AssembleSystem.
void AssembleStiffness(uint8_t full, assembly_state_t* state, int32_t pass);

// The parallel region of the loop: indices 0 .. count - 1 split into one contiguous block
// per thread (a team of threads, recorded as the solver log's thread count), body(index,
// thread) for each. A body that throws stops the loop: an Error is rethrown after the
// region (of the failures met, the one of the lowest index); any other exception is fatal
// with the element number that number_of gives for its index.
void RunElementLoop(int32_t count, int32_t threads, const std::function<void(int32_t, int32_t)>& body,
                    const std::function<int32_t(int32_t)>& number_of);
