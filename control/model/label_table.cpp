/*
 * Turns the model's label groups into reaction groups, one per host file id, and empties the label
 * and load tables. The mapping looks up the flag word of each grouped label, keeps the
 * constraints, gathers their records and labels per file id, and then numbers the ids so that the
 * three constrained lists can refer to reaction_groups by position. The groups and flags must
 * therefore be filled before the mapping runs.
 */
#include "control/model/label_table.h"

#include <set>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/loads.h"
#include "control/model/model.h"

LabelTable* label_table = nullptr;

namespace {

struct id_members_t {
    std::set<int32_t> constraints; // indices into fix_bcs
    std::set<int32_t> labels;      // 0-based
};

// Contact managers number the faces after the n_entities other entities, so face 3 is asked for as
// n_entities + 3.
bool IsContactFace(int32_t face)
{
    const int32_t entity = n_entities + face;
    return WithActiveManager([&](auto& manager) { return manager.isContactEntity(entity); });
}

} // namespace

LabelTable::~LabelTable()
{
    clear();
    // The load tables are globals that outlive this object, so they are emptied here by hand;
    // normal_cs goes back to -1 because its index would otherwise point into the emptied
    // coord_systems.
    std::vector<coord_sys_t>().swap(coord_systems);
    normal_cs = -1;
    fix_bcs.clear();
    press_bcs.clear();
    thermal_bcs.clear();
}

void LabelTable::clear()
{
    node_groups.clear();
    edge_groups.clear();
    face_groups.clear();
    group_ranges.clear();
    largest_label = 0;
    label_flags.clear();
    constrained_faces.clear();
    constrained_edges.clear();
    constrained_vertices.clear();
    reaction_groups.clear();
    constraint_reactions.clear();
}

uint32_t LabelTable::flagsOf(int32_t label) const
{
    const auto it = label_flags.find(label);
    return it == label_flags.end() ? 0 : it->second;
}

void LabelTable::mapConstrainedEntities(const std::vector<int32_t>& face_ids, const std::vector<int32_t>& edge_ids,
                                        const std::vector<int32_t>& node_ids)
{
    std::map<int32_t, id_members_t> members;
    // (entity, file id) per constrained label of the entity.
    std::vector<std::pair<int32_t, int32_t>> faces, edges, vertices;
    auto collect = [&](const std::multimap<int32_t, int32_t>& groups, const std::vector<int32_t>& ids, bool faces_kind,
                       std::vector<std::pair<int32_t, int32_t>>& list) {
        for (const auto& [entity, label] : groups) {
            const uint32_t flags = flagsOf(label);
            if (LabelTypeOf(flags) != LABEL_CONSTRAINT || (faces_kind && IsContactFace(entity)))
                continue;
            const int32_t id = ids[entity];
            // An entity with two constraint labels enters the list twice, while the sets keep each
            // record and label once per id.
            list.emplace_back(entity, id);
            members[id].constraints.insert(LabelRecordOf(flags));
            members[id].labels.insert(label);
        }
    };
    collect(face_groups, face_ids, true, faces);
    collect(edge_groups, edge_ids, false, edges);
    collect(node_groups, node_ids, false, vertices);

    // The map runs in ascending id order, so the ids 12, 7 and 12 give 7 the number 0 and 12 the
    // number 1.
    std::map<int32_t, int32_t> id_number;
    reaction_groups.clear();
    for (const auto& [id, sets] : members) {
        id_number[id] = static_cast<int32_t>(reaction_groups.size());
        reaction_group_t group;
        group.id = id;
        // The two sets pair up by position.
        auto c = sets.constraints.begin();
        // Labels leave here 1-based: the 0-based label 4 is stored as 5.
        for (auto l = sets.labels.begin(); c != sets.constraints.end() && l != sets.labels.end(); ++c, ++l)
            group.constraints.emplace_back(*c, *l + 1);
        reaction_groups.push_back(std::move(group));
    }
    auto number = [&id_number](const std::vector<std::pair<int32_t, int32_t>>& list,
                               std::vector<std::pair<int32_t, int32_t>>& numbered) {
        numbered.clear();
        for (const auto& [entity, id] : list)
            numbered.emplace_back(entity, id_number[id]);
    };
    number(faces, constrained_faces);
    number(edges, constrained_edges);
    number(vertices, constrained_vertices);
}
