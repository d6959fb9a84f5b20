#pragma once

// A shell lying on a solid face (a skin) has one surface on the solid, which blends with the
// solids' stresses at its nodes, and one outside, kept apart. Which of the element's two
// surfaces that is follows the way its triangle runs; the shells joined to a skin by their
// edges (a fin it runs on into) take the side their orientation gives them against it, so
// that one physical side of the region meets at every node.

// Sets elem_t::skin_flipped of every shell element from the topology and points in memory.
void MarkSkinSides();
