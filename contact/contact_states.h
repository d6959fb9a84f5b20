#pragma once

// The on/off states of all contacts of a manager, packed eight to a byte, and the short
// history of them that a switching loop keeps to notice a configuration coming back.

#include <cstdint>
#include <deque>
#include <vector>

struct contact_states_t {
    int32_t n = 0;              // bytes: ceil(contact count / 8)
    std::vector<uint8_t> bits;  // contact i is bit i % 8 of byte i / 8; bits past the count are 0

    // Fatal 35 when the sizes differ: the contact count changed within one loop.
    bool equals(const contact_states_t& other) const;
};

class ContactStatesHistory {
public:
    explicit ContactStatesHistory(int32_t maxLength) : maxLength(maxLength) {}

    // Stores s unless an equal state is kept already (false: a repeat); the oldest state
    // goes when maxLength are kept.
    bool add(contact_states_t s);
    int32_t size() const { return static_cast<int32_t>(_states.size()); }

    const int32_t maxLength;

private:
    std::deque<contact_states_t> _states; // oldest first
};
