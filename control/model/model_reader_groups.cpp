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
void ReadRangeGroups(FILE* f, int32_t count, int32_t n, int32_t kind, const char* name,
                     std::vector<group_range_t>& ranges, int32_t& largest_label)
{
    for (int32_t i = 0; i < count; ++i) {
        int32_t record[3];
        ReadInts(f, record, 3);
        const int32_t label = record[0], first = record[1], last = record[2];
        if (last < first)
            continue;
        CheckGroupLabel(label, name, i);
        if (first < 1 || last > n)
            FatalError(FATAL_BAD_MODEL_DATA, "Bad range in %s group %d", name, i);
        ranges.push_back({kind, label, first, last});
        largest_label = std::max(largest_label, label);
    }
}

} // namespace

void LabelTable::readGroups(FILE* f, const int32_t* header)
{
    group_ranges.clear();
    for (int32_t i = 0; i < header[MH_GROUP_NODES]; ++i) {
        int32_t record[2];
        ReadInts(f, record, 2);
        CheckGroupLabel(record[0], "node", i);
        if (record[1] < 1 || record[1] > n_vertex_nodes)
            FatalError(FATAL_BAD_MODEL_DATA, "Bad node in node group %d", i);
        group_ranges.push_back({0, record[0], record[1], record[1]});
        largest_label = std::max(largest_label, record[0]);
    }
    ReadRangeGroups(f, header[MH_GROUP_EDGES], n_edges, 1, "edge", group_ranges, largest_label);
    ReadRangeGroups(f, header[MH_GROUP_FACES], n_faces, 2, "face", group_ranges, largest_label);
}

void LabelTable::addGroupsOfLoadedLabels()
{
    std::multimap<int32_t, int32_t>* const groups[3] = {&node_groups, &edge_groups, &face_groups};
    GroupCoverage coverage[3];
    for (const group_range_t& g : group_ranges) {
        if (LabelTypeOf(flagsOf(g.label - 1)) == 0)
            continue;
        std::multimap<int32_t, int32_t>& target = *groups[g.kind];
        coverage[g.kind].cover(g.label, g.first, g.last, [&](int32_t e) { target.emplace(e - 1, g.label - 1); });
    }
    std::vector<group_range_t>().swap(group_ranges);
}
