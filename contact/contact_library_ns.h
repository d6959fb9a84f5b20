// Per-namespace declarations of the contact library; read by contact/contact_library.h
// once for lib3 and once for lib6 (no include guard on purpose).
#include "contact/contact_records_ns.h"
#include "contact/contact_shooting_ns.h"
#include "contact/constraints_matrix_ns.h"
#include "contact/constraint_equations_ns.h"
#include "contact/contact_manager_ns.h"
#include "contact/contact_list_cleanup_ns.h"
#include "contact/rigid_modes_ns.h"
#include "contact/constrained_solve_ns.h"
