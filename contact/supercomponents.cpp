/*
 * Groups the components that load-carrying contacts join, directly or through others, and gives
 * each group one label. Regular contacts and springs both feed one set of links, from which
 * components without a label are then numbered in ascending order. With four components and a
 * single link between 0 and 2, the labels are 0, 1, 0, 2.
 */
#include <cmath>
#include <vector>

#include "contact/component_labels.h"
#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"

namespace LIBNS {

namespace {

// Both values must be set and nonzero; (5, 0) or a NaN joins nothing.
bool CarriesLoad(const double stiffness[2])
{
    return !std::isnan(stiffness[0]) && !std::isnan(stiffness[1]) && stiffness[0] != 0.0 && stiffness[1] != 0.0;
}

} // namespace

void ContactManager::computeSupercomponents(const std::vector<TContact>& springs, int32_t nComponents,
                                            const std::vector<TContact>& regular, int32_t* labels) const
{
    Message("Compute components connectivity, nComponents = %u\n", static_cast<unsigned>(nComponents));
    ComponentLinks links;
    auto link = [&](const TContact& c) {
        bool links_parts = c.type() == 0;
        if (c.type() == 6) {
            // A spring of a spring pair carries the pair's stiffness; one made on its own
            // (no pair) its own.
            const int32_t label = c.label();
            const bool of_pair = label >= 0 && static_cast<size_t>(label) < pairs.size();
            // The pair's value decides because distributeSpringStiffness can leave a single spring
            // with a zero share although its pair holds the parts together.
            links_parts = CarriesLoad(of_pair ? pairs[label].stiffness : c.stiffness);
        }
        if (!links_parts)
            return;
        const int32_t a = c.components[0], b = c.components[1];
        if (a < 0 || a >= nComponents || b < 0 || b >= nComponents)
            FatalError(FATAL_CONTACT_LIBRARY, "Contact of slave dof %d joins components %d and %d of %d", c.sDof(), a,
                       b, nComponents);
        // Links go in both ways, so a group can be followed from either end.
        links.insert({a, b});
        links.insert({b, a});
    };
    for (const TContact& c : regular)
        link(c);
    for (const TContact& c : springs)
        link(c);

    // -1 means not yet labelled; a count of zero or less leaves labels untouched.
    std::vector<int32_t> found(static_cast<size_t>(nComponents > 0 ? nComponents : 0), -1);
    int32_t n = 0;
    for (int32_t c = 0; c < nComponents; ++c)
        if (found[c] == -1)
            LabelComponents(found, links, c, n++);
    for (int32_t c = 0; c < nComponents; ++c)
        labels[c] = found[c];
}

} // namespace LIBNS
