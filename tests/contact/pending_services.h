#pragma once

// Stand-ins for the services the constrained solve calls that the library does not have
// yet: the whole-stiffness product (at the first level it is the k11 product) and the
// contact forces and switching pass of both managers, which record what they were given.

#include <cstdint>
#include <vector>

struct SwitchingPassRecord {
    int32_t forceCalls = 0;
    std::vector<double> forceX;  // the solution computeContactForces was given
    std::vector<double> forceF;  // its force vector
    bool forceAll = true;
    int32_t switchCalls = 0;
    std::vector<double> switchU; // the independent solution switchContacts was given
    std::vector<double> switchR; // its residual
    double switchScale = 0.0;
    int32_t switchN = -1;
    int32_t switchResult = 0;    // what switchContacts returns
};

extern SwitchingPassRecord switching_pass3; // lib3
extern SwitchingPassRecord switching_pass6; // lib6
