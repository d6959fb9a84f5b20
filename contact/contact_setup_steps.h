#pragma once

// The steps of the contact set-up that do not depend on the dofs per node (one body for
// lib3 and lib6, contact/shared/contact_setup_steps.cpp).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contact/contact_dofs.h"
#include "contact/contact_pair.h"

// Per graph component the material_set of the first element (in element order) whose first
// vertex node lies in it; -1 when no element does. nodeComponent: per vertex node its
// component.
std::vector<int32_t> ComponentMaterials(const std::vector<int32_t>& nodeComponent, int32_t nComponents);

// The room the shooting of the pairs needs at most, bounded by the point entities.
size_t PairContactCapacity(const std::vector<ContactPair>& pairs);

// The slave side's blending weight of every record, t / (t + s) of the element sizes s at
// the slave and t interpolated at its targets: the coarser the target side, the more the
// slave follows it.
void WeighContactDofs(std::vector<contact_dof_t>& dofs);

// Sorts the contact dofs by slave, then weight, lists them with info >= 1, appends them to
// the work file (contactDofs then names the new copy) and releases them.
void ParkContactDofs();
