#pragma once

// The steel cantilever of 0.1 x 0.1 x 1 m standing along z, clamped at z = 0 (its bending
// pairs lie near 83.5 and 500 Hz), in the forms both solvers' tests compare with the one-piece
// model.

#include <array>
#include <cstdint>

#include "tests/support/model_writer.h"

constexpr double CANTILEVER_SIDE = 0.1, CANTILEVER_LENGTH = 1.0;

// Every face on z = 0 fixed, as group 1; the loads are replaced by that fix.
void ClampTheFoot(ModelFile& m);

// The cantilever of 2 x 2 x 20 hexahedra with a steel skin 0.01 m thick on a quarter of one
// side near the clamp (shell triangles over the solid's own faces: a model of solids and
// shells), whole or cut at mid-length and bonded by node and edge contacts. The skin's
// shell-covered edges come before the cut in the numbering.
ModelFile SkinnedCantilever(bool cut);

// How the halves of a cantilever cut at mid-length are joined again: not cut, node and edge
// contacts (the lower half's the targets), or a bonded pair between the cut faces.
enum class CutJoint { NONE, CONTACTS, PAIR };

// The cantilever of 2 x 2 x 20 hexahedra with a skin of the default thickness on both sides
// y = 0 and y = CANTILEVER_SIDE of its lower or upper half, which reaches mid-length: when the
// beam is cut there, the skin covers solid edges and corners of the cut face.
ModelFile SkinnedToTheCut(bool upper_skin, CutJoint joint);

// The cantilever cut at mid-length into a lower half of cells[0] x cells[0] x 10 hexahedra and
// an upper one of cells[1] x cells[1] x 10, each with nodes of its own, the halves that skin[h]
// names skinned over the whole of both sides y = 0 and y = CANTILEVER_SIDE by shells of
// SKIN_THICKNESS (thin: the skinned beam bends nearly as the bare one), joined by one
// bonded pair between the cut faces (the lower half's on side 0). cells[1] = 0 gives the
// one-piece beam of cells[0] x cells[0] x 20, skinned over the halves that skin names. The
// nodes and the tetrahedra run in one of SKINNED_NUMBERINGS orders (numbering 0 as built),
// each tetrahedron's vertices turned on by the numbering.
constexpr int32_t SKINNED_NUMBERINGS = 6;
constexpr double SKIN_THICKNESS = 5.0e-4;
ModelFile SkinnedHalvesWithPair(std::array<int32_t, 2> cells, std::array<bool, 2> skin, int32_t numbering);
