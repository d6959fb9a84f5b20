#include "contact/component_labels.h"

#include <limits>

#include "control/base/messages.h"

namespace {

// Gives a component the label: true when its links are to be followed.
bool Assign(std::vector<int32_t>& labels, int32_t component, int32_t label)
{
    if (labels[component] == label)
        return false;
    if (labels[component] != -1) {
        Message("----- Error in LabelComponents. Attempt to assign label %d and label %d to component %d\n",
                labels[component], label, component);
        return false;
    }
    labels[component] = label;
    return true;
}

} // namespace

void LabelComponents(std::vector<int32_t>& labels, const ComponentLinks& links, int32_t component, int32_t label)
{
    if (!Assign(labels, component, label))
        return;
    // Each frame: a component and the next of its links to follow.
    std::vector<std::pair<int32_t, ComponentLinks::const_iterator>> stack;
    stack.emplace_back(component, links.lower_bound({component, std::numeric_limits<int32_t>::min()}));
    while (!stack.empty()) {
        auto& [c, next] = stack.back();
        if (next == links.end() || next->first != c) {
            stack.pop_back();
            continue;
        }
        const int32_t x = next->second;
        ++next;
        if (Assign(labels, x, label))
            stack.emplace_back(x, links.lower_bound({x, std::numeric_limits<int32_t>::min()}));
    }
}
