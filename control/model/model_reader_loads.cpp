#include <cmath>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/globals.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "elements/vector_ops.h"

namespace {

// Record types of the load section.
constexpr uint8_t RECORD_CONSTRAINT = 1;
constexpr uint8_t RECORD_FORCE = 2;
constexpr uint8_t RECORD_TEMPERATURE = 4;

// File codes of coordinate systems: up to 2 the global axes; above, a record follows.
constexpr int32_t CS_CODE_GLOBAL_LAST = 2;
constexpr int32_t CS_CODE_CYLINDRICAL = 4;
constexpr int32_t CS_CODE_LAST = 5;

// Force-type kinds by their file code.
const uint8_t press_kinds[6] = {PK_PRESSURE, PK_FORCE, PK_PIN, PK_MOMENT, PK_MOMENT_ABOUT, PK_TOTAL};

void CheckCoordSysCode(int32_t code)
{
    if (code > CS_CODE_LAST)
        FatalError(FATAL_BAD_MODEL_DATA, "Bad coordinate system code %d", code);
}

// Nine doubles: origin, axis 1, axis 2. Returns the new system's index.
int32_t ReadCoordinateSystem(FILE* f, int32_t code)
{
    coord_sys_t c;
    c.type = code - CS_CODE_GLOBAL_LAST;
    ReadVec3dArray(f, &c.origin, 1);
    ReadVec3dArray(f, &c.axis1, 1);
    ReadVec3dArray(f, &c.axis2, 1);
    CrossVec3d(&c.axis3, &c.axis1, &c.axis2);
    coord_systems.push_back(c);
    return static_cast<int32_t>(coord_systems.size()) - 1;
}

bool CoordinateSystemFinite(int32_t system)
{
    const coord_sys_t& c = coord_systems[static_cast<size_t>(system)];
    return AllFinite(&c.origin.x, 3) && AllFinite(&c.axis1.x, 3) && AllFinite(&c.axis2.x, 3);
}

// What the load's evaluation reads: the value, the moment of a total load, and the
// gradient with its units and factor when the load varies over space (a NaN first
// gradient element means it does not).
bool ForceLoadFinite(const press_bc_t& b)
{
    if (!AllFinite(b.value, 3))
        return false;
    if (b.kind == PK_TOTAL)
        return AllFinite(b.gradient[0], 3);
    if (std::isnan(b.gradient[0][0]))
        return true;
    // The kinds of one value vary by the second row alone.
    const bool one_value = b.kind == PK_PRESSURE || b.kind == PK_MOMENT_ABOUT;
    const double units[3] = {b.length_unit, b.angle_unit, b.factor};
    return (one_value ? AllFinite(b.gradient[1], 3) : AllFinite(&b.gradient[0][0], 9)) && AllFinite(units, 3);
}

int32_t NormalCoordinateSystem()
{
    if (normal_cs < 0) {
        coord_sys_t c;
        c.type = CS_NORMAL;
        coord_systems.push_back(c);
        normal_cs = static_cast<int32_t>(coord_systems.size()) - 1;
    }
    return normal_cs;
}

} // namespace

void LabelTable::readLoads(FILE* f, const int32_t* header)
{
    const int64_t n = static_cast<int64_t>(header[MH_LOADS_A]) + header[MH_LOADS_B] + header[MH_LOADS_C];
    // Every group label has its word, also without load records: entity loops look the
    // labels of their groups up here.
    label_flags.clear();
    for (const group_range_t& g : group_ranges)
        label_flags.emplace(g.label - 1, 0);
    fix_bcs.clear();
    press_bcs.clear();
    thermal_bcs.clear();
    // Every record adds at most one system; entry 0 is the global one.
    coord_systems.clear();
    coord_systems.reserve(static_cast<size_t>(n < 1 ? 2 : n + 1));
    coord_sys_t global;
    global.type = CS_CARTESIAN;
    coord_systems.push_back(global);
    normal_cs = -1;
    for (int64_t i = 0; i < n; ++i)
        readLoadRecord(f);
    addGroupsOfLoadedLabels();
}

void LabelTable::readLoadRecord(FILE* f)
{
    const int32_t label = ReadInt(f);
    ReadInt(f);
    const uint8_t type = static_cast<uint8_t>(ReadBool(f));
    if (type == RECORD_TEMPERATURE)
        FatalError(FATAL_BAD_MODEL_DATA, "Boundary condition is inconsistent with the problem type");
    // The per-label table has room for the group labels only.
    if (label < 1 || label > largest_label)
        FatalError(FATAL_BAD_MODEL_DATA, "Load refers to a nonexisting label %d", label);
    uint32_t& flags = label_flags[label - 1];
    flags = (flags & ~LABEL_TYPE_BITS) | type;
    if (type == RECORD_CONSTRAINT)
        readConstraint(f, flags, label);
    else if (type == RECORD_FORCE)
        readForceLoad(f, flags, label);
    else
        FatalError(FATAL_BAD_MODEL_DATA, "Unknown load type");
}

