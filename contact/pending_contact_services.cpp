#include "contact/contact_library.h"
#include "control/base/fatal_error.h"

// Placeholders that keep the programs linking until the contact forces and the switching
// pass are built; the constrained solve reaches them only when contacts exist.
namespace LIBNS {

void ContactManager::computeContactForces(const NodalValue*, const NodalValue*, bool)
{
    InternalError("computeContactForces is not available");
}

int32_t ContactManager::switchContacts(const NodalValue*, const NodalValue*, double, int32_t)
{
    InternalError("switchContacts is not available");
}

} // namespace LIBNS
