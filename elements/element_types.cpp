#include "elements/element_records.h"

namespace {

constexpr face_record_t Side(int8_t v0, int8_t v1, int8_t e0) { return {2, 1, {v0, v1, 0, 0}, {e0, 0, 0, 0}}; }

constexpr face_record_t Tri(int8_t v0, int8_t v1, int8_t v2, int8_t e0, int8_t e1, int8_t e2)
{
    return {3, 3, {v0, v1, v2, 0}, {e0, e1, e2, 0}};
}

constexpr face_record_t Quad(int8_t v0, int8_t v1, int8_t v2, int8_t v3, int8_t e0, int8_t e1, int8_t e2,
                             int8_t e3)
{
    return {4, 4, {v0, v1, v2, v3}, {e0, e1, e2, e3}};
}

} // namespace

// The wedge repeats its third face record as its fourth and the planar triangle its third
// side as its fourth; no record of types 1-3 is ever built.
const elem_type_t elem_types[10] = {
    // tetrahedron: face k lies opposite vertex 3, 2, 0, 1
    {4, 6, 4,
     {Tri(2, 1, 0, 3, 1, 0), Tri(0, 1, 3, 0, 2, 4), Tri(1, 2, 3, 3, 4, 5), Tri(0, 3, 2, 2, 1, 5)},
     {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
    // hexahedron
    {8, 12, 6,
     {Quad(0, 1, 5, 4, 0, 2, 4, 8), Quad(1, 2, 6, 5, 3, 4, 6, 10), Quad(2, 3, 7, 6, 5, 6, 7, 11),
      Quad(3, 0, 4, 7, 1, 7, 2, 9), Quad(3, 2, 1, 0, 5, 1, 3, 0), Quad(4, 5, 6, 7, 8, 9, 10, 11)},
     {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}}},
    // wedge
    {6, 9, 6,
     {Quad(0, 1, 4, 3, 0, 2, 4, 6), Quad(1, 2, 5, 4, 3, 4, 5, 8), Quad(2, 0, 3, 5, 1, 5, 2, 7),
      Quad(2, 0, 3, 5, 1, 5, 2, 7), Tri(2, 1, 0, 3, 1, 0), Tri(3, 4, 5, 6, 7, 8)},
     {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}}},
    // planar triangle: its faces are the two-vertex sides
    {3, 3, 4, {Side(0, 1, 0), Side(1, 2, 2), Side(2, 0, 1), Side(2, 0, 1)}, {{0, 1}, {0, 2}, {1, 2}}},
    // shell triangle
    {3, 3, 1, {Tri(0, 1, 2, 0, 1, 2)}, {{0, 1}, {0, 2}, {1, 2}}},
    // node-node
    {2, 0, 0, {}, {}},
    // node-edge: source node 0, target edge 1-2
    {3, 1, 0, {}, {{1, 2}}},
    // node-triangle: source node 0, target triangle 1-2-3
    {4, 3, 1, {Tri(1, 2, 3, 0, 1, 2)}, {{1, 2}, {1, 3}, {2, 3}}},
    // edge-edge: source edge 0-1, target edge 2-3
    {4, 2, 0, {}, {{0, 1}, {2, 3}}},
    // edge-triangle: source edge 0-1, target triangle 2-3-4
    {5, 4, 1, {Tri(2, 3, 4, 1, 2, 3)}, {{0, 1}, {2, 3}, {2, 4}, {3, 4}}},
};
