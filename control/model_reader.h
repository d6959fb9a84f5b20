#pragma once

#include <cstdio>

// Reads the model file front to back from a stream opened for binary reading (the caller
// closes it) and builds the working model of control/model.h. Returns true when some
// material needs the per-point argument of its attribute entries.
bool ReadModel(FILE* f);
