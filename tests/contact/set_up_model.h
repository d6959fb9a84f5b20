#pragma once

// A model read with its contacts set up, as the connectivity step leaves it, for the tests
// of what the set-up feeds.

#include <string>

#include "tests/support/model_writer.h"

// Loads the model and runs the connectivity step (with the set-up) for p levels; returns
// what it printed.
std::string LoadAndSetUpContacts(const ModelFile& m, int32_t levels);

// Frees what the load and the set-up left in the globals and restores the settings they use.
void ReleaseSetUpModel();
