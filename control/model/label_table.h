#pragma once

// The owner of the model's labels: the groups that attach labels to vertex nodes, edges and
// faces, the type and record of every label's load or constraint, and the constrained
// entities that the reaction forces are summed over. main builds the one instance.

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "control/static_solution.h"
#include "elements/vectors.h"

// Flag word of a label: bits 0-2 the type of its last record, bit 3 the record's flag,
// bits 4-31 the record's index in fix_bcs, press_bcs or thermal_bcs.
enum LabelType : uint32_t {
    LABEL_CONSTRAINT = 1,  // the record flag: the constraint has values
    LABEL_FORCE = 2,       // the record flag: not a pressure
    LABEL_TEMPERATURE = 4  // made from CFD temperatures
};
constexpr uint32_t LABEL_TYPE_BITS = 7;
constexpr uint32_t LABEL_RECORD_FLAG = 8;
constexpr int LABEL_INDEX_SHIFT = 4;

inline uint32_t LabelTypeOf(uint32_t flags) { return flags & LABEL_TYPE_BITS; }
inline int32_t LabelRecordOf(uint32_t flags) { return static_cast<int32_t>(flags >> LABEL_INDEX_SHIFT); }

constexpr int32_t P2_COPY_COUNTS = 4;

// One group record: kind 0 nodes, 1 edges, 2 faces; 1-based label and inclusive entity range.
struct group_range_t {
    int32_t kind, label, first, last;
};

struct force_sum_t {
    double x = 0.0, y = 0.0, z = 0.0;
    double norm_sum = 0.0; // sum of the norms of the added vectors
};

// The constrained entities of one host file id.
struct reaction_group_t {
    int32_t id = 0;
    std::vector<std::pair<int32_t, int32_t>> constraints; // (index into fix_bcs, label)
    force_sum_t force;
    force_sum_t moment;
};

// The reaction of one constraint record.
struct constraint_reaction_t {
    int32_t id = -1;
    force_sum_t force;
    force_sum_t moment;
};

// The sums of the forces and of the moments applied at the nodes, and how far the rounding
// of the nodal forces leaves their sum unknown: reactions below it are noise.
struct applied_load_t {
    Vec3d force{0.0, 0.0, 0.0}, moment{0.0, 0.0, 0.0};
    double rounding = 0.0;
};

class LabelTable {
public:
    LabelTable() = default;
    ~LabelTable();
    LabelTable(const LabelTable&) = delete;
    LabelTable& operator=(const LabelTable&) = delete;

    // The dynamic solver's static responses, one per base-excitation condition.
    std::vector<static_solution_t> solutions;

    // The group section; header is mesh_header with its counts block. The records wait in
    // group_ranges for the load section: only the labels of a load or constraint get their
    // entities (a range names up to all the entities of its kind in 12 bytes, and labels
    // that nothing uses cost nothing then).
    void readGroups(FILE* f, const int32_t* header);
    void addGroupsOfLoadedLabels();
    // The load and boundary-condition section (header words 11 + 12 + 13 records).
    void readLoads(FILE* f, const int32_t* header);
    void readLoadRecord(FILE* f);
    // Per host file id the constrained faces, edges and vertex nodes (faces of contacts
    // left out), for the reaction-force report.
    void mapConstrainedEntities(const std::vector<int32_t>& face_ids, const std::vector<int32_t>& edge_ids,
                                const std::vector<int32_t>& node_ids);
    // Empties the groups, the label flags and the reaction members.
    void clear();

    // The reactions R = f - K u of the unconstrained system stored by the assembly, summed
    // per constrained group and constraint, and the report with the total load; solution:
    // one Vec3d per dof node of the level. Nothing happens beyond p_cycle 1 or without a
    // stored system.
    void computeReactionForces(const Vec3d* solution, int32_t n_solution);
    // The twin of shell-only models: solution is one Vec6d per vertex node, and the nodal
    // moments of the residual enter the group moments.
    void computeReactionForces6(const Vec6d* solution, int32_t n_solution);
    // The group and constraint sums printed, then the constraint sums again without their
    // components at the level of the solver's noise.
    void reportReactions(const applied_load_t& totals);
    // The sum of the group forces against the total load they must balance.
    void reportBalance(const applied_load_t& totals) const;
    // The reactions of a load-increment run, reported as the linear ones: R = f - g with g
    // the internal forces of the last state (one per dof node of the level) and f the
    // loads its assembly stored before the fixes. Needs node_xyz (the reference points).
    void computeReactionForcesNL(const std::vector<Vec3f>& forces);
    // Its twin of shell-only models: forces and moments per vertex node.
    void computeReactionForcesNL6(const std::vector<Vec6f>& forces);

    std::vector<group_range_t> group_ranges; // the group records, kept until the loads are read
    // Labels of an entity: entity -> 0-based label, several per entity in file order.
    std::multimap<int32_t, int32_t> node_groups;
    std::multimap<int32_t, int32_t> edge_groups;
    std::multimap<int32_t, int32_t> face_groups;
    int32_t largest_label = 0;          // 1-based; 0 without groups
    // Per 0-based label its flag word. Labels may be sparse and large: only those of the
    // groups and the load records have an entry, so the table grows with the file.
    std::map<int32_t, uint32_t> label_flags;
    // The flag word of a 0-based label; 0 (no type) for a label without an entry.
    uint32_t flagsOf(int32_t label) const;

    // (face, edge or vertex node, number of its reaction group) pairs.
    std::vector<std::pair<int32_t, int32_t>> constrained_faces;
    std::vector<std::pair<int32_t, int32_t>> constrained_edges;
    std::vector<std::pair<int32_t, int32_t>> constrained_vertices;
    std::vector<reaction_group_t> reaction_groups; // ascending by id
    std::vector<constraint_reaction_t> constraint_reactions; // per record of fix_bcs
    int64_t stiffness_pos = -1;    // work-file position of the unconstrained vertex-level system
    // work-file position of the p2 blocks and their right-hand side: the P2_COPY_COUNTS
    // counts k12 entries, k22 rows, k22 entries and k22 diagonal blocks, then the arrays
    int64_t stiffness_p2_pos = -1;

private:
    // Zeroes the group and constraint sums and adds every constrained entity's nodal
    // reactions to its group and its constraint record: of each node's reaction an entity
    // takes the part in the directions its constraint holds, shared with the other entities
    // that hold them (elements/reaction_shares.h); what an edge mid-node has in directions no
    // support holds there is dropped, not passed to its ends; reaction: one value per point
    // entity; moments: the nodal moments of 6-dof nodes, or null.
    void sumGroupReactions(std::vector<Vec3d> reaction, const std::vector<Vec3d>* moments);
    // The report of residuals R (per dof node of the level; applied: the loads F) with the
    // total load, and the balance where the level was solved; the CPU time since cpu0 ends it.
    void reportResiduals(const std::vector<Vec3d>& residual, const std::vector<Vec3d>& applied, bool with_p2,
                         bool solved, double cpu0);
    void reportResiduals6(const std::vector<Vec6d>& residual, const std::vector<Vec6f>& applied, bool solved,
                          double cpu0);
    // The first label of the entity that marks a constraint, -1 when none does.
    int32_t constraintLabelOf(const std::multimap<int32_t, int32_t>& groups, int32_t entity) const;
    void readConstraint(FILE* f, uint32_t& flags, int32_t label);
    void readForceLoad(FILE* f, uint32_t& flags, int32_t label);
};

extern LabelTable* label_table; // the table main built; null outside its lifetime
