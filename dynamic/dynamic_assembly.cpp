/*
 * Scatters element matrices together with their lumped masses and rotary inertias, so one pass
 * over the elements builds both the stiffness and the mass diagonal. AssembleSystemDyn opens a
 * prestress_scope_t, which loads the prestress arrays and names ScatterDyn as the element
 * callback, then hands it to AssembleLevelSystem. ScatterDyn picks one of three routines; each
 * runs its static scatter first and then adds masses to the shared mass_diag or mass_diag6. Masses
 * are only ever added here, so the caller must size and clear those arrays beforehand.
 */
#include "dynamic/dynamic_assembly.h"

#include <cstdio>
#include <vector>

#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/concentrated_mass.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "dynamic/mass_diagonal.h"
#include "dynamic/prestress_state.h"
#include "dynamic/response_rhs.h"
#include "elements/assembly.h"
#include "elements/element_records.h"
#include "elements/prestress_inputs.h"
#include "sparse/globals.h"

namespace {

void AddMass(std::vector<SymMat3d>& target, int32_t d, double mass)
{
    // The sign is tested before the cast, which would turn a negative index into a huge unsigned
    // one. Callers skip entries that have no dof, so a bad index here means the numbering and the
    // array size disagree.
    if (d < 0 || static_cast<size_t>(d) >= target.size())
        FatalError(FATAL_INTERNAL, "Out of array size in AssembleMatrix");
    SymMat3d& b = target[d];
    b.xx += mass, b.yy += mass, b.zz += mass;
}

void AddInertia(std::vector<SymMat3d>& target, int32_t d, const SymMat3d& r)
{
    if (d < 0 || static_cast<size_t>(d) >= target.size())
        FatalError(FATAL_INTERNAL, "Out of array size in AssembleMatrix");
    SymMat3d& b = target[d];
    b.xx += r.xx, b.yy += r.yy, b.zz += r.zz;
    b.xy += r.xy, b.xz += r.xz, b.yz += r.yz;
}

int32_t VertexCount(const element_scatter_t& s) { return elem_types[s.element->type].n_vertices; }

// A shell-only model: dof node and entity coincide; the rotary inertia has its own array.
void AddShellOnlyMass(const element_scatter_t& s, int32_t i, int32_t c)
{
    AddMass(mass_diag, c, s.lumped[i]);
    // Only vertex functions carry rotary inertia; a shell's edge functions add lumped mass alone.
    if (s.shell && i < VertexCount(s))
        AddInertia(mass_diag6, c, s.rotary[i]);
}

// A vertex entity c of a 3-dof or mixed model: the mass on its translations, a shell's
// rotary inertia on its rotations.
void AddVertexMass(const element_scatter_t& s, int32_t i, int32_t c)
{
    AddMass(mass_diag, EntityToDofNode(c, false), s.lumped[i]);
    if (s.shell && i < VertexCount(s))
        AddInertia(mass_diag, EntityToDofNode(c, true), s.rotary[i]);
}

void ScatterDyn(const element_scatter_t& s, uint8_t full)
{
    if (full)
        AssembleMatrixDyn(s);
    else if (p_stage == -1)
        AssembleK22Dyn(s);
    else
        AssembleK12Dyn(s);
}

// The prestress the elements read, brought into memory for the assembly; what was brought
// back here is released after it.
struct prestress_scope_t {
    // Each flag is set only when this scope loaded the array, so data already in memory outlives
    // it.
    bool restored3 = false, restored6 = false, restored_solid6 = false;
    solid_prestress_t solid;
    dynamic_assembly_t dynamic;

    prestress_scope_t()
    {
        dynamic.scatter = ScatterDyn;
        if (!prestress)
            return;
        restored3 = Bring(stress_state3);
        restored6 = Bring(motion_state6);
        restored_solid6 = Bring(stress_state6);
        // The pointer refers to this object's own member, so a copied or moved scope would still
        // point into the old one.
        if (SolidPrestressView(&solid))
            dynamic.solid_prestress = &solid;
        // A raw pointer into items is handed out, so the array must not be resized while the scope
        // lives.
        if (!motion_state6.items.empty()) {
            dynamic.shell_motion = motion_state6.items.data();
            dynamic.shell_motion_count = motion_state6.items.size();
        }
        dynamic.class_index_map = class_index_map.empty() ? nullptr : class_index_map.data();
        dynamic.class_map_count = class_index_map.size();
    }
    ~prestress_scope_t()
    {
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        if (restored3)
            std::vector<SymMat3f>().swap(stress_state3.items);
        if (restored6)
            std::vector<Vec6f>().swap(motion_state6.items);
        if (restored_solid6)
            std::vector<SymMat3f>().swap(stress_state6.items);
    }

