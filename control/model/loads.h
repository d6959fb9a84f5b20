#pragma once

// Loads and boundary conditions as the model file gives them per label: constraint
// records, force-type loads, temperature loads and the coordinate systems they refer to.
// The LabelTable (control/label_table.h) reads them and owns these tables.

#include <cstdint>
#include <limits>
#include <vector>

#include "control/model/attr_entry.h"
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

    // The values of the set mask bits have norm 0; a NaN among them counts as motion.
    bool isZeroMotion() const;
};

// What a load evaluation needs besides the point and its tangents. A face point names the
// face's functions, its entities (three vertex nodes, then its three edges) and its area
// coordinates, over which imported CFD values are interpolated; node and edge points name
// none. step is the step argument of attribute tables (the assembly's load factor).
struct load_site_t {
    int32_t n_functions = 0;
    const int32_t* entities = nullptr;
    const double* coordinates = nullptr;
    double step = std::numeric_limits<double>::quiet_NaN();
};

class VariableLoad {
public:
    // The load at a point of its loaded set, per unit of the set's measure: out[0..2] the
    // force, out[3..5] the moment. tangents holds t1 and t2 (the surface tangents of a face
    // point, zero elsewhere) and t3 (the direction of an edge, zero elsewhere).
    virtual void evaluate(double* out, const Vec3f& point, const Vec3d* tangents,
                          const load_site_t& site) const = 0;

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

    void evaluate(double* out, const Vec3f& point, const Vec3d* tangents, const load_site_t& site) const override;
    // The bearing factor of a pin load at a face point: cos^2 of the angle between the load's
    // direction and the radial direction on the half of the hole the pin pushes against, 0
    // on the other half. With out, the force per unit area there (three doubles).
    double pinLoadFactor(const Vec3f& point, const Vec3d* tangents, double* out) const;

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

    // out[0] the temperature load (the point's coordinates are the per-point argument of the
    // table), out[1..5] zero; zero throughout unless bit 0 of id is set.
    void evaluate(double* out, const Vec3f& point, const Vec3d* tangents, const load_site_t& site) const override;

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
