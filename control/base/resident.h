#pragma once

// An item parked in the work file, in memory for the length of a scope: brought back when it
// is parked, and at the scope's end parked again or freed, but only when this scope brought it;
// an item in memory at its start stays with its owner. Each item says how it comes back and
// how it goes by two overloads declared beside it:
//   bool BringBack(Item&, int32_t level); // true when it read the item back
//   void SendBack(Item&);                 // parks or frees what BringBack brought
// An item a scope only reads is named const (Resident<const Item>): its SendBack frees it
// without parking it again.

#include <cstdint>

template <class Item>
class Resident {
public:
    // level: the level whose part of the item is brought back (-1: the current p_cycle), for
    // items kept per level.
    explicit Resident(Item& item, int32_t level = -1) : _item(item), _brought(BringBack(item, level)) {}
    ~Resident()
    {
        if (_brought)
            SendBack(_item);
    }
    Resident(const Resident&) = delete;
    Resident& operator=(const Resident&) = delete;

    bool brought() const { return _brought; }

private:
    Item& _item;
    const bool _brought;
};
