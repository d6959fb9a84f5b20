#pragma once

#include "elements/vectors.h"

// Makes the coarse factor ready; at the first level solves it into x.
void SolveCourseLevel(Vec3d* x, double eps);
void SolveCourseLevel6(Vec6d* x, double eps);

// The first-level solve with contact switching between passes (switching happens only
// when the run has a single p level). x holds k11.n zeroed entries on entry.
void SolveLevelZero(Vec3d* x, double eps);
void SolveLevelZero6(Vec6d* x, double eps);

// A refined level: the whole-system conjugate gradients until a pass changes nothing; a pass
// that raised the soft spring has the coarse model factorised again first.
void SolveWithSwitching(Vec3d* x, double eps, bool zeroStart);
