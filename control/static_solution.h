#pragma once

// A static solution that the dynamic solver keeps per base-excitation condition: the
// response to the condition's support motion, per entity in class order, parked in the work
// file between the steps that read it.

#include "control/base/work_file.h"
#include "elements/vectors.h"

struct node_result3_t {
    Vec3f displacement;
    SymMat3f stress;
};

struct node_result6_t {
    Vec6f motion;     // translations, then rotations
    SymMat3f stress1; // the two shell surfaces, in the static solver's order
    SymMat3f stress2;
};

struct static_solution_t {
    WorkFileArray<node_result3_t> results3; // num3Dnodes vertex, then num3Dedges edge entities
    WorkFileArray<node_result6_t> results6; // num6Dnodes, then num6Dedges

    // Both arrays written at the end of the work file, their memory released.
    void park()
    {
        results3.park();
        results6.park();
    }
};
