#pragma once

// The two builds of the contact library as test type parameters, for tests whose results
// must not depend on the dofs per node.

#include "contact/contact_library.h"

struct Lib3Kind {
    using TContact = lib3::TContact;
    using ContactManager = lib3::ContactManager;
    static bool& initialShooting() { return lib3::initialShooting; }
};

struct Lib6Kind {
    using TContact = lib6::TContact;
    using ContactManager = lib6::ContactManager;
    static bool& initialShooting() { return lib6::initialShooting; }
};
