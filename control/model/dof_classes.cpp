/*
 * Sorts the point entities into those with 3 and those with 6 unknowns and numbers the dof nodes
 * of a mixed model. ClassifyEntityDofs must run before the queries: for a pure model it sets the
 * counts and leaves the class and dof-node maps empty, while for a mixed one it fills them in both
 * directions and marks what the solids hold. The queries take an empty map as the sign to answer
 * without a lookup.
 */
#include "control/model/dof_classes.h"

#include <algorithm>

#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"

int32_t num3Dnodes = 0;
int32_t num3Dedges = 0;
int32_t num6Dnodes = 0;
int32_t num6Dedges = 0;

std::vector<uint32_t> entity_dof_class;
std::vector<int32_t> class3_entities;
std::vector<int32_t> class6_entities;
std::vector<int32_t> entity_dof_nodes;
std::vector<int32_t> dof_node_entities;
std::vector<uint8_t> solid_entities;

int32_t n_unknown_nodes = 0;

namespace {

bool HasShellThickness(int32_t entity) { return shell_thickness.at(entity) != nullptr; }

void SplitIntoClasses()
{
    entity_dof_class.assign(static_cast<size_t>(n_entities), 0);
    int32_t count3 = 0;
    int32_t count6 = 0;
    for (int32_t e = 0; e < n_entities; ++e) {
        const bool vertex = e < n_vertex_nodes;
        if (HasShellThickness(e)) {
            // The position counts within the class, in entity order. With shells at entities 1 and
            // 3 of four, the words are 0, DOF_CLASS_SIX | 0, 1 and DOF_CLASS_SIX | 1, and the
            // lists become {0, 2} and {1, 3}.
            entity_dof_class[e] = DOF_CLASS_SIX | static_cast<uint32_t>(count6++);
            ++(vertex ? num6Dnodes : num6Dedges);
        } else {
            entity_dof_class[e] = static_cast<uint32_t>(count3++);
            ++(vertex ? num3Dnodes : num3Dedges);
        }
    }
    class3_entities.assign(static_cast<size_t>(count3), -1);
    class6_entities.assign(static_cast<size_t>(count6), -1);
    for (int32_t e = 0; e < n_entities; ++e) {
        const uint32_t word = entity_dof_class[e];
        (word & DOF_CLASS_SIX ? class6_entities : class3_entities)[word & ~DOF_CLASS_SIX] = e;
    }
}

// The point entities the solid elements hold; without the elements in memory the 3-dof
// entities stand for them.
void MarkSolidEntities()
{
    if (!elems)
        return;
    solid_entities.assign(static_cast<size_t>(n_entities), 0);
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        if (e->type == ET_SHELL_TRIANGLE)
            continue;
        const elem_type_t& t = elem_types[e->type];
        // Only the vertex and edge slots are wanted here, and a record with fewer slots than its
        // type counts must not be read past its end.
        const int32_t points = std::min<int32_t>(t.n_vertices + t.n_edges, static_cast<int32_t>(e->n_slots));
        for (int32_t k = 0; k < points; ++k)
            if (e->slots[k] >= 0 && e->slots[k] < n_entities)
                solid_entities[e->slots[k]] = 1;
    }
}

// With a solid vertex 0, a shell vertex 1, a solid edge 2 and a shell edge 3, the pairs are (0,
// -1), (1, 2), (3, -1) and (-1, -1), so 4 is returned.
int32_t NumberMixedDofNodes()
{
    entity_dof_nodes.assign(2 * static_cast<size_t>(n_entities), -1);
    int32_t k = 0;
    for (int32_t e = 0; e < n_entities; ++e) {
        const bool shell = HasShellThickness(e);
        if (e < n_vertex_nodes) {
            entity_dof_nodes[2 * e] = k++;
            if (shell)
                entity_dof_nodes[2 * e + 1] = k++;
        } else if (!shell) {
            // The hierarchic edge modes of shells carry no dof node of their own.
            entity_dof_nodes[2 * e] = k++;
        }
    }
    dof_node_entities.assign(static_cast<size_t>(k), -1);
    // Index j is 2 * entity + block, so j / 2 is the owner for either block.
    for (size_t j = 0; j < entity_dof_nodes.size(); ++j)
        if (entity_dof_nodes[j] >= 0)
            dof_node_entities[entity_dof_nodes[j]] = static_cast<int32_t>(j / 2);
    return k;
}

} // namespace

int32_t ClassifyEntityDofs()
{
    num3Dnodes = num3Dedges = num6Dnodes = num6Dedges = 0;
    entity_dof_class.clear();
    class3_entities.clear();
    class6_entities.clear();
    entity_dof_nodes.clear();
    dof_node_entities.clear();

    if (model_type == MT_3D) {
        num3Dnodes = n_vertex_nodes;
        num3Dedges = n_edges;
    } else if (model_type == MT_6D) {
        num6Dnodes = n_vertex_nodes;
        num6Dedges = n_edges;
    } else {
        SplitIntoClasses();
        MarkSolidEntities();
    }
    Message("num3Dnodes = %d  num3Dedges = %d  num6Dnodes = %d  num6Dedges = %d\n", num3Dnodes, num3Dedges,
            num6Dnodes, num6Dedges);

    if (model_type != MT_MIXED)
        return n_entities;
    return NumberMixedDofNodes();
}

dof_class_t EntityDofClass(int32_t entity)
{
    if (entity_dof_class.empty())
        return {entity, model_type == MT_6D};
    const uint32_t word = entity_dof_class[entity];
    return {static_cast<int32_t>(word & ~DOF_CLASS_SIX), (word & DOF_CLASS_SIX) != 0};
}

bool SolidHoldsEntity(int32_t entity)
{
    if (solid_entities.empty())
        return model_type != MT_6D && !EntityDofClass(entity).six_dof;
    return entity >= 0 && static_cast<size_t>(entity) < solid_entities.size() && solid_entities[entity] != 0;
}

int32_t EntityOfClassIndex(int32_t position, bool six_dof)
{
    const std::vector<int32_t>& list = six_dof ? class6_entities : class3_entities;
    return list.empty() ? position : list[position];
}

// In a mixed model the result is -1 for the rotation of a 3-dof entity and for both blocks of a
// shell edge, so callers must test it before indexing.
int32_t EntityToDofNode(int32_t entity, bool rotational)
{
    if (entity_dof_nodes.empty())
        return entity;
    return entity_dof_nodes[2 * static_cast<size_t>(entity) + (rotational ? 1 : 0)];
}

dof_node_owner_t DofNodeToEntity(int32_t dof_node)
{
    if (dof_node_entities.empty())
        return {dof_node, false};
    const int32_t entity = dof_node_entities[dof_node];
    // The first slot of a pair holds the translation block, so an owned node that differs from it
    // can only be the rotation.
    return {entity, entity_dof_nodes[2 * static_cast<size_t>(entity)] != dof_node};
}
