#include "contact/contact_library.h"

namespace LIBNS {

ContactManager* contactManager = nullptr;

ContactManager::ContactManager() = default;

ContactManager::~ContactManager() = default;

bool ContactManager::hasContacts(bool) const { return false; }

} // namespace LIBNS
