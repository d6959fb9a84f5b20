#pragma once

// A contact pair element names its spring contact in elem_t::material_set (16 bits).

#include <cstddef>

constexpr size_t MAX_SPRING_CONTACTS = 0x10000;

// Fatal 35 when more springs than material_set can name.
void CheckSpringContactCount(size_t count);
