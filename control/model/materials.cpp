#include "control/model/materials.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/model.h"

MaterialTable material_table;

namespace {

// elem_t::material_set holds 16 bits.
constexpr int32_t MAX_MATERIALS = 65536;

bool EntriesEqual(const AttrEntry& a, const AttrEntry& b) { return a.mode == b.mode && a.table == b.table; }

// The constants the solver evaluates. A NaN or infinite one, or a modulus (shear moduli
// included) that is not positive, would give NaN results with nothing else to show for it;
// a denormal modulus has no finite inverse.
void CheckFiniteConstants(const material_t& material, int32_t label)
{
    struct named_entry_t {
        const char* name;
        const AttrEntry* entry;
        bool modulus;
        bool strength;
    };
    const named_entry_t entries[] = {
        {"E1", &material.E1, true, false},          {"E2", &material.E2, true, false},
        {"E3", &material.E3, true, false},          {"nu12", &material.nu12, false, false},
        {"nu13", &material.nu13, false, false},     {"nu23", &material.nu23, false, false},
        {"G12", &material.G12, true, false},        {"G13", &material.G13, true, false},
        {"G23", &material.G23, true, false},       {"alpha", &material.alpha, false, false},
        {"density", &material.density, false, false}, {"alpha offset", &material.alpha_offset, false, false},
        {"principal strength", &material.principal_strength, false, true},
        {"yield strength", &material.yield_strength, false, true}};
    for (const named_entry_t& e : entries)
        for (const std::pair<double, double>& xy : e.entry->table) {
            if (!std::isfinite(xy.first) || !std::isfinite(xy.second))
                FatalError(FATAL_BAD_MODEL_DATA, "Material %d: %s is not a finite number", label, e.name);
            if (e.modulus && xy.second <= 0.0)
                FatalError(FATAL_BAD_MODEL_DATA, "Material %d: %s is not positive", label, e.name);
            if (e.modulus && !std::isnormal(xy.second))
                FatalError(FATAL_BAD_MODEL_DATA, "Material %d: %s is too small", label, e.name);
            // A negative strength gives safety factors of the wrong sign.
            if (e.strength && xy.second < 0.0)
                FatalError(FATAL_BAD_MODEL_DATA, "Material %d: %s is negative", label, e.name);
            // The results file holds the strength's safety factors as floats.
            if (e.strength && xy.second > FLT_MAX)
                FatalError(FATAL_BAD_MODEL_DATA, "Material %d: %s is too large", label, e.name);
        }
}

// The compliance of the elastic constants, scaled to a unit diagonal, is positive definite:
// off the diagonal a = -nu12 sqrt(E2/E1), b = -nu13 sqrt(E3/E1), c = -nu23 sqrt(E3/E2).
// An isotropic material passes exactly when -1 < nu < 0.5.
bool CompliancePositive(double e1, double e2, double e3, double nu12, double nu13, double nu23)
{
    const double a = -nu12 * std::sqrt(e2 / e1), b = -nu13 * std::sqrt(e3 / e1), c = -nu23 * std::sqrt(e3 / e2);
    return 1.0 - a * a > 0.0 && 1.0 - a * a - b * b - c * c + 2.0 * a * b * c > 0.0;
}

bool IsConstant(const AttrEntry& e) { return e.table.size() == 1; }

// The elastic constants give the elements a stiffness: solids the orthotropic one (an
// isotropic one when the three moduli and ratios are alike), shells the plane-stress one of
// E1 and nu12. A shell's surface strains come from all of them, so constant ones that are not
// isotropic must give a shell the solids' sound compliance too (nu13 = 10 made its strains
// 12 times too large, 1e308 NaN). Tables are checked at their own points only.
void CheckStiffness(const material_t& material, int32_t label, bool solids, bool shells)
{
    const bool isotropic = EntriesEqual(material.E1, material.E2) && EntriesEqual(material.E2, material.E3) &&
                           EntriesEqual(material.nu12, material.nu13) && EntriesEqual(material.nu13, material.nu23);
    bool constant = true;
    const AttrEntry* const elastic[] = {&material.E1,   &material.E2,   &material.E3,
                                        &material.nu12, &material.nu13, &material.nu23};
    for (const AttrEntry* e : elastic)
        constant = constant && IsConstant(*e);
    if ((solids || (shells && !isotropic)) && constant) {
        if (!CompliancePositive(material.E1.table[0].second, material.E2.table[0].second,
                                material.E3.table[0].second, material.nu12.table[0].second,
                                material.nu13.table[0].second, material.nu23.table[0].second))
            FatalError(FATAL_BAD_MODEL_DATA, "Material %d: the elastic constants give a singular stiffness", label);
    } else if (solids && isotropic) {
        for (const std::pair<double, double>& xy : material.nu12.table)
            if (!(xy.second > -1.0 && xy.second < 0.5))
                FatalError(FATAL_BAD_MODEL_DATA, "Material %d: nu12 gives a singular stiffness", label);
    }
    if (shells)
        for (const std::pair<double, double>& xy : material.nu12.table)
            if (!(xy.second > -1.0 && xy.second < 1.0))
                FatalError(FATAL_BAD_MODEL_DATA, "Material %d: nu12 gives a singular stiffness", label);
}

void CheckMaterialConstants(const material_t& material, int32_t label, const material_range_t& r)
{
    CheckFiniteConstants(material, label);
    const int32_t n_solids = mesh_header[MH_SOLID_ELEMS];
    const bool used = r.last >= r.first;
    CheckStiffness(material, label, used && r.first < n_solids, used && r.last >= n_solids);
}

} // namespace

