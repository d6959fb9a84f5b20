#pragma once

// Loads and boundary conditions as the model file gives them per label: constraint
// records, force-type loads, temperature loads and the coordinate systems they refer to.
// The LabelTable (control/label_table.h) reads them and owns these tables.

#include <cstdint>
#include <vector>

#include "control/attr_entry.h"
#include "elements/vectors.h"

struct cfd_data_t;

enum CoordSysType : int32_t {
    CS_NONE = 0,
    CS_CARTESIAN = 1,
    CS_CYLINDRICAL = 2,
    CS_SPHERICAL = 3,
    CS_NORMAL = 4 // the shared normal-based system of valueless constraints
};

struct coord_sys_t {
    int32_t type = CS_NONE;
    Vec3d axis1 = {1.0, 0.0, 0.0};
    Vec3d axis2 = {0.0, 1.0, 0.0};
    Vec3d axis3 = {0.0, 0.0, 1.0}; // axis1 x axis2
    Vec3d origin = {0.0, 0.0, 0.0};
};

// A constraint (Dirichlet condition) in the directions of dof_mask.
struct fix_bc_t {
    int32_t id = -1;
    uint8_t dof_mask = 0;  // bits 0-2 translations x, y, z, bits 3-5 rotations, in the system cs
    int32_t cs = 0;        // index into coord_systems
    double value[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; // prescribed translations, then rotations
};

class VariableLoad {
public:
    double length_unit;
    double angle_unit;
    int32_t id = -1;

protected:
    VariableLoad();
};

class DynamicResponseLoad : public VariableLoad {};

// Kinds of force-type loads.
enum PressKind : uint8_t {
    PK_PRESSURE = 0,       // value y along the negative face normal
    PK_FORCE = 1,          // force vector
    PK_PIN = 2,            // pin load
    PK_MOMENT_ABOUT = 3,   // moment value y about a given direction
    PK_MOMENT = 4,         // moment vector
    PK_TOTAL = 5,          // total force (value) and moment (first row of gradient)
    PK_NONE = 255
};

// A force-type load.
class press_bc_t : public DynamicResponseLoad {
public:
    press_bc_t();

    // The value of the load under the option load: nothing of the load remains.
    void zeroLoad();

    uint8_t kind = PK_NONE;
    int32_t cs = 0;                   // index into coord_systems
    double value[3] = {0.0, 0.0, 0.0};
    double gradient[3][3];            // by rows; [0][0] NaN: the load does not vary over space
    uint8_t use_extent = 0;           // divide by the size of the loaded set
    double extent = 0.0;              // size of the loaded nodes, edges or faces
    double pin_extent = 0.0;          // integral of the pin factor
    const cfd_data_t* cfd = nullptr;  // attached CFD pressures
    double factor = 1.0;
};

// A temperature load; only imported CFD temperatures make such records.
class thermal_bc_t : public VariableLoad {
public:
    thermal_bc_t();

    AttrEntry base;
    AttrEntry temperature;            // the temperature table
    double gradient[3];               // [0] NaN: the table is used
    double factor = 1.0;
    AttrEntry further[4];             // kept, not evaluated by the static solver
    const cfd_data_t* cfd = nullptr;
};

extern std::vector<fix_bc_t> fix_bcs;          // constraint records, in file order
extern std::vector<press_bc_t> press_bcs;      // force-type loads, in file order
extern std::vector<thermal_bc_t> thermal_bcs;  // temperature loads made from CFD data
extern std::vector<coord_sys_t> coord_systems; // entry 0 is the global Cartesian system
extern int32_t normal_cs;                      // index of the normal-based system; -1 until needed
