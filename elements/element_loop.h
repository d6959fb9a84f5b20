#pragma once

// The parallel element loop of the system assembly: every listed element is evaluated by
// its thread's own integrator and scattered into the shared block matrices and right-hand
// sides, colour by colour, without a lock.

#include <cstdint>
#include <functional>

#include "elements/assembly_state.h"

// One pass over the elements. Pass 0: the solid and shell elements and the contact-pair
// elements of every spring contact but the replacement springs (type 7); pass 1: the
// replacement springs, whose stiffness is set between the two passes. full as for
// AssembleSystem; the element routines compute from state and inputs.
//
// The elements are coloured in runs of consecutive elements so that no two runs of a
// colour share an entity (ColoursOf, kept from one assembly to the next). The runs go out
// in colour order to whichever thread is free; a run waits (asleep) for the runs of lower
// colours it shares entities with, then its elements are computed and each is scattered at
// once: no run being scattered at the same time shares a row with it. Each shared entry
// thus sums its contributions in the order of the colours, the same on every run and with
// any thread count, and memory stays one element per thread. The messages are printed
// after the pass, run by run in colour order, each in element order. A failure ends the
// pass as in a serial loop: the failure of the lowest element index is reported after the
// region.
void AssembleStiffness(uint8_t full, assembly_state_t* state, const element_inputs_t& inputs, int32_t pass);

// The parallel region of a loop over elements: indices 0 .. count - 1 split into one
// contiguous block per thread (a team of threads, recorded as the solver log's thread
// count), body(index, thread) for each, its messages printed whole when it returns. A body
// that fails ends the loop as in a serial loop (LoopFailures): of the failures met, the one
// of the lowest index is reported after the region, any exception other than a fatal error,
// an Error or out of memory as fatal 1 with the element number that number_of gives.
void RunElementLoop(int32_t count, int32_t threads, const std::function<void(int32_t, int32_t)>& body,
                    const std::function<int32_t(int32_t)>& number_of);
