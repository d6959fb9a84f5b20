#include "contact/contact_library.h"
#include "control/globals.h"

bool ModelHasContacts(bool with_springs)
{
    if (six_dof_model)
        return lib6::contactManager && lib6::contactManager->hasContacts(with_springs);
    return lib3::contactManager && lib3::contactManager->hasContacts(with_springs);
}

bool ModelContactsLoadTheModel()
{
    if (six_dof_model)
        return lib6::contactManager && lib6::contactManager->hasPrescribedGap;
    return lib3::contactManager && lib3::contactManager->hasPrescribedGap;
}
