#include "contact/contact_library.h"
#include "control/base/fatal_error.h"

// Stands in for the switching pass until it is built: with nothing that can switch (bonded
// contacts alone) a pass changes nothing.
namespace LIBNS {

int32_t ContactManager::switchContacts(const NodalValue*, const NodalValue*, double, int32_t)
{
    bool switchable = !springContacts.empty() || !pinContacts.empty();
    for (const TContact& c : contacts)
        switchable = switchable || c.isSwitchable();
    if (switchingDisabled || !switchable)
        return 0;
    InternalError("switchContacts is not available");
}

} // namespace LIBNS
