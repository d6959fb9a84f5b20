/*
 * Writes the results file front to back: a header, records for the 3-dof and then the 6-dof
 * entities, reaction lists for a static run, and the observables. The drivers differ in where the
 * field comes from: a level solution, shell vertex values, or load steps kept in the work file.
 * The first two share WriteFieldResults, which also handles uniform fields. A field travels as a
 * NodalResults, and empty arrays in it make the records leave out the matching pieces, so filling
 * or skipping an array changes the layout of the file.
 */
#include "control/results_file.h"

#include <cmath>
#include <cstring>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/work_file.h"
#include "control/finite_results.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/tagged_records.h"
#include "control/model/thermal_load.h"
#include "control/result_records.h"
#include "control/staging/level_staging.h"
#include "elements/observable_table.h"
#include "elements/p_refinement.h"
#include "elements/shell/shell_stress_recovery.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/topology_storage.h"

namespace {

bool ActiveManagerHasNewLayout()
{
    return WithActiveManager([](const auto& manager) { return manager.newFormContacts; });
}

// The material of every vertex and edge entity: that of the last element naming it.
std::vector<const material_t*> EntityMaterials()
{
    std::vector<const material_t*> table(static_cast<size_t>(n_entities), nullptr);
    const std::vector<material_t>& materials = material_table.materials;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        // An element whose material set lies outside the table is passed over. An entity named by
        // no other element keeps a null material, which FiguresOf accepts.
        if (e->material_set >= materials.size())
            continue;
        const material_t* material = &materials[e->material_set];
        // Vertices and edges together take the leading slots; a slot that is negative or beyond
        // the entity count is ignored.
        const int32_t points = ElemVertexCount(e) + ElemEdgeCount(e);
        for (int32_t s = 0; s < points; ++s)
            if (e->slots[s] >= 0 && e->slots[s] < n_entities)
                table[e->slots[s]] = material;
    }
    return table;
}

// Strain and the two safety factors of one stress; without a material the stress can only
// be the zero of a field that was not solved, whose strain is 0.
struct StressFigures {
    SymMat3f strain{};
    float principal = 0.0f;
    float von_mises = 0.0f;
};

StressFigures FiguresOf(const material_t* material, const SymMat3f& s)
{
    StressFigures f;
    if (material) {
        f.strain = StrainFromStress(*material, s);
        f.principal = PrincipalSafetyFactor(*material, s);
        f.von_mises = VonMisesSafetyFactor(*material, s);
    } else {
        // The largest float, the same factor SafetyFactor gives for a vanishing stress.
        f.principal = f.von_mises = 3.4028235e38f;
    }
    return f;
}

// What the entity records of the 3-dof and the 6-dof class differ in.
struct Records3 {
    // Class positions run over the nodes first and then the edges: with 100 nodes and 250 edges,
    // position 100 is the first edge and 349 the last.
    static constexpr bool six_dof = false;
    static int32_t nodes() { return num3Dnodes; }
    static int32_t count() { return num3Dnodes + num3Dedges; }
    // Stresses are looked up by entity, displacements by class position; mixing the two would read
    // another entity's values.
    static void putField(ResultWriter& w, const NodalResults& r, int32_t entity, int32_t k, bool stresses)
    {
        if (stresses)
            PutStressDisplacement(w, r.stresses[entity], r.displacements[k]);
        else
            PutVec3d(w, r.displacements[k]);
    }
    static bool hasPressures(const NodalResults& r) { return !r.contact_pressures.empty(); }
    static void putPressure(ResultWriter& w, const NodalResults& r, int32_t k) { PutVec3d(w, r.contact_pressures[k]); }
    // Strains and safety factors belong to a static run only.
    static bool hasFigures(bool stresses) { return stresses && solution_type == ST_STRESS; }
    static void putFigures(ResultWriter& w, const NodalResults& r, const material_t* material, int32_t entity, int32_t)
    {
        const StressFigures f = FiguresOf(material, r.stresses[entity]);
        PutSymMat3f(w, f.strain);
        w.putFloat(f.principal).putFloat(f.von_mises);
    }
};

