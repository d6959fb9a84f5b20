/*
 * Reads body load records and turns each into an acceleration at a given point. The reader brings
 * rotation vectors to global axes, so evaluation needs no frame. A caller is expected to ask
 * appliesTo for the element first, since accelerationAt does not check membership itself.
 */
#include "control/model/body_loads.h"

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "elements/vector_ops.h"

std::vector<body_load_t> body_loads;

namespace {

constexpr int32_t KIND_ACCELERATION = 1;
constexpr int32_t KIND_ROTATION = 2;             // kinds from here on rotate
constexpr int32_t KIND_ACCELERATION_ROTATION = 3;

Vec3d ReadVec3d(FILE* f)
{
    Vec3d v;
    ReadVec3dArray(f, &v, 1);
    return v;
}

// a u + b v + c w
Vec3d Combine(const Vec3d& k, const Vec3d& u, const Vec3d& v, const Vec3d& w)
{
    return {k.x * u.x + k.y * v.x + k.z * w.x, k.x * u.y + k.y * v.y + k.z * w.y, k.x * u.z + k.y * v.z + k.z * w.z};
}

} // namespace

void body_load_t::read(FILE* f)
{
    const int32_t kind = ReadInt(f);
    // The record ends after a non-positive kind; both flags keep their default 0, so such a load
    // contributes zero acceleration.
    if (kind <= 0)
        return;
    value = ReadInt(f);
    complement = ReadBool(f) != 0;
    const int32_t n = ReadInt(f);
    if (n < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative element count in a body load");
    for (int32_t i = 0; i < n; ++i)
        element_ids.insert(ReadInt(f));
    if (kind == KIND_ACCELERATION || kind == KIND_ACCELERATION_ROTATION) {
        acceleration = ReadVec3d(f);
        has_acceleration = 1;
    }
    // Kind 3 enters both branches, its linear vector preceding the rotation data in the file.
    if (kind >= KIND_ROTATION) {
        omega = ReadVec3d(f);
        alpha = ReadVec3d(f);
        const int32_t local_frame = ReadInt(f);
        centre = ReadVec3d(f);
        has_rotation = 1;
        // Only the two rotation vectors are converted; centre is kept as read.
        if (local_frame == 1) {
            // omega and alpha are given in the axes (u, v, u x v).
            const Vec3d u = ReadVec3d(f);
            const Vec3d v = ReadVec3d(f);
            Vec3d w;
            CrossVec3d(&w, &u, &v);
            omega = Combine(omega, u, v, w);
            alpha = Combine(alpha, u, v, w);
        }
    }
    // A single load case is asked for: the body loads take no part.
    if (load >= 0)
        has_rotation = has_acceleration = 0;
}

bool body_load_t::appliesTo(int32_t element, bool shell) const
{
    // Shell numbers continue after the solids: with 100 solids, element 103 looks up
    // shell_file_ids[3].
    const int32_t id = shell ? shell_file_ids[element - mesh_header[MH_SOLID_ELEMS]] : solid_file_ids[element];
    // The comparison inverts membership for a complement load, so an empty set with complement
    // true selects every element.
    return (element_ids.count(id) > 0) != complement;
}

Vec3d body_load_t::accelerationAt(const Vec3d& x) const
{
    Vec3d acc{0.0, 0.0, 0.0};
    if (has_rotation) {
        const Vec3d arm = x - centre;
        Vec3d tangential, spin, centripetal;
        CrossVec3d(&tangential, &alpha, &arm);
        CrossVec3d(&spin, &omega, &arm);
        CrossVec3d(&centripetal, &omega, &spin);
        // The subtraction makes the rotational term point away from the axis: omega (0,0,2) and
        // arm (3,0,0) give spin (0,6,0), centripetal (-12,0,0) and acc (12,0,0).
        acc = tangential - centripetal;
    }
    if (has_acceleration) {
        acc.x += acceleration.x;
        acc.y += acceleration.y;
        acc.z += acceleration.z;
    }
    return acc;
}
