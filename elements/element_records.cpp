#include "elements/element_records.h"

#include <cstring>

#include "control/model/model.h"

static_assert(sizeof(elem_t) == ELEM_MAX_BYTES, "elem_t must stay packed: header words, then slots");

elem_t::elem_t()
{
    // The reserved bits are cleared too, so that records parked in the work file are
    // reproducible byte for byte.
    std::memset(static_cast<void*>(this), 0, ELEM_HEADER_BYTES);
    order = 1;
    for (int32_t& s : slots)
        s = -1;
}

int32_t* elem_t::edgeSlots() { return slots + elem_types[type].n_vertices; }

int32_t* elem_t::faceSlots() { return slots + elem_types[type].n_vertices + elem_types[type].n_edges; }

void NextElementOrContact(elem_t*& e, int32_t i, int32_t n)
{
    if (i + 1 == n)
        e = contact_elems;
    else
        NextElement(e);
}
