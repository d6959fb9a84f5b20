#pragma once

// The modes an eigen solve has found, in the order found, and the table the results are
// written from. One pair of each for the 3-dof path (a Vec3d per dof node) and the shell-only
// path (a Vec6d per vertex node).

#include <cstdint>

#include "elements/vectors.h"

template <class V>
struct found_mode_of {
    found_mode_of* next = nullptr; // null at the tail
    V* x = nullptr;                // the mode shape, owned
    V* mx = nullptr;               // its second-operator image (K x in buckling runs), owned
    double lambda = -1.0;          // the corrected eigenvalue; 0 for an analytic rigid mode
};

template <class V>
struct found_mode_list_of {
    found_mode_of<V>* head = nullptr;
    found_mode_of<V>* tail = nullptr;
};

// One row of the mode table.
template <int N_PARTICIPATION, class V>
struct mode_summary_of {
    float value;                          // Hz (load factor in buckling); 0 for a mode cut as rigid
    const V* x;                           // the shape of the found mode, not owned
    float participation[N_PARTICIPATION]; // mass participation in x, y, z (modal runs)
};

namespace lib3 {
using found_mode_t = found_mode_of<Vec3d>;
using mode_summary_t = mode_summary_of<3, Vec3d>;
} // namespace lib3

namespace lib6 {
using found_mode_t = found_mode_of<Vec6d>;
using mode_summary_t = mode_summary_of<6, Vec6d>;
} // namespace lib6

extern found_mode_list_of<Vec3d> found_modes;       // 3-dof path
extern found_mode_list_of<Vec6d> found_modes6;      // shell-only path
extern lib3::mode_summary_t* mode_table;            // sorted by |value|; allocated by the eigen driver
extern lib6::mode_summary_t* mode_table6;
