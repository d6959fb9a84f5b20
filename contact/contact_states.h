#pragma once

// The on/off states of all contacts of a manager, packed eight to a byte, and the short
// history of them that a switching loop keeps to notice a configuration coming back; the
// states that the contacts of pairs keep from one set-up on the moved mesh to the next.

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

struct contact_states_t {
    int32_t n = 0;              // bytes: ceil(contact count / 8)
    std::vector<uint8_t> bits;  // contact i is bit i % 8 of byte i / 8; bits past the count are 0

    // Fatal 35 when the sizes differ: the contact count changed within one loop.
    bool equals(const contact_states_t& other) const;
};

class ContactStatesHistory {
public:
    explicit ContactStatesHistory(int32_t limit) : maxLength(limit) {}

    // Stores s unless an equal state is kept already (false: a repeat); the oldest state
    // goes when maxLength are kept.
    bool add(contact_states_t s);
    int32_t size() const { return static_cast<int32_t>(_states.size()); }

    const int32_t maxLength;

private:
    std::deque<contact_states_t> _states; // oldest first
};

// What a separating contact of a pair was when it was last set up or switched.
struct kept_contact_state_t {
    bool on;
    int32_t nSwitches;
    double distance;
    bool current; // it stood in the contact list of the set-up before
};

// Per (pair, slave dof).
using KeptPairStates = std::map<std::pair<int32_t, int32_t>, kept_contact_state_t>;
