#pragma once

// Labelling of graph components by the links that contacts make between them.

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

// Links between graph components, each stored both ways: (a, b) and (b, a).
using ComponentLinks = std::set<std::pair<int32_t, int32_t>>;

// Gives label to component and, depth first in key order, to every component linked to it.
// A component that already holds another label is reported and left alone. Walks with a
// stack of its own, so a large supercomponent cannot overflow the call stack.
void LabelComponents(std::vector<int32_t>& labels, const ComponentLinks& links, int32_t component, int32_t label);
