#pragma once

// Reads a model into this process's globals, as Korvath's start-up does, for tests that
// inspect the model arrays. Only for files that read without a fatal error (a fatal error
// ends the process); run those through RunKorvath or a death test.

#include <cstdio>
#include <string>

#include "tests/support/model_writer.h"

// Both return ReadModel's result: some material needs the per-point argument.
bool LoadModel(const ModelFile& model);
bool LoadModelBytes(const std::string& bytes);
// The same with another reader of the opened model stream (the dynamic solver's).
void LoadModelWith(const ModelFile& model, void (*read)(FILE*));

// Frees what the last load left in the model globals, resets the counts and closes the
// work file the load opened.
void ReleaseModel();
