/*
 * Puts the dofs of a contact pair's two sides into a fixed order and offers helpers to print,
 * release and check pairs. An edge side gets its dofs built from the edge tables, three per edge,
 * while a face side has the six per face that it already holds reordered, with normals and gaps
 * moved along. In both, a midpoint entity is the edge number plus n_vertex_nodes, so vertices and
 * edges share one numbering.
 */
#include "contact/contact_pair.h"
#include "contact/spring_capacity.h"

#include <utility>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"

void ContactPair::arrangeDofs(const int32_t (*faceNodes)[4], const int32_t (*faceEdges)[4])
{
    for (int side = 0; side < 2; ++side) {
        const int32_t n = nFaces[side] > 0 ? nFaces[side] : 0;
        std::vector<int32_t>& d = dofs[side];
        if (dim[side] == 1) {
            d.clear();
            for (int32_t j = 0; j < n; ++j) {
                const int32_t e = faces[side][j];
                d.push_back(edge_nodes[e][0]);
                d.push_back(edge_nodes[e][1]);
                // With 100 vertex nodes, edge 7 gives its two end nodes and then 107.
                d.push_back(n_vertex_nodes + e);
            }
        } else if (dim[side] == 2) {
            for (int32_t j = 0; j < n; ++j) {
                const int32_t f = faces[side][j];
                const size_t base = 6 * static_cast<size_t>(j);
                for (int k = 0; k < 6; ++k) {
                    const int32_t entity = k < 3 ? faceNodes[f][k] : n_vertex_nodes + faceEdges[f][k - 3];
                    // Slots before k are already settled, so the search starts at k; with k = 4
                    // and the wanted entity in slot 5, slots 4 and 5 change places in all three
                    // arrays.
                    int slot = k;
                    while (slot < 6 && d[base + slot] != entity)
                        ++slot;
                    if (slot == 6)
                        FatalError(FATAL_CONTACT_LIBRARY, "Face dof not found during the dof arrangement");
                    if (slot != k) {
                        std::swap(d[base + k], d[base + slot]);
                        std::swap(normals[side][base + k], normals[side][base + slot]);
                        std::swap(gaps[side][base + k], gaps[side][base + slot]);
                    }
                }
            }
        }
    }
}

void ContactPair::print() const
{
    Message("Contact %d:  dimensions = (%d, %d)  Nfaces = (%d, %d)\n", index, dim[0], dim[1], nFaces[0], nFaces[1]);
    if (info < 2)
        return;
    for (int side = 0; side < 2; ++side) {
        Message("Side %d:\n", side);
        const bool edges = dim[side] == 1;
        const int per_entry = edges ? 3 : 6;
        for (int32_t j = 0; j < nFaces[side]; ++j) {
            Message(edges ? "Edge %d" : "Face %d", faces[side][j]);
            if (!dofs[side].empty()) {
                Message(", dofs =");
                for (int k = 0; k < per_entry; ++k)
                    Message("  %d", dofs[side][per_entry * static_cast<size_t>(j) + k]);
            } else {
                Message("\n");
            }
            Message("\n");
        }
    }
}

void ContactPair::freeSides()
{
    for (int side = 0; side < 2; ++side) {
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        std::vector<int32_t>().swap(faces[side]);
        std::vector<Vec3d>().swap(normals[side]);
        std::vector<double>().swap(gaps[side]);
        std::vector<int32_t>().swap(dofs[side]);
        nFaces[side] = 0;
    }
}

// Pairs of type 0 are passed over: read() sizes the dofs, normals and gaps of a face side only for
// the other types, and arrangeDofs indexes them without growing them.
void ArrangePairDofs(std::vector<ContactPair>& pairs, const int32_t (*faceNodes)[4], const int32_t (*faceEdges)[4])
{
    for (ContactPair& pair : pairs)
        if (pair.type != 0)
            pair.arrangeDofs(faceNodes, faceEdges);
}

// The first node stands for a whole edge or face; a dim other than 0 or 1 is read as a face.
int32_t EntityComponent(const std::vector<int32_t>& nodeComponent, int32_t dim, int32_t entity)
{
    switch (dim) {
    case 0:
        return nodeComponent[entity];
    case 1:
        return nodeComponent[edge_nodes[entity][0]];
    default:
        return nodeComponent[face_nodes[entity][0]];
    }
}

void CheckSpringContactCount(size_t count)
{
    // A count equal to the limit still passes.
    if (count > MAX_SPRING_CONTACTS)
        FatalError(FATAL_CONTACT_LIBRARY, "Number of spring contacts exceeds the elem_t::material_set capacity");
}
