/*
 * Answers whether contacts and switchable springs exist, defines the order of contacts, and prints
 * them. CompareContacts serves both the listing here and the duplicate removal of the clean-up, so
 * changing its keys also changes which contacts count as equal.
 */
#include <algorithm>

#include "contact/contact_library.h"

namespace LIBNS {

ContactManager* contactManager = nullptr;

ContactManager::ContactManager() = default;

ContactManager::~ContactManager()
{
    C.clear();
    for (ContactPair& pair : pairs)
        pair.freeSides();
}

bool ContactManager::hasContacts(bool withSprings) const
{
    if (!contacts.empty() || !pinContacts.empty())
        return true;
    if (withSprings && !springContacts.empty())
        return true;
    // The signed cast keeps the difference from wrapping; two pairs that are both spring pairs
    // give 0, hence false without springs.
    return static_cast<int64_t>(pairs.size()) - (withSprings ? 0 : nSpringPairs) > 0;
}

bool ContactManager::hasSwitchableSprings()
{
    // The scan runs once; later changes to springContacts go unnoticed until the field is set back
    // to -1.
    if (springsSwitchable == -1) {
        springsSwitchable = 0;
        for (const TContact& c : springContacts)
            if (c.isSwitchable()) {
                springsSwitchable = 1;
                break;
            }
    }
    return springsSwitchable != 0;
}

namespace {

template <typename T>
int32_t ThreeWay(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int32_t CompareContacts(const TContact& a, const TContact& b, bool listingOrder)
{
    int32_t r;
    // A nonconforming model takes this branch even when listingOrder is set.
    if (contactManager && contactManager->nonconforming) {
        if ((r = ThreeWay(a._sDof, b._sDof)) != 0)
            return r;
        if ((r = ThreeWay(static_cast<uint8_t>(a.type()), static_cast<uint8_t>(b.type()))) != 0)
            return r;
        if ((r = ThreeWay(a.tDim, b.tDim)) != 0)
            return r;
        return ThreeWay(a.tEntity, b.tEntity);
    }
    if (listingOrder) {
        if ((r = ThreeWay(a.sDof(), b.sDof())) != 0)
            return r;
        return ThreeWay(a.tDof(), b.tDof());
    }
    // false sorts before true, which puts node slaves first. Type, direction and label are not
    // compared here, so contacts differing only in those return 0 and get merged.
    if ((r = ThreeWay(a.isEdge(), b.isEdge())) != 0)
        return r;
    if ((r = ThreeWay(a.components[0], b.components[0])) != 0)
        return r;
    if ((r = ThreeWay(a.components[1], b.components[1])) != 0)
        return r;
    if ((r = ThreeWay(a.tDof(), b.tDof())) != 0)
        return r;
    return ThreeWay(a.sDof(), b.sDof());
}

void ContactManager::listContacts(FILE* file, int level) const
{
    const std::pair<const char*, const std::vector<TContact>*> lists[2] = {{"Contacts", &contacts},
                                                                           {"Spring contacts", &springContacts}};
    for (const auto& list : lists) {
        // Sorting a copy leaves the stored order alone, on which nProcessed relies with its node
        // contacts at the front.
        std::vector<TContact> sorted(*list.second);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TContact& a, const TContact& b) { return CompareContacts(a, b, true) < 0; });
        std::fprintf(file, "%s:\n", list.first);
        for (size_t i = 0; i < sorted.size(); ++i) {
            if (sorted[i].isEdge() && level <= 0)
                continue;
            // The number is the position in the sorted copy, and skipped edges still count: node,
            // edge, node prints 0 and 2 at level 0.
            std::fprintf(file, "%4d:  ", static_cast<int>(i));
            sorted[i].print(file);
        }
    }
    std::fprintf(file, "Pin contacts:\n");
    for (size_t i = 0; i < pinContacts.size(); ++i) {
        std::fprintf(file, "%4d:  ", static_cast<int>(i));
        pinContacts[i].print(file);
    }
    std::fflush(file);
}

} // namespace LIBNS