struct Records6 {
    static constexpr bool six_dof = true;
    static int32_t nodes() { return num6Dnodes; }
    static int32_t count() { return num6Dnodes + num6Dedges; }
    // A shell has a stress on each surface: the first lies in stresses by entity, the second in
    // stresses6 by class position.
    static void putField(ResultWriter& w, const NodalResults& r, int32_t entity, int32_t k, bool stresses)
    {
        if (stresses)
            PutShellStressDisplacement(w, r.stresses[entity], r.stresses6[k], r.displacements6[k]);
        else
            PutVec6d(w, r.displacements6[k]);
    }
    static bool hasPressures(const NodalResults& r) { return !r.contact_pressures6.empty(); }
    static void putPressure(ResultWriter& w, const NodalResults& r, int32_t k) { PutVec6d(w, r.contact_pressures6[k]); }
    static bool hasFigures(bool stresses) { return stresses; }
    // Both surfaces: the strains, then the principal factors, then the von Mises factors.
    static void putFigures(ResultWriter& w, const NodalResults& r, const material_t* material, int32_t entity,
                           int32_t k)
    {
        const StressFigures f1 = FiguresOf(material, r.stresses[entity]);
        const StressFigures f2 = FiguresOf(material, r.stresses6[k]);
        PutSymMat3f(w, f1.strain);
        PutSymMat3f(w, f2.strain);
        w.putFloat(f1.principal).putFloat(f2.principal).putFloat(f1.von_mises).putFloat(f2.von_mises);
    }
};

// The record of the entity at class position k.
template <class R>
void WriteEntityRecord(ResultWriter& w, const NodalResults& r, const std::vector<const material_t*>& materials,
                       int32_t k)
{
    // Stresses are present for the whole field or not at all, so the records of one class agree in
    // their pieces.
    const bool stresses = !r.stresses.empty();
    const int32_t entity = EntityOfClassIndex(k, R::six_dof);
    // Only edge records start with this integer; a vertex record starts with its first float.
    if (k >= R::nodes())
        w.putInt(1);
    const std::vector<thermal_point_t>& thermal_points = thermal_entity_records.items;
    if (thermal && !thermal_points.empty())
        PutThermalPoint(w, thermal_points[entity]);
    // Without a thermal point, a static 3-dof vertex with stresses and pressures takes 9 + 3 + 8 =
    // 20 floats, 80 bytes in binary, and an edge 84 with its leading integer. A 6-dof vertex takes
    // 18 + 6 + 16 = 40 floats, 160 bytes.
    R::putField(w, r, entity, k, stresses);
    if (solution_type == ST_STRESS && R::hasPressures(r))
        R::putPressure(w, r, k);
    if (R::hasFigures(stresses))
        R::putFigures(w, r, materials[entity], entity, k);
    w.endLine();
}

template <class R>
void WriteRecords(ResultWriter& w, const NodalResults& r, const std::vector<const material_t*>& materials)
{
    for (int32_t k = 0; k < R::count(); ++k)
        WriteEntityRecord<R>(w, r, materials, k);
}

void PutForceMoment(ResultWriter& w, int32_t id, const force_sum_t& force, const force_sum_t& moment)
{
    w.putInt(id);
    for (double v : {force.x, force.y, force.z, moment.x, moment.y, moment.z})
        w.putFloat(static_cast<float>(v));
    w.endLine();
}

void WriteReactionLists(ResultWriter& w)
{
    // Both lists open with their count, so an empty one is still written, as 0. A binary entry
    // takes 4 + 6 * 4 = 28 bytes.
    const std::vector<reaction_group_t>& groups = label_table->reaction_groups;
    w.putInt(static_cast<int32_t>(groups.size())).endLine();
    for (const reaction_group_t& g : groups)
        PutForceMoment(w, g.id, g.force, g.moment);
    const std::vector<constraint_reaction_t>& constraints = label_table->constraint_reactions;
    w.putInt(static_cast<int32_t>(constraints.size())).endLine();
    for (const constraint_reaction_t& c : constraints)
        PutForceMoment(w, c.id, c.force, c.moment);
}

