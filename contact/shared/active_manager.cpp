/*
 * Answers yes-or-no questions about the contacts by running a generic lambda on the active
 * manager, so one body serves each manager type; false is passed as the default.
 */
#include "contact/contact_library.h"

#include "control/base/fatal_error.h"

void NoContactManager() { InternalError("No contact manager"); }

bool ModelHasContacts(bool with_springs)
{
    return WithActiveManager([&](const auto& manager) { return manager.hasContacts(with_springs); }, false);
}

bool ModelHasSpringContacts()
{
    return WithActiveManager([](const auto& manager) { return !manager.springContacts.empty(); }, false);
}

bool ModelContactsLoadTheModel()
{
    return WithActiveManager([](const auto& manager) { return manager.hasPrescribedGap; }, false);
}
