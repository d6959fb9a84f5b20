#pragma once

// A block of 4 x 4 x 2 hexahedra pressed by a uniform pressure on its top onto a base of
// 3 x 3 x 2, through a separating pair between their non-matching faces on z = 1 (the base's
// on side 0). Rollers hold the base's bottom along z (label PRESSED_BLOCKS_BASE_ROLLERS) and
// the halves of each part's back and left sides away from the interface along x and y: the
// stress is the uniaxial pressure.

#include <cstdint>

#include "tests/support/model_writer.h"

constexpr double PRESSED_BLOCKS_PRESSURE = 1.0e6;
constexpr int32_t PRESSED_BLOCKS_BASE_ROLLERS = 1;
constexpr double PRESSED_BLOCKS_SPRING = 1.0e11;

ModelFile PressedNonMatchingBlocks();
// The same through a pair of the given type; a spring pair (6) has the stiffness
// PRESSED_BLOCKS_SPRING per unit area, normal and tangential.
ModelFile PressedNonMatchingBlocksThrough(uint8_t type);
// The same through the given pair, its faces left for TwoBoxesWithPair to fill in; the
// loads are the rollers of labels 1 to 3 (global axes), then the pressure. The base and the
// block may have other counts of hexahedra along x and y.
ModelFile PressedNonMatchingBlocksWith(const ModelContactPair& pair, int32_t base = 3, int32_t block = 4);

// A separating pair (type 1) between the lower box's faces on z = 1 (side 0, normal +z) and
// the upper box's (normal -z), its faces left for TwoBoxesWithPair to fill in.
ModelContactPair SeparatingPairAlongZ();
