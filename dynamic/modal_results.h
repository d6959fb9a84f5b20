#pragma once

// The results file of the dynamic solver: the header of the analysis kind (1 modes, 5
// frequency response, 4 buckling), the mode block with each output mode's value (and its
// participation factors in a modal run), one result step per output mode, in a frequency
// response also a step per base excitation and the projections of the response
// right-hand sides, then the trailer with the mode values. Mode shapes of modal and
// buckling runs are scaled so that the largest translation is 5 % of the bounding-box
// diagonal; a frequency response writes them unscaled with their stresses. The file is
// complete or empty.

// The p-cycle path (3-dof and mixed models); the model arrays in memory.
void WriteModalResults();
// The shell-only path.
void WriteModalResults6();
