#pragma once

// Base excitation of a frequency-response run: every constraint record with a prescribed
// motion is a condition whose static response is kept (LabelTable::solutions); the dynamic
// analyses then hold every support fixed.

#include "elements/vectors.h"

class LabelTable;

// out = (R^T m[0..2], R^T m[3..5]).
double* RigidMotionAt(double out[6], const Mat3d& R, const float m[6]);

// One static solution per condition, in record order, parked in the work file: with a single
// constraint record the rigid motion of the whole model, else one Korvath child run each.
void SetUpBaseExcitation(LabelTable* table);