bool material_t::needsPointTemperature(bool thermal_run) const
{
    return thermal_run && E1.mode == ATTR_OVER_TEMPERATURE;
}

bool material_t::needsPointArgument() const
{
    const AttrEntry* const entries[] = {&E1, &E2, &E3, &nu12, &nu13, &nu23, &G12, &G13, &G23, &density, &alpha};
    for (const AttrEntry* e : entries)
        if (e->mode == ATTR_OVER_POINT)
            return true;
    return false;
}

void material_t::read(FILE* f)
{
    // A thermal analysis has no use for the Poisson ratios: they evaluate to 0.
    auto poisson = [f](AttrEntryBT& nu) {
        nu.read(f);
        if (solution_type == ST_THERMAL)
            nu = AttrEntryBT();
    };
    E1.read(f);
    poisson(nu12);
    G12.read(f);
    E2.read(f);
    poisson(nu13);
    G13.read(f);
    E3.read(f);
    poisson(nu23);
    G23.read(f);
    D1.read(f);
    D2.read(f);
    D3.read(f);
    density.read(f);
    alpha.read(f);
    alpha_offset.read(f);
    H.read(f);
    I.read(f);
    principal_strength.read(f);
    yield_strength.read(f);
}

void MaterialTable::readRanges(FILE* f, int32_t n)
{
    ranges.clear();
    for (int32_t i = 0; i < n; ++i) {
        int32_t record[3];
        ReadInts(f, record, 3);
        if (record[0] < 1)
            FatalError(FATAL_BAD_MODEL_DATA, "Bad label in material range %d", i);
        // An empty range (last below first) names no element; it is kept as the empty
        // range 0 .. -1, since its own ends may lie anywhere in the int32 range.
        if (record[2] < record[1]) {
            ranges.push_back({record[0] - 1, 0, -1});
            continue;
        }
        if (record[1] < 1 || record[2] > n_elems)
            FatalError(FATAL_BAD_MODEL_DATA, "Bad element range in material range %d", i);
        ranges.push_back({record[0] - 1, record[1] - 1, record[2] - 1});
    }
}

bool MaterialTable::read(FILE* f, int32_t n)
{
    if (n > MAX_MATERIALS)
        FatalError(FATAL_BAD_MODEL_DATA, "Too many materials");
    materials.assign(static_cast<size_t>(n), material_t());
    int32_t largest = -1;
    for (const material_range_t& r : ranges)
        largest = std::max(largest, r.material);
    // Labels can be large and sparse: a map holds only those that occur.
    std::map<int32_t, int32_t> label_material;

    bool point_argument = false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t file_label = ReadInt(f);
        ReadInt(f);
        materials[i].read(f);
        if (file_label < 1 || file_label - 1 > largest)
            FatalError(FATAL_MATERIAL_LABEL, "Material refers to a nonexisting label");
        const int32_t label = file_label - 1;
        if (!label_material.emplace(label, i).second)
            FatalError(FATAL_MATERIAL_SET, "Two materials have the same label");
        point_argument = point_argument || materials[i].needsPointArgument();
    }
    for (material_range_t& r : ranges) {
        const auto it = label_material.find(r.material);
        if (it == label_material.end())
            FatalError(FATAL_MATERIAL_SET, "Material set is not defined");
        CheckMaterialConstants(materials[it->second], it->first + 1, r);
        r.material = it->second;
    }
    return point_argument;
}

void MaterialTable::assignToElements(int32_t n, elem_t* records)
{
    std::vector<int32_t> element_material(static_cast<size_t>(n), -1);
    for (const material_range_t& r : ranges)
        for (int32_t e = r.first; e <= r.last; ++e)
            element_material[e] = r.material;
    elem_t* e = records;
    for (int32_t i = 0; i < n; ++i, NextElement(e)) {
        if (element_material[i] < 0)
            FatalError(FATAL_MATERIAL_LABEL, "Element does not have a material label");
        e->material_set = static_cast<uint32_t>(element_material[i]);
    }
}

void MaterialTable::clear()
{
    ranges.clear();
    materials.clear();
}

bool MaterialsEqual(int32_t a, int32_t b)
{
    const material_t& x = material_table.materials[a];
    const material_t& y = material_table.materials[b];
    return EntriesEqual(x.E1, y.E1) && EntriesEqual(x.E2, y.E2) && EntriesEqual(x.E3, y.E3) &&
           EntriesEqual(x.nu12, y.nu12) && EntriesEqual(x.nu13, y.nu13) && EntriesEqual(x.nu23, y.nu23) &&
           EntriesEqual(x.density, y.density) && EntriesEqual(x.alpha, y.alpha) &&
           EntriesEqual(x.principal_strength, y.principal_strength) &&
           EntriesEqual(x.yield_strength, y.yield_strength);
}
