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
// AssembleSystem; the element routines compute from state and inputs.
//
// Each thread takes one contiguous block of the element list and computes its elements into
// its own buffers, a batch at a time; the batches are scattered in turns that go round the
// team in thread order, each element inside the program-wide critical section. The sums in
// the shared matrices thus come out the same on every run with the same thread count,
// memory stays a few batches per thread, and computing goes on while another thread scatters.
// A failure ends the pass as in a serial loop: the failure of the lowest element index is
// reported after the region.
void AssembleStiffness(uint8_t full, assembly_state_t* state, const element_inputs_t& inputs, int32_t pass);

// The parallel region of a loop over elements: indices 0 .. count - 1 split into one
// contiguous block per thread (a team of threads, recorded as the solver log's thread
// count), body(index, thread) for each, its messages printed whole when it returns. A body
// that fails ends the loop as in a serial loop (LoopFailures): of the failures met, the one
// of the lowest index is reported after the region, any exception other than a fatal error,
// an Error or out of memory as fatal 1 with the element number that number_of gives.
void RunElementLoop(int32_t count, int32_t threads, const std::function<void(int32_t, int32_t)>& body,
                    const std::function<int32_t(int32_t)>& number_of);
