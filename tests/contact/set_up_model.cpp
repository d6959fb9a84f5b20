/*
 * Loads a model, runs FindSupercomponents with its printing captured, and later frees the globals
 * this fills and resets the settings for the next test.
 */
#include "tests/contact/set_up_model.h"

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "sparse/globals.h"
#include "sparse/supercomponents.h"
#include "tests/support/model_loader.h"

std::string LoadAndSetUpContacts(const ModelFile& m, int32_t levels)
{
    testing::internal::CaptureStdout();
    LoadModel(m);
    // Set after LoadModel, so that the caller's levels hold for FindSupercomponents.
    p = levels;
    FindSupercomponents();
    return testing::internal::GetCapturedStdout();
}

void ReleaseSetUpModel()
{
    node_components.free();
    edge_components.free();
    k11.freeArrays();
    ReleaseModel();
    p = 3;
    info = 0;
    solve_mode = 0;
    new_edge_dofs = 0;
    n_vertex_rows = 0;
}
