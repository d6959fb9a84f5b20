#pragma once

#include "elements/vectors.h"

class DirectSolver;
class SupernodalSolve;
struct team_share_t;

extern DirectSolver* direct_solver; // the coarse model's factorisation; null when none

// Builds the coarse model (k11, or Ct A C when the model has contacts) and its
// factorisation object without factorising it.
void FillB1B2();
// Factorises the coarse model, raising the soft spring and refilling on failure.
void FactorPreconditioner();
// Builds and factorises the coarse model when there is no factor, or puts the soft spring
// back on a matrix assembled again.
void PrepareCourseFactor();
// v = coarse model^-1 v over the vertex rows by the sparse direct solver.
void SolveDirect(Vec3d* v);
void SolveDirect6(Vec6d* v);
// The team solve a part of a region runs the coarse solve on (SolveDirect below), for a
// small factor too, beside the region's other work on the part the caller chooses; null for
// the internal factor, a simplicial one or one thread.
SupernodalSolve* CourseTeamSolve();
// SolveDirect as a step of a parallel region, on a part of its threads that all call it with
// the solve CourseTeamSolve returned: the bits of that solve on a team of its own (which
// SolveDirect(v) gives only for a factor it does not leave to the kit).
void SolveDirect(Vec3d* v, SupernodalSolve& team, const team_share_t& me);
// Drops the coarse factor (the direct solver's object, or the internal factor with its
// parked copy); the next coarse solve builds and factorises it again.
void DiscardCourseFactor();

// Takes back the diagonal shift that held the rigid modes of the assembled k11 while their
// vectors were not stored: once they are projected out, the level is solved without it.
void RemoveRigidModeShift();

// RMS of the diagonal entries of the vertex system.
double K11DiagonalRms();
