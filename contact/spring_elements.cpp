/*
 * Packs the spring contacts into one block of variable-length pair elements, each naming its
 * contact by list index and holding the slave and target entities in its slots. Records are built
 * one behind another in a buffer sized for the largest element, which is then cut to the bytes in
 * use. The caller gets the block and its length in bytes.
 */
#include <new>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/model/model.h"
#include "elements/element_records.h"

namespace LIBNS {

int64_t ContactManager::makeSpringElements(elem_t*& block) const
{
    // With no springs the result is 0 and block keeps whatever it held.
    if (springContacts.empty())
        return 0;
    char* const buffer = static_cast<char*>(Allocate(springContacts.size() * ELEM_MAX_BYTES, "makeSpringElements"));
    int64_t at = 0;
    for (size_t i = 0; i < springContacts.size(); ++i) {
        const TContact& c = springContacts[i];
        elem_t* e = new (buffer + at) elem_t();
        e->material_set = static_cast<uint32_t>(i);
        int32_t* s = e->slots;
        int32_t n = 0;
        auto put = [&](int32_t entity) { s[n++] = entity; };
        // An edge target lists 3 entities and a face 6, so a node on a face fills 1 + 6 = 7 slots
        // and an edge on a face 2 + 3 + 1 + 3 = 9.
        const int32_t n_targets = c.tDim == TARGET_NODE ? 1 : (c.tDim == TARGET_EDGE ? 3 : 6);
        const int32_t target_vertices = c.tDim + 1;
        if (c.isEdge()) {
            // Vertex nodes first: the slave edge's ends and the target's vertices, then the
            // slave edge and the target's edges.
            e->type = c.tDim == TARGET_FACE ? ET_EDGE_TRIANGLE : ET_EDGE_EDGE;
            const int32_t edge = c.sDof() - n_vertex_nodes;
            put(edge_nodes[edge][0]);
            put(edge_nodes[edge][1]);
            for (int32_t k = 0; k < target_vertices; ++k)
                put(c.targetNodes[k]);
            put(c.sDof());
            for (int32_t k = target_vertices; k < n_targets; ++k)
                put(c.targetNodes[k]);
        } else {
            e->type = ET_NODE_NODE + c.tDim;
            put(c.sDof());
            for (int32_t k = 0; k < n_targets; ++k)
                put(c.targetNodes[k]);
        }
        // The target triangle's face has no slot: its edges stand for it.
        const elem_type_t& t = elem_types[e->type];
        e->n_slots = static_cast<uint32_t>(t.n_vertices + t.n_edges);
        // The size is asked once type and n_slots are set; the next record starts at that offset.
        at += e->byteSize();
    }
    // Shrinking may move the block, so pointers into buffer end here.
    block = static_cast<elem_t*>(Reallocate(buffer, static_cast<size_t>(at), "makeSpringElements"));
    return at;
}

} // namespace LIBNS
