/*
 * Reads the label groups of nodes, edges and faces into maps from 0-based entity to 0-based label.
 * Node groups name one node per record, while edge and face groups give ranges that are expanded
 * entity by entity. The sections are read in the order nodes, edges, faces, and all three raise
 * the same largest_label.
 */
#include <algorithm>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/label_table.h"
#include "control/model.h"

namespace {

// Labels are 1-based; the groups keep them 0-based.
void CheckGroupLabel(int32_t label, const char* kind, int32_t record)
{
    if (label < 1)
        FatalError(13, "Bad label in %s group %d", kind, record);
}

// (label, first, last) records over a table of n entities; an empty range (last below
// first) adds nothing.
void ReadRangeGroups(FILE* f, int32_t count, int32_t n, const char* kind, std::multimap<int32_t, int32_t>& groups,
                     int32_t& largest_label)
{
    for (int32_t i = 0; i < count; ++i) {
        int32_t record[3];
        ReadInts(f, record, 3);
        const int32_t label = record[0], first = record[1], last = record[2];
        // Skipped before the checks, so an empty range may carry any label and does not raise
        // largest_label.
        if (last < first)
            continue;
        CheckGroupLabel(label, kind, i);
        if (first < 1 || last > n)
            FatalError(13, "Bad range in %s group %d", kind, i);
        // The record (4, 2, 3) adds label 3 to entities 1 and 2. The multimap keeps repeats, so
        // one entity can carry several labels.
        for (int32_t e = first; e <= last; ++e)
            groups.emplace(e - 1, label - 1);
        largest_label = std::max(largest_label, label);
    }
}

} // namespace

void LabelTable::readGroups(FILE* f, const int32_t* header)
{
    for (int32_t i = 0; i < header[MH_GROUP_NODES]; ++i) {
        int32_t record[2];
        ReadInts(f, record, 2);
        CheckGroupLabel(record[0], "node", i);
        if (record[1] < 1 || record[1] > n_vertex_nodes)
            FatalError(13, "Bad node in node group %d", i);
        node_groups.emplace(record[1] - 1, record[0] - 1);
        // This maximum stays 1-based, unlike the stored labels.
        largest_label = std::max(largest_label, record[0]);
    }
    ReadRangeGroups(f, header[MH_GROUP_EDGES], n_edges, "edge", edge_groups, largest_label);
    ReadRangeGroups(f, header[MH_GROUP_FACES], n_faces, "face", face_groups, largest_label);
}