// The value every displacement component of an entity takes in a uniform field of
// components (mode 2) or supercomponents (mode 3).
std::vector<float> ComponentValues()
{
    std::vector<float> values(static_cast<size_t>(n_entities), 0.0f);
    const component_graph_t& nodes = node_components;
    auto value_of = [&](int32_t component) {
        // A component 4 whose label is 1 gives 4 in mode 2 and 1 in mode 3; without labels mode 3
        // falls back to the component number.
        return static_cast<float>(uniform == 3 && nodes.label ? nodes.label[component] : component);
    };
    if (nodes.component)
        for (int32_t v = 0; v < n_vertex_nodes; ++v)
            values[v] = value_of(nodes.component[v]);
    // The edges come after the vertices because an edge may borrow the value already set for its
    // first end.
    for (int32_t e = 0; e < n_edges; ++e) {
        // Without the edge components (runs of one level) an edge lies in its first end's component.
        const component_graph_t& edges = edge_components;
        values[n_vertex_nodes + e] = edges.component && e < edges.n_adj ? value_of(edges.component[e])
                                                                        : values[edge_nodes[e][0]];
    }
    return values;
}

// Fills the stress and pressure arrays with zeros instead of leaving them empty, so the records
// carry those pieces although nothing was solved.
void FillUniformField(NodalResults& r)
{
    const int32_t n3 = num3Dnodes + num3Dedges, n6 = num6Dnodes + num6Dedges;
    r.displacements.assign(static_cast<size_t>(std::max(n3, n_entities)), Vec3d{0, 0, 0});
    r.stresses.assign(static_cast<size_t>(n_entities), SymMat3f{});
    r.displacements6.assign(static_cast<size_t>(n6), Vec6d{});
    r.stresses6.assign(static_cast<size_t>(n6), SymMat3f{});
    r.contact_pressures.assign(static_cast<size_t>(n3), Vec3d{0, 0, 0});
    r.contact_pressures6.assign(static_cast<size_t>(n6), Vec6d{});
    std::vector<float> values;
    if (uniform == 2 || uniform == 3)
        values = ComponentValues();
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        Vec3d u{uniform_field[0], uniform_field[1], uniform_field[2]};
        if (!values.empty())
            u = Vec3d{values[entity], values[entity], values[entity]};
        // The class picks the target array. A 6-dof entity gets zero rotations under the constant
        // field, but its component value in all six components in modes 2 and 3.
        const dof_class_t c = EntityDofClass(entity);
        if (!c.six_dof)
            r.displacements[c.position] = u;
        else if (values.empty())
            r.displacements6[c.position] = Vec6d{u.x, u.y, u.z, 0.0, 0.0, 0.0};
        else
            r.displacements6[c.position] = Vec6d{u.x, u.y, u.z, u.x, u.y, u.z};
    }
}

// Logs a message when the longest translation exceeds a tenth of the model's diagonal: an extent
// of 3, 4 and 0 has the diagonal 5, so 0.6 is logged and 0.4 is not. Rotations are left out
// because they are not lengths.
void CheckLargeDeformation(const NodalResults& r)
{
    double largest = 0.0;
    for (const Vec3d& u : r.displacements)
        largest = std::max(largest, std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z));
    for (const Vec6d& u : r.displacements6)
        largest = std::max(largest, std::sqrt(u.tx * u.tx + u.ty * u.ty + u.tz * u.tz));
    const double extent = std::sqrt(static_cast<double>(model_extent.x) * model_extent.x +
                                    static_cast<double>(model_extent.y) * model_extent.y +
                                    static_cast<double>(model_extent.z) * model_extent.z);
    if (0.1 * extent < largest)
        AddLogRecord(&indicator, BIG_DEFORMATION_CHECK_LOADS, nullptr);
}

// Painted contacts (and a model without a contact manager) carry no pressure.
void ZeroContactPressures(NodalResults& r)
{
    // Zeros rather than empty arrays: an empty array would drop the pressure piece from the
    // records of a static run.
    r.contact_pressures.assign(static_cast<size_t>(num3Dnodes + num3Dedges), Vec3d{0, 0, 0});
    r.contact_pressures6.assign(static_cast<size_t>(num6Dnodes + num6Dedges), Vec6d{});
}

