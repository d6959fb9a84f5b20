#pragma once

// Back to the state a fresh process starts in, before it reads a model: the model and its
// data freed, the level numbering, the parked level data and the contact data forgotten.
// The option globals and what the main publishes (control/run_frame.h) stay. A global that
// a model or a run writes is reset here or in the reset beside its declaration, so that
// one model read after another in the same process meets nothing of the first.
void ResetRunState();
