#include <algorithm>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/model/model.h"

namespace LIBNS {

namespace {

// The force along the contact's direction in single precision, counted the other way at an
// edge slave; 0 while the contact is off.
void SetNormalForce(LibContact& c, const NodalValueF* v)
{
    const int32_t s = c.sDof();
    if (!c.isOn() || s < 0 || s >= n_entities) {
        c._force = 0.0;
        return;
    }
    const float n[3] = {static_cast<float>(c.direction.x), static_cast<float>(c.direction.y),
                        static_cast<float>(c.direction.z)};
    const float* f = Components(&v[s]);
    const float along = n[0] * f[0] + n[1] * f[1] + n[2] * f[2];
    c._force = c.isEdge() ? -along : along;
}

} // namespace

void ContactManager::setNormalForces(const NodalValueF* v, bool all)
{
    const size_t count = all ? contacts.size() : std::min(contacts.size(), static_cast<size_t>(nProcessed));
    for (size_t i = 0; i < count; ++i)
        SetNormalForce(contacts[i], v);
    for (PinContact& pin : pinContacts)
        SetNormalForce(pin, v);
}

} // namespace LIBNS
