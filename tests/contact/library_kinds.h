/*
 * Wraps each build's types, globals and free functions under the same static names, so that a test
 * templated on a kind reaches either build without naming its namespace. The wrappers only
 * forward, and a helper makes contacts of either type.
 */
#pragma once

// The two builds of the contact library as test type parameters, for tests whose results
// must not depend on the dofs per node.

#include <vector>

#include "contact/contact_library.h"

// Member names and signatures must match those of Lib6Kind, or a test typed over both stops
// compiling for one of them.
struct Lib3Kind {
    static constexpr int NDOF = 3;
    using TContact = lib3::TContact;
    using ContactManager = lib3::ContactManager;
    // Returns a reference to the library's own global, so an assignment through it lasts beyond
    // the test unless it is put back.
    static bool& initialShooting() { return lib3::initialShooting; }
    static ContactManager*& manager() { return lib3::contactManager; }
    static void Orient(std::vector<TContact>& l) { lib3::OrientContactsByPart(l); }
    static void RemoveDuplicates(std::vector<TContact>& l) { lib3::RemoveDuplicateContacts(l); }
    static void Split(std::vector<TContact>& l, std::vector<TContact>& r, std::vector<TContact>& s)
    {
        lib3::SplitSpringContacts(l, r, s);
    }
    // The array parameter is a plain pointer, so its length of 2 is not checked.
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
    static ContactManager*& manager() { return lib6::contactManager; }
    static void Orient(std::vector<TContact>& l) { lib6::OrientContactsByPart(l); }
    static void RemoveDuplicates(std::vector<TContact>& l) { lib6::RemoveDuplicateContacts(l); }
    static void Split(std::vector<TContact>& l, std::vector<TContact>& r, std::vector<TContact>& s)
    {
        lib6::SplitSpringContacts(l, r, s);
    }
    static void CountFixedSlaves(const std::vector<TContact>& list, int32_t counts[2])
    {
        lib6::CountFixedSlaves(list, counts);
    }
};

// A node-to-node contact of either library.
template <class TC>
TC MakeNodeContact(int32_t slave, int32_t target, int8_t type)
{
    TC c;
    c._sDof = slave;
    c.tEntity = target;
    c.tDim = TARGET_NODE;
    c.targetNodes[0] = target;
    c._type = type;
    return c;
}
