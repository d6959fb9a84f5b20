#pragma once

// A warning for thin walls meshed as solids: elements of such a wall lock in bending, and the
// wall's modes come out far too stiff (a clamped plate 1 x 1 x 1/1000 in one layer of
// tetrahedra gives 4.1 times the plate's first frequency at p2), whatever the tolerance.

// Warning 1 naming the model as a thin wall in solids and pointing to shells when solid
// elements' aspect ratios, as the assembly stored them, pass the distortion limit.
void WarnOfThinSolidWalls();
