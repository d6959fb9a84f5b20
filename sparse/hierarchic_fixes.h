#pragma once

// The fixes of the hierarchic dofs of a refined level (edge and face modes): their node
// fixes when a level is created, and the projection and penalty of the vertex fixes
// (K' = P K P + s (I - P), f' = P (f - K u) + s u) carried into the k12 / k22 blocks and the
// hierarchic right-hand sides. node_fixes holds one entry per dof node during the p-cycles.

// The node fixes of the hierarchic dofs of the current level (from p_cycle 2): every higher
// mode of an edge whose p2 dof is fixed in any direction is fixed in x, y and z with zero
// value; so is every mode of a face that lies in a group carrying a constraint, and every
// dof that couples to a curved fixed edge.
void MarkCurvedFixDofs();

// Projects the fixes into the blocks of the current level: every k12 block of this level's
// columns, every hierarchic diagonal block and right-hand side, every hierarchic coupling
// block of this level's columns. The p2 modes of curved fixed edges are left free here.
void ApplyHierarchicDirichlet();

// The penalty of the fixed directions: 0.1 times the root mean square of the diagonal
// entries of k11's diagonal blocks.
double DirichletPenalty();
