/*
 * Answers whether an entity takes part in a contact, from a mark table built on the first call
 * that needs it and reused while it is not empty. Entities are numbered vertices first, then
 * edges, then faces. Marks come from the contacts when there are any, otherwise from the
 * contactEntities list.
 */
#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/model/model.h"

namespace LIBNS {

namespace {

constexpr int8_t CONTACT_ENTITY_MARK = 2;

} // namespace

bool ContactManager::isContactEntity(int32_t entity)
{
    if (!hasContacts(false) && contactEntities.empty())
        return false;
    if (entityMarks.empty()) {
        const int64_t n_all = static_cast<int64_t>(n_vertex_nodes) + n_edges + n_faces;
        entityMarks.assign(static_cast<size_t>(n_all), 0);
        auto mark = [&](int64_t e) {
            if (e >= 0 && e < n_all)
                entityMarks[static_cast<size_t>(e)] = CONTACT_ENTITY_MARK;
        };
        if (hasContacts(false)) {
            // The face tables are parked in the work file outside the model read, and
            // nothing here can bring them back yet.
            if (n_faces > 0 && (!face_nodes || !face_edges))
                InternalError("Face tables are not in memory for the contact entity marks");
            for (const TContact& c : contacts) {
                mark(c.sDof());
                const int32_t count = c.nTargetNodes(true);
                for (int32_t i = 0; i < count; ++i)
                    mark(c.targetNode(i));
            }
            // Must follow the contact marks: a face counts only when its three corners and three
            // edges are all marked. With 10 vertices and 20 edges, face 3 is entity 33.
            const int64_t face_base = static_cast<int64_t>(n_vertex_nodes) + n_edges;
            for (int32_t f = 0; f < n_faces; ++f) {
                bool all = true;
                for (int j = 0; j < 3 && all; ++j)
                    all = entityMarks[face_nodes[f][j]] != 0 && entityMarks[n_vertex_nodes + face_edges[f][j]] != 0;
                if (all)
                    entityMarks[static_cast<size_t>(face_base + f)] = CONTACT_ENTITY_MARK;
            }
        } else {
            for (int32_t e : contactEntities)
                mark(e);
        }
    }
    // The sign is tested before the cast, which would turn a negative entity into a huge index.
    if (entity < 0 || static_cast<size_t>(entity) >= entityMarks.size())
        return false;
    return entityMarks[static_cast<size_t>(entity)] != 0;
}

} // namespace LIBNS
