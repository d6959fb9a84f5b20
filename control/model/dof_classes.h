#pragma once

// Dof classes: solid entities carry 3 unknowns (translations), shell entities 6
// (translations and rotations). A mixed model keeps both classes and numbers its dof nodes
// (3x3 block rows): one translation block per entity plus a rotation block per 6-dof vertex
// node. The maps are empty for pure models, where every query below is the identity.

#include <cstdint>
#include <vector>

extern int32_t num3Dnodes;  // vertex nodes with 3 unknowns
extern int32_t num3Dedges;  // edges with 3 unknowns
extern int32_t num6Dnodes;  // vertex nodes with 6 unknowns
extern int32_t num6Dedges;  // edges with 6 unknowns

constexpr uint32_t DOF_CLASS_SIX = 1u << 31; // entity_dof_class: the entity carries 6 unknowns
extern std::vector<uint32_t> entity_dof_class; // per point entity: DOF_CLASS_SIX | position in its class
extern std::vector<int32_t> class3_entities;   // 3-dof class: position -> entity
extern std::vector<int32_t> class6_entities;   // 6-dof class: position -> entity
extern std::vector<int32_t> entity_dof_nodes;  // MT_MIXED: per entity its translation and rotation dof node, -1 = none
extern std::vector<int32_t> dof_node_entities; // MT_MIXED: per dof node the entity that owns it
extern std::vector<uint8_t> solid_entities;    // MT_MIXED: per point entity 1 when a solid element holds it

extern int32_t n_unknown_nodes; // dof nodes of the current level (the first level after the read); level cursor, numbering

struct dof_class_t {
    int32_t position; // the entity's position within its class
    bool six_dof;
};

struct dof_node_owner_t {
    int32_t entity;
    bool rotational;  // the dof node is not the entity's translation block
};

// Splits the point entities of the model read into the two classes (an entity with a shell
// thickness carries 6 unknowns), prints the counts and returns the dof-node count.
int32_t ClassifyEntityDofs();

dof_class_t EntityDofClass(int32_t entity);
// Whether a solid element holds the point entity, under a skin too: such an edge carries the
// solids' quadratic mode at the refined levels although its entity carries 6 unknowns, and such
// a node moves with its solid. A shell's own nodes and edges are held by none.
bool SolidHoldsEntity(int32_t entity);
int32_t EntityOfClassIndex(int32_t position, bool six_dof);
int32_t EntityToDofNode(int32_t entity, bool rotational);
dof_node_owner_t DofNodeToEntity(int32_t dof_node);
