#include "dynamic/modal_levels.h"

#include "control/base/fatal_error.h"

// The eigen driver and the level staging of the dynamic solver are not part of this build
// yet: say so plainly instead of writing results that were never computed.
void SolveModalLevels(double)
{
    FatalError(1, "The eigen solve of the dynamic solver is not available in this build");
}
