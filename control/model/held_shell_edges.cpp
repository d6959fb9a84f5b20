#include "control/model/held_shell_edges.h"

#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/element_records.h"
#include "elements/vector_ops.h"
#include "sparse/dirichlet_fixes.h"

namespace {

// The node points are floats: a turned edge's direction is off by some 1e-7 of the model's
// size over its length. A fix whose directions miss the edge's across direction by less than
// this share of it holds the bulge as well as the fix holds the ends.
constexpr double ACROSS_MISS = 1e-4;

bool HoldsDirection(int32_t entity, const Vec3d& d)
{
    SymMat3d fixed;
    FixProjector(&fixed, entity);
    const Vec3d held{fixed.xx * d.x + fixed.xy * d.y + fixed.xz * d.z, fixed.xy * d.x + fixed.yy * d.y + fixed.yz * d.z,
                     fixed.xz * d.x + fixed.yz * d.y + fixed.zz * d.z};
    const Vec3d free = d - held;
    return NormVec3d(&free) <= ACROSS_MISS;
}

} // namespace

bool HeldAcrossEdge(int32_t a, int32_t b, const Vec3d& n)
{
    if (!node_fixes)
        return false;
    const Vec3d d = PointOf(b) - PointOf(a);
    Vec3d across;
    CrossVec3d(&across, &n, &d);
    const double length = NormVec3d(&across);
    if (length == 0.0)
        return false;
    across = Scaled(across, 1.0 / length);
    return HoldsDirection(a, across) && HoldsDirection(b, across);
}

void MarkHeldShellEdges()
{
    // Edge k of a shell joins its vertices k + 1 and k + 2 (mod 3).
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        if (e->type != ET_SHELL_TRIANGLE)
            continue;
        const int32_t* v = e->slots;
        const Vec3d x0 = PointOf(v[0]), e1 = PointOf(v[1]) - x0, e2 = PointOf(v[2]) - PointOf(v[1]);
        Vec3d n;
        CrossVec3d(&n, &e1, &e2);
        const double area = NormVec3d(&n);
        e->held_edges = 0;
        if (area == 0.0)
            continue;
        n = Scaled(n, 1.0 / area);
        for (int32_t edge = 0; edge < 3; ++edge)
            if (HeldAcrossEdge(v[(edge + 1) % 3], v[(edge + 2) % 3], n))
                e->held_edges |= 1u << edge;
    }
}