    template <class T>
    static bool Bring(WorkFileArray<T>& a)
    {
        if (a.stored_pos < 0 || !a.items.empty())
            return false;
        a.restore();
        return true;
    }
};

} // namespace

void AssembleMatrixDyn(const element_scatter_t& s)
{
    AssembleMatrix(s);
    for (int32_t i = 0; i < s.n; ++i) {
        const int32_t c = s.dofs[i];
        if (c < 0)
            continue;
        // Below n_vertex_nodes, c is a vertex entity and must be mapped to its translation node;
        // from there on it already is a dof node.
        if (six_dof_model)
            AddShellOnlyMass(s, i, c);
        else if (s.shell && model_type == MT_MIXED)
            AddVertexMass(s, i, c);
        else
            AddMass(mass_diag, c < n_vertex_nodes ? EntityToDofNode(c, false) : c, s.lumped[i]);
    }
}

void AssembleK12Dyn(const element_scatter_t& s)
{
    AssembleVertexSystem(s);
    if (!six_dof_model && num3Dnodes != 0)
        return;
    const int32_t V = VertexCount(s);
    for (int32_t i = 0; i < s.n; ++i) {
        // Vertex slots are used directly as entities, while edge slots go through GetEdgeDof,
        // whose negative result means there is nothing to add to.
        const int32_t c = i < V ? s.element->slots[i] : GetEdgeDof(0, s.element->slots[i]);
        if (c < 0)
            continue;
        if (six_dof_model)
            AddShellOnlyMass(s, i, c);
        else
            AddVertexMass(s, i, c);
    }
}

void AssembleK22Dyn(const element_scatter_t& s)
{
    AssembleHierarchicBlocks(s);
    if (six_dof_model)
        return;
    const elem_type_t& t = elem_types[s.element->type];
    const int32_t V = t.n_vertices;
    // Edge masses are added up to p_cycle 1 only. With 4 vertices and 6 edges the loop covers
    // functions 0 to 9 there, and 0 to 3 in later cycles.
    const int32_t quadratic_end = p_cycle <= 1 ? V + t.n_edges : V;
    for (int32_t i = 0; i < s.n && i < quadratic_end; ++i) {
        if (i < V)
            AddVertexMass(s, i, s.element->slots[i]);
        else if (s.dofs[i] >= 0)
            AddMass(mass_diag, s.dofs[i], s.lumped[i]);
    }
}

double TotalMass()
{
    double total = 0.0;
    for (const SymMat3d& node_mass : mass_diag)
        total += node_mass.xx;
    // The concentrated masses the mass operator carries count as the participation's total
    // counts them: the console showed the lumped mass alone beside that total.
    for (const ConcentratedMass& c : concentrated_masses)
        if (!c.attached.empty())
            total += c.mass;
    return total;
}

int32_t BlockOfIndex(int32_t i)
{
    if (i < k11.n)
        return 0;
    return i < k11.n + k22.n ? 1 : 2;
}

std::pair<int32_t, int32_t> AddToStiffnessMatrix(int32_t i, int32_t j, const Mat3d& block)
{
    Mat3d b = block;
    // The pair is stored once, with the smaller index as row, so a swap needs the transpose. With
    // k11.n = 100 and k22.n = 300, the pair (250, 40) becomes (40, 250) with classes 0 and 1, and
    // AddMatrixHierarchic receives -1 and 0.
    if (j < i) {
        std::swap(i, j);
        b.transpose();
    }
    const int32_t first = BlockOfIndex(i), second = BlockOfIndex(j);
    if (i < k11.n && j < k11.n)
        AddMatrix(&b, i, nullptr, j);
    else if (AddMatrixHierarchic(&b, i, first - 1, j, second - 1, nullptr) != 0)
        FatalError(FATAL_INTERNAL,
                   "Incorrect block information in AddToStiffnessMatrix: i = %d  j = %d  r.first = %d  r.second = %d",
                   i, j, first, second);
    return {first, second};
}

void AssembleSystemDyn(bool withMatrix, assembly_state_t* state)
{
    if (mass_diag.size() < static_cast<size_t>(DofNodeCount(true)) ||
        (six_dof_model && mass_diag6.size() < static_cast<size_t>(n_entities)))
        InternalError("The mass diagonal is not allocated for the assembly");
    // Must stay alive through AssembleLevelSystem, which gets a pointer into it; the loaded arrays
    // are released on return.
    const prestress_scope_t inputs;
    AssembleLevelSystem(withMatrix ? 1 : 0, state, &inputs.dynamic,
                        solution_type == ST_FREQUENCY_RESPONSE ? BuildResponseRhs : nullptr);
    if (p_stage == -1 || withMatrix) {
        // Straight to the standard output, not through the log.
        std::printf("tot_mass %g\n", TotalMass());
        // Piped output is buffered, so without the flush the line could appear much later.
        std::fflush(stdout);
    }
}
