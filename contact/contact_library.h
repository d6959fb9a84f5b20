#pragma once

// The contact and constraint library exists twice: lib3 (3 dofs per node: solid and mixed
// models) and lib6 (6 dofs per node: shell-only models). Its per-namespace headers (the
// *_ns.h files) are read once for each, with CONTACT_NS and CONTACT_NDOF set.

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "contact/boundary_sub_triangle.h"
#include "contact/component_modes.h"
#include "contact/constraint_types.h"
#include "contact/contact.h"
#include "contact/contact_pair.h"
#include "contact/contact_states.h"
#include "contact/scalar_rows.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "elements/vectors.h"
#include "sparse/iterations/cg_result.h"

struct component_graph_t;
struct elem_t;
struct graph_d_t;
struct k12_matrix_t;
struct k22_matrix_t;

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

[[noreturn]] void NoContactManager();

// Calls f with the contact manager of the model's kind (lib6's for shell-only models,
// lib3's otherwise) and returns its answer. f is called with either library's type, so it is
// generic (`[](auto& manager) { ... }`). Without a manager nothing can be read, listed or
// counted: an internal error.
template <class F>
decltype(auto) WithActiveManager(F&& f)
{
    if (six_dof_model) {
        if (!lib6::contactManager)
            NoContactManager();
        return f(*lib6::contactManager);
    }
    if (!lib3::contactManager)
        NoContactManager();
    return f(*lib3::contactManager);
}

// Whether main has built the manager of the model's kind.
inline bool HasActiveManager()
{
    return six_dof_model ? lib6::contactManager != nullptr : lib3::contactManager != nullptr;
}

// The same for a question that has an answer while main has built no manager.
template <class F, class R>
R WithActiveManager(F&& f, R without_manager)
{
    return HasActiveManager() ? WithActiveManager(std::forward<F>(f)) : without_manager;
}

// Answers of the manager of the model's kind (false while main has built no manager).
bool ModelHasContacts(bool with_springs);
bool ModelHasSpringContacts();
// Some contact loads the model by itself (a prescribed gap).
bool ModelContactsLoadTheModel();
