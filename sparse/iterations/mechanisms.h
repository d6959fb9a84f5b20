#pragma once

#include <cstdint>

struct smallest_pivot_t;

// A model that can move without strain somewhere (a part turning about a hinge, a shell
// strip on one line of solid nodes) has a singular stiffness. Its coarse factorisation
// succeeds on rounding and its iteration walks along the free motion, so the run would end
// on an answer it did not compute. These checks end such a static run with fatal 17 while
// no soft spring holds the model: a spring holds free motions on purpose, and the share of
// the load it carries is judged after the solve. Modal and buckling runs keep their free
// motions as modes.

// Whether a coarse factor can be used, from its success and its smallest pivots over their
// diagonal entries among the translational and the rotational rows (printed; the blocks are
// dof nodes). A pivot that vanished in either leaves a factor singular to rounding, which
// fails as a failed factor does: a supported model (ModelIsSupported) ends the run as a
// mechanism, naming the node, and any other asks for the soft spring. A failure in a
// translational row of a supported model ends the run the same way; a failure in a rotation
// is left to the soft spring and CheckSpringHoldsNoMechanism. A soft spring already in the
// matrix holds small pivots on purpose.
bool CoarseFactorHolds(bool factored, const smallest_pivot_t& pivot);

// After the soft spring was raised on a supported model whose factor failed in its
// rotations: the spring holds either the shells' turns about their normals, which no load
// of the nodes moves, or a part that turns. Uniform nodal loads along each axis, solved with
// the spring's factor, tell them apart: a turning part answers with a work beyond any
// stiffness of the model, and a static run then ends as a mechanism.
void CheckSpringHoldsNoMechanism();
