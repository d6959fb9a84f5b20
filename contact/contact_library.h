#pragma once

// The contact and constraint library exists twice: lib3 (3 dofs per node: solid and mixed
// models) and lib6 (6 dofs per node: shell-only models). Its per-namespace headers (the
// *_ns.h files) are read once for each, with CONTACT_NS and CONTACT_NDOF set.

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "contact/boundary_sub_triangle.h"
#include "contact/component_modes.h"
#include "contact/constraint_types.h"
#include "contact/contact.h"
#include "contact/contact_pair.h"
#include "contact/scalar_rows.h"
#include "control/base/work_file.h"
#include "elements/vectors.h"

#define CONTACT_NS lib3
#define CONTACT_NDOF 3
#include "contact/contact_library_ns.h"
#undef CONTACT_NS
#undef CONTACT_NDOF

#define CONTACT_NS lib6
#define CONTACT_NDOF 6
#include "contact/contact_library_ns.h"
#undef CONTACT_NS
#undef CONTACT_NDOF

// Answers of the manager of the model's kind: lib6 for shell-only models, lib3 otherwise
// (false while main has built no manager).
bool ModelHasContacts(bool with_springs);
// Some contact loads the model by itself (a prescribed gap).
bool ModelContactsLoadTheModel();
