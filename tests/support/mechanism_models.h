#pragma once

// Models that can move without strain somewhere, clamped at x = 0: parts joined along one
// line of nodes, about which one part turns freely.

#include "tests/support/model_writer.h"

// Two steel boxes of side 0.2 (one hexahedron each) sharing the edge x = 0.2, z = 0.2: the
// lower [0, 0.2]^3 clamped at x = 0, the upper [0.2, 0.4] x [0, 0.2] x [0.2, 0.4] pulled down
// by 1 kN on its face x = 0.4, across the hinge.
ModelFile HingedBoxes();

// The steel box [0, 0.2]^3 (2 x 2 x 2 hexahedra) clamped at x = 0, with a shell strip of
// 2 x 2 rectangles over [0.2, 0.4] x [0, 0.2] in its top plane whose edge x = 0.2 is made of
// the box's own top nodes there: the strip turns about that line. 1 kN down on the strip's
// far nodes.
ModelFile SolidWithStripOnALine();

// The bundled cantilever with a shell fin standing on its top along y = 0.5 over x in [1, 3],
// one shell layer high (0.5), whose lower edge is made of the box's own nodes: a hinge, about
// which nothing holds the fin's turn. The box of 4 x 2 x 1 hexahedra, the fin of 2 x 1
// rectangles, 1e5 N down on the box's end x = 4.
ModelFile CantileverWithHingedFin();

// The steel box 0.5 x 0.2 x 0.2 (2 x 2 x 2 hexahedra) clamped at x = 0, with a shell strip of
// 2 x 2 rectangles over [0.5, 1] x [0, 0.2] in the plane z = line_z (0.1 or 0.2) whose edge
// x = 0.5 is the box's line of nodes there; crosswise, the rectangles are split along their
// other diagonal. 100 N down on the strip's far nodes, which turn it about that line.
ModelFile SolidWithHingedStrip(double line_z, bool crosswise);
