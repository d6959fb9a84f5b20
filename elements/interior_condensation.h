#pragma once

// The interior mode of an order-4 tetrahedron, eliminated by the element from its other
// functions: K_ij -= K_im K_mm^-1 K_jm^T changes every block of the element, the lower
// levels' among them, and f_i -= K_im K_mm^-1 f_m every load. An incremental p-cycle, which
// adds only the new level's blocks, adds these changes to the blocks it keeps.

#include <cstdint>

#include "elements/vectors.h"

// The most functions the interior mode is eliminated from: those of an order-4 tetrahedron.
constexpr int32_t MAX_CONDENSED_FUNCTIONS = 34;

struct interior_condensation_t {
    int32_t functions = 0;                      // the functions it was eliminated from; 0: none
    bool curved = false;                        // a curved element: the mode couples to the linear functions too
    Mat3d coupling[MAX_CONDENSED_FUNCTIONS];    // K_im
    Mat3d response[MAX_CONDENSED_FUNCTIONS];    // K_mm^-1 K_im^T, the interior response to function i

    // The change of block (i, j): -K_im K_mm^-1 K_jm^T.
    Mat3d blockChange(int32_t i, int32_t j) const
    {
        Mat3d change;
        const double* a = coupling[i].a;
        const double* b = response[j].a;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                change.a[3 * row + col] =
                    -(a[3 * row] * b[col] + a[3 * row + 1] * b[3 + col] + a[3 * row + 2] * b[6 + col]);
        return change;
    }
    // The change of function i's load of interior load fm: -(K_mm^-1 K_im^T)^T fm.
    Vec3d loadChange(int32_t i, const Vec3d& fm) const
    {
        const double* a = response[i].a;
        return Vec3d{-(a[0] * fm.x + a[3] * fm.y + a[6] * fm.z), -(a[1] * fm.x + a[4] * fm.y + a[7] * fm.z),
                     -(a[2] * fm.x + a[5] * fm.y + a[8] * fm.z)};
    }
};
