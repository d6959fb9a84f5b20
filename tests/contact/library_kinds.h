#pragma once

// The two builds of the contact library as test type parameters, for tests whose results
// must not depend on the dofs per node.

#include <vector>

#include "contact/contact_library.h"

struct Lib3Kind {
    static constexpr int NDOF = 3;
    using TContact = lib3::TContact;
    using ContactManager = lib3::ContactManager;
    static bool& initialShooting() { return lib3::initialShooting; }
    static void CountFixedSlaves(const std::vector<TContact>& list, int32_t counts[2])
    {
        lib3::CountFixedSlaves(list, counts);
    }
};

struct Lib6Kind {
    static constexpr int NDOF = 6;
    using TContact = lib6::TContact;
    using ContactManager = lib6::ContactManager;
    static bool& initialShooting() { return lib6::initialShooting; }
    static void CountFixedSlaves(const std::vector<TContact>& list, int32_t counts[2])
    {
        lib6::CountFixedSlaves(list, counts);
    }
};
