/*
 * Multiplies a nodal vector in place by the transposed contact constraints, from a copy because r
 * is also the output.
 */
#include <vector>

#include "contact/contact_library.h"

namespace LIBNS {

void ContactManager::TranspMultiplyContacts(NodalValue* r, int32_t n) const
{
    ConstraintsMatrix contactsOnly;
    contactsOnly.restore(C.storage);
    const std::vector<NodalValue> copy(r, r + n);
    contactsOnly.TranspMultiplyCol(copy.data(), r, n);
}

} // namespace LIBNS
