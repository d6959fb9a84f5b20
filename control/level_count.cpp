#include "control/level_count.h"

namespace {

// The most levels the facts allow and the kind that allows no more: a run of one level
// first, then the kinds of two levels in the order the run learns them, so that the kind the
// console names stays the one that lowered the count first.
level_count_t MostLevels(const level_facts_t& f)
{
    if (f.shells_only || !f.solves)
        return {1, nullptr};
    if (f.solids_and_shells)
        return {2, "models of solids and shells"};
    if (f.spring_option)
        return {2, "a soft spring given by /spring"};
    if (f.contacts)
        return {2, "models with contacts"};
    if (f.load_increments)
        return {2, "load increments and variable loads"};
    return {f.requested, nullptr};
}

} // namespace

level_count_t DecideLevelCount(const level_facts_t& facts)
{
    const level_count_t most = MostLevels(facts);
    if (most.levels >= facts.requested)
        return {facts.requested, nullptr};
    return most;
}