// The nodal stresses of the last stress pass, when one was stored.
void RestoreStoredStresses(NodalResults& r)
{
    // A negative position means that nothing was stored. Stresses that are empty then stay empty,
    // and the records hold displacements without stresses.
    if (stress_store_pos < 0)
        return;
    r.stresses.resize(static_cast<size_t>(n_entities));
    r.stresses6.resize(static_cast<size_t>(num6Dnodes + num6Dedges));
    // The reads have to follow the stored order: one stress for each entity, then the second
    // surfaces of the 6-dof class.
    work_file.seekStored(stress_store_pos);
    work_file.read(r.stresses.data(), sizeof(SymMat3f), r.stresses.size());
    if (!r.stresses6.empty())
        work_file.read(r.stresses6.data(), sizeof(SymMat3f), r.stresses6.size());
}

void FinishResults(ResultWriter& w, const NodalResults& r)
{
    // The observables close the file's content. Until close has succeeded, a failure in either
    // step empties the file.
    WriteResultsBody(w, r);
    observable_table.write(uniform != 0 ? -1 : p_cycle, w);
    w.close();
}

// NaN in the first parameter means that no variable load is given; an ordinary comparison could
// not detect it, as NaN is unequal even to itself.
bool HasVariableLoad() { return !std::isnan(variable_load_params[0]); }

// The steps both field drivers share. fill computes what the driver's field needs and
// expands its displacements (3-dof with 6-dof, or shell-only); a uniform field needs none.
template <typename Fill>
void WriteFieldResults(int32_t mode, Fill fill)
{
    // Declared before the writer and therefore destroyed after it, so the guard spans the field
    // computation and all output.
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    ResultWriter w;
    // The file is opened, and so truncated, before the field is computed: a failure in fill leaves
    // an empty file, not the results of an earlier run.
    WriteResultsHeader(w);
    NodalResults r;
    if (uniform != 0) {
        FillUniformField(r);
    } else {
        // Has to come first: the deformation check reads its displacements, mode 0 sizes stresses6
        // by displacements6, and in mode 2 it processes the stresses before the stored ones are
        // read back.
        fill(r);
        // Mode 0 is a field without stresses of its own, such as painted contacts. Zero stresses
        // keep the stress piece in its records.
        if (mode == 0) {
            ZeroContactPressures(r);
            r.stresses.assign(static_cast<size_t>(n_entities), SymMat3f{});
            r.stresses6.assign(r.displacements6.size(), SymMat3f{});
        } else {
            CheckLargeDeformation(r);
            if (HasActiveManager())
                WithActiveManager([&r](auto& manager) {
                    manager.computePressure(r.contact_pressures, r.contact_pressures6);
                });
            else
                ZeroContactPressures(r);
            RestoreStoredStresses(r);
        }
    }
    FinishResults(w, r);
}

} // namespace

// Gives the kind number of the header. A variable load turns the thermal 2 into 6, and a static
// run gives 3 with the thermal flag and 0 without. Any solution type that has no case of its own
// is treated like the static one.
int32_t ResultAnalysisKind()
{
    switch (solution_type) {
    case ST_DYNAMIC:
        return 1;
    case ST_THERMAL:
        return std::isnan(variable_load_params[0]) ? 2 : 6;
    case ST_BUCKLING:
        return 4;
    case ST_FREQUENCY_RESPONSE:
        return 5;
    default:
        return thermal ? 3 : 0;
    }
}

void WriteResultsHeader(ResultWriter& w)
{
    if (!w.open(out, !txtresult))
        FatalError(FATAL_OUTPUT_FILE, "Error opening output file %s", out.c_str());
    // In binary the header takes 35 bytes: 6 for the text, 8 for two integers, 1 for the layout
    // flag, 4 for the component count and 16 for the four class counts. Those four counts tell how
    // many records follow in each class.
    w.putString("QZTres").putInt(2).putInt(ResultAnalysisKind());
    w.putChar(ActiveManagerHasNewLayout() ? 1 : 0);
    w.putInt(node_components.componentCount());
    w.putInt(num3Dnodes).putInt(num3Dedges).putInt(num6Dnodes).putInt(num6Dedges);
    w.endLine();
}

