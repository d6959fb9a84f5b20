#pragma once

// The codes of the fatal errors. The process ends with minus the code, and hosts and scripts
// tell the failures apart by it: a code never changes its number. Some numbers stand for a
// class of failures met in several places (a degenerate element, bad model data).

#include <cstdint>

constexpr int32_t FATAL_INTERNAL = 1;                  // an internal inconsistency or an invalid request
constexpr int32_t FATAL_PIN_LOAD = 2;                  // a pin load without its fixed value or cylindrical system
constexpr int32_t FATAL_DEGENERATE_ELEMENT = 4;        // its number is printed before
constexpr int32_t FATAL_SYMBOLIC_FACTORISATION = 4;    // the factor's structure outgrows its index range
constexpr int32_t FATAL_MATERIAL_LABEL = 6;            // an element or a component without a material, or a label without one
constexpr int32_t FATAL_MATERIAL_SET = 7;              // two materials of one label, or none at all
constexpr int32_t FATAL_ELEMENT_BLOCK_MISSING = 8;     // an element's dof block is not in its matrix row
constexpr int32_t FATAL_UNDEFINED_COORD_SYSTEM = 9;    // a coordinate system is referenced but not defined
constexpr int32_t FATAL_INPUT_FILE = 11;               // the model file cannot be opened
constexpr int32_t FATAL_ELEMENT_KIND = 12;             // an element, face or edge of a kind its code does not handle
constexpr int32_t FATAL_BAD_MODEL_DATA = 13;           // bad or short model data
constexpr int32_t FATAL_NO_NEW_DOFS = 14;              // a p-cycle adds no unknowns
constexpr int32_t FATAL_OUT_OF_MEMORY = 15;
constexpr int32_t FATAL_LINEAR_SOLVE = 16;             // the iteration of a linear solve fails
constexpr int32_t FATAL_RIGID_BODY_MODES = 17;         // the model or the load has free rigid motions
constexpr int32_t FATAL_DEGENERATE_FIRST_LEVEL_BLOCK = 18; // of the first refined level, printed before
constexpr int32_t FATAL_DEGENERATE_EDGE_BLOCK = 19;    // a hierarchic edge block of the diagonal cannot be factorised
constexpr int32_t FATAL_DEGENERATE_FACE_BLOCK = 20;    // the same for a face block
constexpr int32_t FATAL_OUTPUT_FILE = 22;              // the results file cannot be opened or written
constexpr int32_t FATAL_WORK_FILE_CREATE = 23;
constexpr int32_t FATAL_WORK_FILE_CLOSE = 24;
constexpr int32_t FATAL_WORK_FILE_READ = 25;           // a read, a seek or a block that was never stored
constexpr int32_t FATAL_WORK_FILE_WRITE = 26;          // a write, or a position beyond the index
constexpr int32_t FATAL_CANCELLED = 27;                // by the user, through the host
constexpr int32_t FATAL_SAME_FILE = 31;                // the results file is also an input
constexpr int32_t FATAL_THERMAL_FILE_OPEN = 32;
constexpr int32_t FATAL_THERMAL_FILE_DATA = 33;        // the thermal load file does not match the model
constexpr int32_t FATAL_CONTACT_LIBRARY = 35;          // an inconsistency in the contacts and constraints
constexpr int32_t FATAL_PRESTRESS_FILE_OPEN = 38;
constexpr int32_t FATAL_PRESTRESS_FILE_DATA = 39;
constexpr int32_t FATAL_DYNAMIC_SOLVE = 40;            // an eigen solve's factorisation or spectrum fails
constexpr int32_t FATAL_SEVERAL_SUPERCOMPONENTS = 42;  // with option errsuper
constexpr int32_t FATAL_NONLINEAR_SOLVE = 43;          // a solve of the load increments fails or does not converge
constexpr int32_t FATAL_EDGE_CONTACT_DIRECTION = 45;   // an edge-to-edge contact in a bad direction
constexpr int32_t FATAL_HIERARCHIC_BLOCK_MISSING = 100; // an element's hierarchic block is not in its matrix
// A stiffness-matrix entry not found, one code per block kind.
constexpr int32_t FATAL_EDGE_LEVEL_PAIR_ORDER = 201;   // an edge block of two levels asked for below the diagonal
constexpr int32_t FATAL_K12_ENTRY_MISSING = 202;
constexpr int32_t FATAL_K12_FACES_ENTRY_MISSING = 204;
constexpr int32_t FATAL_K22_EDGE_ENTRY_MISSING = 206;
constexpr int32_t FATAL_K22_EDGE_LEVELS_ENTRY_MISSING = 208;
constexpr int32_t FATAL_K22_EDGE_FACES_ENTRY_MISSING = 210;
constexpr int32_t FATAL_K22_FACE_ENTRY_MISSING = 212;
constexpr int32_t FATAL_K22_FACE_LEVELS_ENTRY_MISSING = 216;
