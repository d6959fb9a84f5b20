#include "control/model/skin_sides.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "control/model/model.h"
#include "elements/element_records.h"
#include "elements/vector_ops.h"

namespace {

struct shell_ref_t {
    elem_t* element;
    int32_t side; // 0 unknown, 1 the first surface on the solids, 2 the second
};

// The first surface is the one at +t/2 along the normal (X1 - X0) x (X2 - X1).
Vec3d ShellNormal(const elem_t* e)
{
    const Vec3d x0 = PointOf(e->slots[0]), e1 = PointOf(e->slots[1]) - x0, e2 = PointOf(e->slots[2]) - PointOf(e->slots[1]);
    Vec3d n;
    CrossVec3d(&n, &e1, &e2);
    return n;
}

Vec3d Centroid(const elem_t* e)
{
    const int32_t n = ElemVertexCount(e);
    Vec3d c{0.0, 0.0, 0.0};
    for (int32_t v = 0; v < n; ++v) {
        const Vec3d x = PointOf(e->slots[v]);
        c = Vec3d{c.x + x.x / n, c.y + x.y / n, c.z + x.z / n};
    }
    return c;
}

uint64_t EdgeKey(int32_t a, int32_t b)
{
    const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

} // namespace

void MarkSkinSides()
{
    std::unordered_map<int32_t, const elem_t*> solid_of_face;
    std::vector<shell_ref_t> shells;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        if (e->type == ET_SHELL_TRIANGLE) {
            e->skin_flipped = 0;
            shells.push_back(shell_ref_t{e, 0});
            continue;
        }
        const int32_t* faces = e->faceSlots();
        for (int32_t f = 0; f < ElemFaceCount(e); ++f)
            solid_of_face.emplace(faces[f], e);
    }
    // A skin's side: its normal points into its solid when the solid's centroid lies ahead.
    std::deque<size_t> queue;
    std::unordered_map<uint64_t, std::vector<size_t>> shells_of_edge;
    for (size_t i = 0; i < shells.size(); ++i) {
        elem_t* s = shells[i].element;
        for (int32_t v = 0; v < 3; ++v)
            shells_of_edge[EdgeKey(s->slots[v], s->slots[(v + 1) % 3])].push_back(i);
        const auto solid = solid_of_face.find(s->faceSlots()[0]);
        if (solid == solid_of_face.end())
            continue;
        const Vec3d n = ShellNormal(s), ahead = Centroid(solid->second) - PointOf(s->slots[0]);
        shells[i].side = DotVec3d(&n, &ahead) >= 0.0 ? 1 : 2;
        queue.push_back(i);
    }
    // Across an edge two consistently oriented triangles run it in opposite directions. Where
    // three or more shells meet (a fin standing on a skin) no side follows from the edge, and
    // one taken from the first neighbour reached would follow the numbering: such a shell keeps
    // its own unless a two-shell edge gives it one.
    while (!queue.empty()) {
        const size_t i = queue.front();
        queue.pop_front();
        const elem_t* s = shells[i].element;
        for (int32_t v = 0; v < 3; ++v) {
            const int32_t a = s->slots[v], b = s->slots[(v + 1) % 3];
            const std::vector<size_t>& sharing = shells_of_edge[EdgeKey(a, b)];
            if (sharing.size() != 2)
                continue;
            for (size_t j : sharing) {
                if (shells[j].side != 0)
                    continue;
                const int32_t* t = shells[j].element->slots;
                bool same_way = false;
                for (int32_t w = 0; w < 3; ++w)
                    same_way = same_way || (t[w] == a && t[(w + 1) % 3] == b);
                shells[j].side = same_way ? 3 - shells[i].side : shells[i].side;
                queue.push_back(j);
            }
        }
    }
    for (const shell_ref_t& s : shells)
        s.element->skin_flipped = s.side == 2 ? 1u : 0u;
}
