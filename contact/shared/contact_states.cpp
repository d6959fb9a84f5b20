/*
 * Compares contact states and keeps a bounded history of distinct ones, so that a repeated state
 * can be recognised.
 */
#include "contact/contact_states.h"

#include <utility>

#include "control/base/fatal_error.h"

bool contact_states_t::equals(const contact_states_t& other) const
{
    if (n != other.n)
        FatalError(FATAL_CONTACT_LIBRARY, "Different sizes of contacts states arrays");
    return bits == other.bits;
}

bool ContactStatesHistory::add(contact_states_t s)
{
    for (const contact_states_t& seen : _states)
        if (seen.equals(s))
            return false;
    // The oldest state makes room; even a maxLength of 0 keeps the latest one.
    if (static_cast<int32_t>(_states.size()) >= maxLength && !_states.empty())
        _states.pop_front();
    _states.push_back(std::move(s));
    return true;
}
