/*
 * Packs the on/off states of a manager's three contact lists into one bit string and offers it to
 * a history that refuses repeats.
 */
#include <cstdint>
#include <utility>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"

namespace LIBNS {

namespace {

// Sets the bit of every on contact of list, eight contacts to a byte.
template <class Records>
void PackStates(const Records& list, contact_states_t& s, size_t& index)
{
    for (const auto& c : list) {
        if (c.isOn())
            s.bits[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
        // Off contacts advance the index too, and it runs on from list to list, so the next list
        // may begin in the middle of a byte.
        ++index;
    }
}

} // namespace

bool ContactManager::pushStates(ContactStatesHistory& history) const
{
    const size_t count = contacts.size() + pinContacts.size() + springContacts.size();
    if (count > static_cast<size_t>(INT32_MAX) - 7)
        FatalError(FATAL_CONTACT_LIBRARY, "Wrong size of contacts states array");
    contact_states_t s;
    // Rounds up: 9 contacts take (9 + 7) / 8 = 2 bytes, none take 0.
    s.n = static_cast<int32_t>((count + 7) / 8);
    // The zeros matter, since packing only ever sets bits.
    s.bits.assign(static_cast<size_t>(s.n), 0);
    size_t index = 0;
    PackStates(contacts, s, index);
    PackStates(pinContacts, s, index);
    PackStates(springContacts, s, index);
    return history.add(std::move(s));
}

} // namespace LIBNS
