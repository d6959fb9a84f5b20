/*
 * Defines the global work-file array that holds the contact dofs.
 */
#include "contact/contact_dofs.h"

WorkFileArray<contact_dof_t> contactDofs;