void WriteResultsBody(ResultWriter& w, const NodalResults& r)
{
    // The whole field goes through this check before its first record is put.
    RequireFiniteResults(r);
    const std::vector<const material_t*> materials = EntityMaterials();
    // WriteEntityRecord looks up thermal points by entity, so they have to be in memory through
    // both record passes. With load steps they are restored and released again for each step.
    RestoreThermalPoints();
    WriteRecords<Records3>(w, r, materials);
    WriteRecords<Records6>(w, r, materials);
    ReleaseThermalPoints();
    if (solution_type == ST_STRESS)
        WriteReactionLists(w);
}

void WriteResults(const level_solution_t* level, int32_t mode)
{
    // The p-cycles leave the model arrays parked; the records need the elements' materials.
    const Resident<const parked_model_arrays_t> model(level_staging.model_arrays);
    // The model arrays stay resident around the whole call because WriteResultsBody walks the
    // elements after the fill. The numbering is held only while the fill runs.
    WriteFieldResults(mode, [level, mode](NodalResults& r) {
        // The numbering of the last level gives the edge modes of the solution.
        const Resident<entity_dofs_t> numbering(entity_dofs);
        // Mode 2 processes the stresses of this solution now; another nonzero mode uses whatever
        // the last stored stress pass left.
        if (mode == 2)
            PostProcessPCycle(level->values, level->n);
        // Sized for the full classes and zeroed first, so an entity that the expansion does not
        // set has zero displacement.
        r.displacements.assign(static_cast<size_t>(num3Dnodes + num3Dedges), Vec3d{0, 0, 0});
        r.displacements6.assign(static_cast<size_t>(num6Dnodes + num6Dedges), Vec6d{});
        ExpandNodalDisplacements(r.displacements, r.displacements6, level->values, level->n);
    });
}

// Fills only the 6-dof displacements, from one value per vertex. The model must have no 3-dof
// entities, since their records would index an empty array.
void WriteResults6(const std::vector<Vec6d>& vertex_values, int32_t mode)
{
    const int32_t n = static_cast<int32_t>(vertex_values.size());
    WriteFieldResults(mode, [&vertex_values, mode, n](NodalResults& r) {
        if (mode == 2)
            ComputeShellStressResults(vertex_values.data(), n);
        ExpandShellDisplacements(r.displacements6, vertex_values.data(), n);
    });
}

// Writes one complete body for each stored step, in the order of the given positions. Only 3-dof
// arrays are read back, and the stresses are sized by that class while the records look them up by
// entity, so the model must have no 6-dof entities.
void WriteLoadStepResults(const std::vector<int64_t>& steps)
{
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    ResultWriter w;
    WriteResultsHeader(w);
    // With a variable load the step count precedes the steps and each step starts with its load
    // value. Without one, neither is written and the bodies follow the header directly.
    if (HasVariableLoad())
        w.putInt(static_cast<int32_t>(steps.size()));
    const size_t n3 = static_cast<size_t>(num3Dnodes + num3Dedges);
    for (int64_t position : steps) {
        // A fresh set for each step. Its contact pressures stay empty, so these records have no
        // pressure piece.
        NodalResults r;
        r.displacements.resize(n3);
        r.stresses.resize(n3);
        double value = 0.0;
        work_file.seekStored(position);
        // Read even when it is not written out: the value lies ahead of the displacements in the
        // stored step, and skipping it would shift both reads below.
        work_file.read(&value, sizeof value, 1);
        if (HasVariableLoad())
            w.putFloat(static_cast<float>(value)).endLine();
        work_file.read(r.displacements.data(), sizeof(Vec3d), n3);
        work_file.read(r.stresses.data(), sizeof(SymMat3f), n3);
        WriteResultsBody(w, r);
    }
    // The observables are written once, after the last step, not with each body.
    observable_table.write(HasVariableLoad() ? -1 : p_cycle, w);
    w.close();
}