void LabelTable::readConstraint(FILE* f, uint32_t& flags, int32_t label)
{
    flags = (flags & LABEL_TYPE_BITS) | (static_cast<uint32_t>(fix_bcs.size()) << LABEL_INDEX_SHIFT);
    fix_bcs.emplace_back();
    fix_bc_t& c = fix_bcs.back();
    c.id = ReadInt(f);
    const uint8_t has_values = static_cast<uint8_t>(ReadBool(f));
    const int32_t cs_code = ReadInt(f);
    if (has_values & 1)
        flags |= LABEL_RECORD_FLAG;
    c.dof_mask = static_cast<uint8_t>(ReadBool(f));
    if (has_values) {
        for (int k = 0; k < 6; ++k)
            if (c.dof_mask & (1u << k))
                c.value[k] = ReadDouble(f);
        CheckCoordSysCode(cs_code);
        c.cs = cs_code > CS_CODE_GLOBAL_LAST ? ReadCoordinateSystem(f, cs_code) : 0;
    } else {
        // Fixed along the normal of its entities: the direction comes from the geometry.
        ReadDouble(f);
        c.dof_mask = 0;
        c.cs = NormalCoordinateSystem();
    }
    // The dynamic solver sets every value to 0, and takes a NaN one for a moving support.
    const bool values_solved = solution_type == ST_STRESS || solution_type == ST_THERMAL;
    for (int k = 0; k < 6; ++k)
        if (values_solved && (c.dof_mask & (1u << k)) && !std::isfinite(c.value[k]))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad prescribed value in the constraint of label %d", label);
    if (!CoordinateSystemFinite(c.cs))
        FatalError(FATAL_BAD_MODEL_DATA, "Bad coordinate system in the constraint of label %d", label);
    if (load >= 0 && c.id != load)
        for (double& v : c.value)
            v = 0.0;
}

void LabelTable::readForceLoad(FILE* f, uint32_t& flags, int32_t label)
{
    flags = (flags & LABEL_TYPE_BITS) | (static_cast<uint32_t>(press_bcs.size()) << LABEL_INDEX_SHIFT);
    press_bcs.emplace_back();
    press_bc_t& b = press_bcs.back();
    b.id = ReadInt(f);
    const uint8_t file_kind = static_cast<uint8_t>(ReadBool(f));
    b.use_extent = ReadBool(f) != 0;
    const int32_t cs_code = ReadInt(f);
    const bool has_gradient = ReadBool(f) != 0;
    if (file_kind != 0)
        flags |= LABEL_RECORD_FLAG;
    b.kind = file_kind < 6 ? press_kinds[file_kind] : static_cast<uint8_t>(PK_NONE);

    if (b.kind == PK_FORCE || b.kind == PK_PIN || b.kind == PK_MOMENT) {
        ReadDoubles(f, b.value, 3);
    } else if (b.kind == PK_TOTAL) {
        ReadDoubles(f, b.value, 3);
        ReadDoubles(f, b.gradient[0], 3);
    } else {
        b.value[1] = ReadDouble(f);
    }
    if (has_gradient)
        for (double* row : b.gradient)
            ReadDoubles(f, row, 3);

    const bool pin = b.kind == PK_PIN;
    if (pin && !std::isnan(b.gradient[0][0]))
        FatalError(FATAL_PIN_LOAD, "Pin load must have fixed value");
    if (pin && cs_code != CS_CODE_CYLINDRICAL)
        FatalError(FATAL_PIN_LOAD, "Pin load must reference a local cylindrical coordinate system");
    CheckCoordSysCode(cs_code);
    b.cs = cs_code > CS_CODE_GLOBAL_LAST ? ReadCoordinateSystem(f, cs_code) : 0;
    if (pin) {
        b.length_unit = b.angle_unit = b.factor = 1.0;
    } else {
        b.length_unit = ReadDouble(f);
        b.angle_unit = ReadDouble(f);
        b.factor = ReadDouble(f);
    }
    if (!ForceLoadFinite(b))
        FatalError(FATAL_BAD_MODEL_DATA, "Bad value in the load of label %d", label);
    if (!CoordinateSystemFinite(b.cs))
        FatalError(FATAL_BAD_MODEL_DATA, "Bad coordinate system in the load of label %d", label);
    if (load >= 0)
        b.zeroLoad();
}
