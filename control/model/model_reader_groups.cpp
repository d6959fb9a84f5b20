#include <algorithm>
#include <iterator>
#include <map>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/model/label_table.h"
#include "control/model/model.h"

namespace {

// Labels are 1-based; the groups keep them 0-based.
void CheckGroupLabel(int32_t label, const char* kind, int32_t record)
{
    if (label < 1)
        FatalError(FATAL_BAD_MODEL_DATA, "Bad label in %s group %d", kind, record);
}

// The entities each label holds so far, as disjoint inclusive ranges by their first entity.
// A pair named again means nothing: a file of many records naming the same entities must
// cost what its distinct pairs cost, at most the entities times the labels.
class GroupCoverage {
public:
    // Calls add(e) for every entity e of first .. last that the label does not hold yet.
    template <typename Add>
    void cover(int32_t label, int32_t first, int32_t last, Add add)
    {
        std::map<int32_t, int32_t>& held = _held[label];
        int64_t lo = first, hi = last, next = first;
        auto it = held.upper_bound(first);
        if (it != held.begin() && static_cast<int64_t>(std::prev(it)->second) + 1 >= first)
            --it;
        for (; it != held.end() && it->first <= static_cast<int64_t>(last) + 1; it = held.erase(it)) {
            for (int64_t e = next; e < it->first && e <= last; ++e)
                add(static_cast<int32_t>(e));
            next = std::max<int64_t>(next, static_cast<int64_t>(it->second) + 1);
            lo = std::min<int64_t>(lo, it->first);
            hi = std::max<int64_t>(hi, it->second);
        }
        for (int64_t e = next; e <= last; ++e)
            add(static_cast<int32_t>(e));
        held[static_cast<int32_t>(lo)] = static_cast<int32_t>(hi);
    }

private:
    std::map<int32_t, std::map<int32_t, int32_t>> _held;
};

// (label, first, last) records over a table of n entities; an empty range (last below
// first) adds nothing.
void ReadRangeGroups(FILE* f, int32_t count, int32_t n, const char* kind, std::multimap<int32_t, int32_t>& groups,
                     int32_t& largest_label)
{
    GroupCoverage coverage;
    for (int32_t i = 0; i < count; ++i) {
        int32_t record[3];
        ReadInts(f, record, 3);
        const int32_t label = record[0], first = record[1], last = record[2];
        if (last < first)
            continue;
        CheckGroupLabel(label, kind, i);
        if (first < 1 || last > n)
            FatalError(FATAL_BAD_MODEL_DATA, "Bad range in %s group %d", kind, i);
        coverage.cover(label, first, last, [&](int32_t e) { groups.emplace(e - 1, label - 1); });
        largest_label = std::max(largest_label, label);
    }
}

} // namespace

void LabelTable::readGroups(FILE* f, const int32_t* header)
{
    GroupCoverage coverage;
    for (int32_t i = 0; i < header[MH_GROUP_NODES]; ++i) {
        int32_t record[2];
        ReadInts(f, record, 2);
        CheckGroupLabel(record[0], "node", i);
        if (record[1] < 1 || record[1] > n_vertex_nodes)
            FatalError(FATAL_BAD_MODEL_DATA, "Bad node in node group %d", i);
        coverage.cover(record[0], record[1], record[1], [&](int32_t e) { node_groups.emplace(e - 1, record[0] - 1); });
        largest_label = std::max(largest_label, record[0]);
    }
    ReadRangeGroups(f, header[MH_GROUP_EDGES], n_edges, "edge", edge_groups, largest_label);
    ReadRangeGroups(f, header[MH_GROUP_FACES], n_faces, "face", face_groups, largest_label);
}
