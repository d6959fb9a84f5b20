/*
 * Defines the eigen solve's results storage: lists start empty, tables null.
 */
#include "dynamic/found_modes.h"

found_mode_list_of<Vec3d> found_modes;
found_mode_list_of<Vec6d> found_modes6;
lib3::mode_summary_t* mode_table = nullptr;
lib6::mode_summary_t* mode_table6 = nullptr;
