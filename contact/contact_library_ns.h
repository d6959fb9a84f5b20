// Per-namespace declarations of the contact library; read by contact/contact_library.h
// once for lib3 and once for lib6 (no include guard on purpose).
#include "contact/contact_manager_ns.h"
