#pragma once

// A contact pair of a nonconforming contact section: two sides (lists of edges or faces)
// to be joined by contacts, from which set-up makes the individual contacts. One layout
// serves lib3 and lib6.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "elements/vectors.h"

struct contact_dof_t;
namespace lib3 {
class TContact;
}
namespace lib6 {
class TContact;
}

// A given contact point of a bonded pair.
struct ContactPoint {
    int32_t sEntity = -1;          // slave dof entity
    int32_t tEntity = -1;          // target edge or face index
    int32_t tDim = -1;             // 1 edge, 2 face
    Vec3d point{0.0, 0.0, 0.0};
    int8_t local = -1;             // set by set-up from point
    Vec3d ksi{0.0, 0.0, 0.0};      // set by set-up from point
};

// The per-side arrays own their data, so a copied pair is independent of its original.
class ContactPair {
public:
    // Reads one pair record into a fresh pair; false when the pair has to be dropped (its
    // record is consumed all the same).
    bool read(FILE* f);
    // One side's list of given points, sorted by slave with equal slaves in file order.
    // Entity numbers are checked when check_entities is set.
    static void readPoints(std::vector<ContactPoint>& list, FILE* f, bool check_entities = true);
    // Puts the six entries of every face in corner, then edge order of the face tables,
    // and gives edge sides their end nodes and edge entity.
    void arrangeDofs(const int32_t (*faceNodes)[4], const int32_t (*faceEdges)[4]);
    void print() const;
    void freeSides();

    // Shoots dof dofs[side][dofIndex] onto the other side and fills the contact with its
    // target, direction and gap; false (tEntity -1) when no target qualifies. One body per
    // library namespace (contact/dof_shooting.cpp).
    bool shootDof(lib3::TContact& contact, int32_t side, int32_t dofIndex) const;
    bool shootDof(lib6::TContact& contact, int32_t side, int32_t dofIndex) const;

    // Shoots both sides, keeps the side whose dofs make the better slaves and appends its
    // contacts to contacts; sets component. The slave dofs of both sides go to slaveDofs for a
    // bonded pair of one material. nodeComponent: per vertex node its graph component;
    // componentMaterial: per component its material label, -1 none
    // (contact/pair_shooting.cpp).
    void shoot(std::vector<lib3::TContact>& contacts, std::vector<contact_dof_t>& slaveDofs,
               const std::vector<int32_t>& nodeComponent, const std::vector<int32_t>& componentMaterial);
    void shoot(std::vector<lib6::TContact>& contacts, std::vector<contact_dof_t>& slaveDofs,
               const std::vector<int32_t>& nodeComponent, const std::vector<int32_t>& componentMaterial);
    // The contacts of one side (list cleared first), from the given points of a bonded pair
    // or shot onto the other side; nodeCount receives those with a vertex-node slave. True
    // when the list is not empty and the side's dofs carry 6 unknowns.
    bool shootSide(std::vector<lib3::TContact>& list, int32_t* nodeCount, int32_t side,
                   std::vector<contact_dof_t>* slaveDofs);
    bool shootSide(std::vector<lib6::TContact>& list, int32_t* nodeCount, int32_t side,
                   std::vector<contact_dof_t>* slaveDofs);
    // Spreads the spring pair's stiffness over the retained contacts of side by the length
    // or area each slave dof stands for (contact/spring_pair_stiffness.cpp).
    void distributeSpringStiffness(std::vector<lib3::TContact>& list, int32_t side) const;
    void distributeSpringStiffness(std::vector<lib6::TContact>& list, int32_t side) const;

    int8_t type = 0;                    // 0 bonded, 1-5 contact types, 6 spring pair
    int32_t dim[2] = {-1, -1};          // per side: 1 edges, 2 faces
    int32_t nFaces[2] = {0, 0};         // per side: number of edges or faces
    std::vector<int32_t> faces[2];      // per side: edge or face indices
    std::vector<Vec3d> normals[2];      // face sides of non-bonded pairs: six unit normals per face
    std::vector<double> gaps[2];        // face sides of non-bonded pairs: six initial gaps per face
    std::vector<int32_t> dofs[2];       // per side: six entities per face or three per edge
    int32_t index = 0;                  // position in the manager's pairs; the label of its contacts
    int32_t component[2] = {-1, -1};    // per side: graph component (set-up)
    double distance = 0.0;              // search limit of the shooting; -abs(value) for types 1 and 3
    double stiffness[2] = {0.0, 0.0};   // spring pair: normal, tangential
    int32_t extLabel = 0;               // the pair's label in the model file
    uint8_t flipNormals = 0;            // bit i: the normals of side i were negated on input
    double maxPressure = 0.0;           // largest contact pressure over the pair's contacts
    bool preferNormal[2] = {false, false}; // the side's normal is the preferred shooting direction
    std::vector<ContactPoint> points[2];   // per side of a bonded pair: the given points
    int8_t slaveSide = -1;                 // the side whose dofs the last shooting made the slaves
};

// arrangeDofs for every pair but the bonded ones.
// The graph component of an entity's first vertex node: the node itself (dim 0), the first
// end of an edge (dim 1) or the first corner of a face (any other dim).
int32_t EntityComponent(const std::vector<int32_t>& nodeComponent, int32_t dim, int32_t entity);

void ArrangePairDofs(std::vector<ContactPair>& pairs, const int32_t (*faceNodes)[4],
                     const int32_t (*faceEdges)[4]);
