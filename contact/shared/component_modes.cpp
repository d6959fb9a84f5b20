/*
 * Turns the fixed directions of a support into orthonormal 6-vectors, which accumulate over calls
 * until six are held. With a frame, the rows are built from the point in its axes and then
 * rotated.
 */
#include "contact/component_modes.h"

#include <cmath>

#include "elements/block_ops.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"

int64_t rigidModesPos = -1;

void ComponentModes::addConstraints(uint32_t mask, const Mat3d* frame, Vec3d x)
{
    if (count >= 6)
        return;
    if (frame) {
        Vec3d local;
        x = *MulMat3dVec3d(&local, frame, &x);
    }
    for (int i = 0; i < 6 && (mask >> i) != 0 && count < 6; ++i) {
        if ((mask & (1u << i)) == 0)
            continue;
        Vec3d d{0.0, 0.0, 0.0};
        Vec3d m{0.0, 0.0, 0.0};
        switch (i) {
        case 0:
            d.x = 1.0;
            // The x displacement at the point is tx + z ry - y rz, which gives this row; at (0, 0,
            // 2) the fix reads tx + 2 ry = 0.
            m = Vec3d{0.0, x.z, -x.y};
            break;
        case 1:
            d.y = 1.0;
            m = Vec3d{-x.z, 0.0, x.x};
            break;
        case 2:
            d.z = 1.0;
            m = Vec3d{x.y, -x.x, 0.0};
            break;
        default:
            (i == 3 ? m.x : i == 4 ? m.y : m.z) = 1.0;
            break;
        }
        Vec6d v;
        v.setHalves(&d, &m);
        if (frame)
            v = *RotateVec6dTmp(frame, &v);
        for (int32_t j = 0; j < count; ++j) {
            const double c = DotVec6d(&v, &vectors[j]);
            Vec6d* s = ScaleVec6dTmp(&vectors[j], c);
            SubAssignVec6d(&v, s);
        }
        const double norm2 = DotVec6d(&v, &v);
        // A direction that earlier fixes already imply leaves almost nothing here and is not
        // counted twice.
        if (norm2 > 1e-12) {
            DivideVec6d(&vectors[count], &v, std::sqrt(norm2));
            ++count;
        }
    }
}
