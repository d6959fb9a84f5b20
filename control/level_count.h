#pragma once

#include <cstdint>

// What the number of p levels of a static run depends on. The run driver learns it in steps:
// the model's kind once the model is read, whether the run solves at all, then the contacts
// as their set-up left them and the load increments; it decides again at each step, and each
// decision can only lower the count the steps before it left.
struct level_facts_t {
    int32_t requested = 3;          // the options' count, 1 to 4
    bool shells_only = false;       // a shell-only model is solved at its vertex nodes only
    bool solids_and_shells = false; // from p3 on the dofs' own fixes would share the places of the shell edges' fixes
    bool spring_option = false;     // a soft spring given by /spring
    bool solves = true;             // false: a uniform field or the painted contacts are written
    bool contacts = false;          // their edge modes are tied at first order only
    bool load_increments = false;   // load increments or variable loads
};

// The run's level count and, when a kind of model or run lowered the options' count to it,
// that kind as the console names it; null when the count stands or falls silently.
struct level_count_t {
    int32_t levels = 1;
    const char* limited_for = nullptr;
};

level_count_t DecideLevelCount(const level_facts_t& facts);
