#include "control/load_increments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/increment_control.h"
#include "control/level_cursor.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "elements/assembly.h"
#include "elements/block_ops.h"
#include "elements/block_scatter.h"
#include "elements/element_loads.h"
#include "elements/hierarchic_values.h"
#include "elements/integrator/shape_functions.h"
#include "elements/nodal_arrays.h"
#include "elements/observable_table.h"
#include "elements/shell/shell_stress_recovery.h"
#include "elements/stress/nodal_results.h"
#include "elements/stress/stress_recovery.h"
#include "elements/stress/stress_states.h"
#include "elements/vector_ops.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coord_systems.h"
#include "sparse/curved_fixes.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "sparse/iterations/solve_entry.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_graphs.h"
#include "sparse/level/topology_storage.h"
#include "sparse/whole_matrix_product.h"

namespace {

// The dof node of a point entity in the numbering of the level (a vertex node its own, an
// edge its p2 mode), or -1 when it has none below n.
int32_t DofOfEntity(int32_t entity, int32_t n)
{
    int32_t d = -1;
    if (entity < n_vertex_nodes)
        d = EntityToDofNode(entity, false);
    else if (p_cycle > 0)
        d = GetEdgeDof(0, entity);
    return d >= 0 && d < n ? d : -1;
}

// The rotation row of a 6-dof vertex node of a model of solids and shells, or -1 when it has
// none below n.
int32_t RotationDofOfEntity(int32_t entity, int32_t n)
{
    if (model_type != MT_MIXED || entity >= n_vertex_nodes || !EntityDofClass(entity).six_dof)
        return -1;
    const int32_t d = EntityToDofNode(entity, true);
    return d >= 0 && d < n ? d : -1;
}

// Every dof node's owner: the entity of its translation or rotation row. A dof node of no
// entity keeps its own index.
std::vector<IncrementState::owner_t> DofOwners(int32_t n)
{
    std::vector<IncrementState::owner_t> owners(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        owners[k] = {k, false};
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        const int32_t k = DofOfEntity(entity, n), r = RotationDofOfEntity(entity, n);
        if (k >= 0)
            owners[k] = {entity, false};
        if (r >= 0)
            owners[r] = {entity, true};
    }
    return owners;
}

// The directions (3 bits) the fix of a dof node's owner holds: its translations, or its
// rotations for a rotation row.
uint32_t FixedBits(const IncrementState::owner_t& owner)
{
    return (NodeFixMask(node_fixes[owner.entity].flags) >> (owner.rotation ? 3 : 0)) & 7u;
}

// The correction of the level solution per point entity: a vertex its translation row (a
// 6-dof vertex also its rotation row), an edge the mean of its ends plus its p2 mode where it
// has one (so does a solid edge that a shell covers), a 6-dof edge's rotation the mean of its
// ends'.
void CorrectionAtEntities(const level_solution_t& solution, std::vector<Vec3d>& t, std::vector<Vec3d>& w)
{
    const int32_t n = solution.n;
    auto at = [&solution](int32_t k) { return k >= 0 ? solution.values[k] : Vec3d{0.0, 0.0, 0.0}; };
    auto mid = [](const Vec3d& a, const Vec3d& b, const Vec3d& q, double mode) {
        return Vec3d{0.5 * (a.x + b.x) + mode * q.x, 0.5 * (a.y + b.y) + mode * q.y, 0.5 * (a.z + b.z) + mode * q.z};
    };
    t.assign(static_cast<size_t>(n_entities), Vec3d{0.0, 0.0, 0.0});
    w.assign(static_cast<size_t>(n_entities), Vec3d{0.0, 0.0, 0.0});
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        t[v] = at(DofOfEntity(v, n));
        w[v] = at(RotationDofOfEntity(v, n));
    }
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t entity = n_vertex_nodes + e, a = edge_nodes[e][0], b = edge_nodes[e][1];
        t[entity] = mid(t[a], t[b], at(DofOfEntity(entity, n)), edge_mode_mid);
        if (EntityDofClass(entity).six_dof)
            w[entity] = mid(w[a], w[b], Vec3d{0.0, 0.0, 0.0}, 0.0);
    }
}

// The shells' states where the element loop's balancing load reads them.
void StoreShellStates(const std::vector<SymMat3f>& states)
{
    shell_increment_states.items = states;
    shell_increment_states.store();
    std::vector<SymMat3f>().swap(shell_increment_states.items);
}

// node_xyz = x0 + u.
void PlaceNodes(const std::vector<Vec3f>& x0, const std::vector<Vec3d>& u)
{
    for (int32_t i = 0; i < n_entities; ++i)
        node_xyz[i] = Vec3f{static_cast<float>(x0[i].x + u[i].x), static_cast<float>(x0[i].y + u[i].y),
                            static_cast<float>(x0[i].z + u[i].z)};
}

// The model arrays go back to the work file with the reference coordinates, so that every
// later reader starts from the undeformed mesh; the element marks of the assembly are kept.
void ParkModelArrays(const std::vector<Vec3f>& x0)
{
    std::copy(x0.begin(), x0.end(), node_xyz);
    StoreModelArrays();
    FreeModelArrays();
}

void BringModelBack()
{
    if (!node_xyz || !elems)
        RestoreModelArrays();
}

// The first level keeps its node fixes in memory; every iteration of the increments
// restores them from the work file before it rewrites their prescribed values.
void ParkFirstLevelNodeFixes()
{
    if (node_fixes)
        StoreNodeFixes();
    FreeNodeFixes();
}

// The fix frame's rotation at an entity, or null for the global axes.
const Mat3d* FixFrame(const node_fix_t& fix, int32_t entity)
{
    if (NodeFixSystem(fix.flags) == 0)
        return nullptr;
    const Vec3d x = PointOf(entity);
    return NodeRotation(&fix, &x);
}

Vec3d InFrame(const Mat3d* r, const Vec3d& v)
{
    if (!r)
        return v;
    Vec3d in_frame;
    MulMat3dVec3d(&in_frame, r, &v);
    return in_frame;
}

// What the fix of an entity prescribes that the state has not reached yet, per unit of load
// factor: each fixed translation's value less t (the displacement over the load
// factor, in the fix's frame), each free one 0; the rotations likewise with r, or, without r,
// kept where fixed. The assembly scales the whole right-hand side by the load factor, so the
// remaining motion is imposed exactly.
void PrescribeRemaining(int32_t entity, const Vec3d& t, const Vec3d* r)
{
    const node_fix_t& fix = node_fixes[entity];
    const uint32_t mask = NodeFixMask(fix.flags);
    if (mask == 0)
        return;
    const Mat3d* frame = FixFrame(fix, entity);
    Vec6f& value = node_fix_values[entity];
    auto remaining = [](float* v, uint32_t bits, const Vec3d* reached) {
        const double d[3] = {reached ? reached->x : 0.0, reached ? reached->y : 0.0, reached ? reached->z : 0.0};
        for (int c = 0; c < 3; ++c)
            v[c] = (bits >> c) & 1u ? static_cast<float>(v[c] - d[c]) : 0.0f;
    };
    const Vec3d local_t = InFrame(frame, t);
    remaining(&value.tx, mask & 7u, &local_t);
    if (r) {
        const Vec3d local_r = InFrame(frame, *r);
        remaining(&value.rx, mask >> 3, &local_r);
    } else {
        remaining(&value.rx, mask >> 3, nullptr);
    }
}

// The part of a nodal force in the directions a fix leaves free (bits: its 3-bit mask).
Vec3d FreePart(const node_fix_t& fix, uint32_t bits, int32_t entity, const Vec3d& f)
{
    if (bits == 0)
        return f;
    const Mat3d* frame = FixFrame(fix, entity);
    const Vec3d local = InFrame(frame, f);
    const double c[3] = {bits & 1u ? 0.0 : local.x, bits & 2u ? 0.0 : local.y, bits & 4u ? 0.0 : local.z};
    const Vec3d kept{c[0], c[1], c[2]};
    return frame ? *MulMat3dTVec3dTmp(frame, &kept) : kept;
}

// A state per dof node of the level: the translations in its hierarchic basis, the rotations
// at the rotation rows.
void ToDofNodes(Vec3d* state, int32_t n, const std::vector<Vec3d>& u, const std::vector<Vec3d>& rotations)
{
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        const int32_t k = DofOfEntity(entity, n), r = RotationDofOfEntity(entity, n);
        if (k >= 0)
            ToHierarchicVec3d(&state[k], u.data(), entity);
        if (r >= 0)
            state[r] = rotations[entity];
    }
}

// The trial displacement per dof node of the level.
std::vector<Vec3d> TrialPerDof(const IncrementState& s)
{
    std::vector<Vec3d> reached(static_cast<size_t>(s.n), Vec3d{0.0, 0.0, 0.0});
    ToDofNodes(reached.data(), s.n, s.u_trial, s.rotation_trial);
    return reached;
}

// At the directions a fix holds (bits: its 3-bit mask) the residual keeps the scaled load,
// the motion still to be imposed there; elsewhere it is the reduced one.
Vec3f KeepLoadWhereFixed(const node_fix_t& fix, uint32_t bits, int32_t entity, const Vec3f& scaled_load,
                         const Vec3f& reduced)
{
    if (bits == 0)
        return reduced;
    const Vec3d l = Widen(scaled_load), r = Widen(reduced);
    const Vec3d free = FreePart(fix, bits, entity, r - l);
    return Vec3f{static_cast<float>(l.x + free.x), static_cast<float>(l.y + free.y), static_cast<float>(l.z + free.z)};
}

// A curved edge's fixed directions hold its mode together with the free motion of its end
// vertices (the rows of M of the curved-fix transformation), so what it has reached counts
// both.
void PrescribeRemainingMotion(const IncrementState& s, const std::vector<Vec3d>& reached,
                              const std::vector<curved_coupling_t>& couplings)
{
    std::vector<Vec3d> held = reached;
    for (const curved_coupling_t& c : couplings) {
        if (c.edge_dof < 0 || c.edge_dof >= s.n || c.vertex_dof < 0 || c.vertex_dof >= s.n)
            InternalError("A curved edge's dofs %d and %d lie outside the level", c.edge_dof, c.vertex_dof);
        Vec3d t;
        MulMat3dVec3d(&t, &c.block, &reached[c.vertex_dof]);
        Vec3d& h = held[c.edge_dof];
        h = Vec3d{h.x + t.x, h.y + t.y, h.z + t.z};
    }
    const double per_unit = 1.0 / s.load_factor;
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        const int32_t k = DofOfEntity(entity, s.n), r = RotationDofOfEntity(entity, s.n);
        if (k < 0)
            continue;
        const Vec3d turn = r >= 0 ? Scaled(held[r], per_unit) : Vec3d{0.0, 0.0, 0.0};
        PrescribeRemaining(entity, Scaled(held[k], per_unit), r >= 0 ? &turn : nullptr);
    }
}

// The tangent system of the trial configuration: every block of the level assembled anew
// with the internal forces of the stored stresses, then the fixes of the hierarchic dofs
// as the level loop applies them. The springs, whose ends move with the mesh, take their
// forces from the displacement (per unit of load factor, as the right-hand side is scaled
// by it) into their loads.
void AssembleTangent(IncrementState* s, const std::vector<Vec3d>& per_unit)
{
    RestoreK11Structure();
    if (p_cycle >= 1) {
        InitLevelMatrices();
        BuildLevelGraphs();
        AllocLevelMatrices();
    }
    assembly_state_t state;
    state.internal_force = &s->internal_forces;
    state.spring_displacements = per_unit.data();
    AssembleSystem(1, &state);
    // The shells' internal forces are those of their states on the moved mesh.
    if (!s->shell_trial.empty())
        AddShellStateForces(&s->internal_forces);
    if (p_cycle >= 1) {
        const Resident<dof_map_t> map(dof_map);
        ProcessCurvedDirichlet();
    }
    // The products keep transposed copies of the coupling blocks: the values have changed.
    InvalidateTransposedBlocks();
}

// The contacts follow the moved mesh (a set-up that returns at once unless some contact
// can switch or a pin exists); the set-up reads the components and the node fixes. moved:
// the share of the last correction the mesh has taken since the set-up before.
void SetUpContactsOnMovedMesh(double moved)
{
    if (!ModelHasContacts(true))
        return;
    if (!node_components.starts)
        InternalError("The node components are not in memory");
    WithActiveManager([moved](auto& manager) {
        manager.movedShare = moved;
        manager.setUp(node_components);
    });
}

// The assembly took the motion still to be imposed per unit of load factor, as it scales the
// whole right-hand side; the solve, and the constraints built for it, impose the motion
// itself. The fixes are restored from the work file at the next evaluation.
void HoldRemainingMotion(double lambda)
{
    if (!node_fix_values)
        return;
    const int32_t count = NodeFixCapacity();
    for (int32_t k = 0; k < count; ++k)
        for (float* c = &node_fix_values[k].tx; c <= &node_fix_values[k].rz; ++c)
            *c = static_cast<float>(lambda * *c);
}

// C of the state: the contacts as the set-up on the moved mesh left them, and at fixed
// contact nodes the motion still to be imposed. C from before the increments would impose
// the whole prescribed motion again with every correction.
void BuildConstraintsOfTheState()
{
    if (ModelHasContacts(false))
        WithActiveManager([](auto& manager) { manager.BuildConstraintsMatrix(p_cycle > 0); });
}

// With contacts the residual that measures the state is the one of the independent
// unknowns, Ct r, as the constrained solve reduces its right-hand side; the fixed directions
// of every dof node then take the scaled load again. The solve itself gets r whole: it
// reduces it with the C of each of its switching passes, so that a contact it opens gives
// its slave's force back, and its switching test reads each contact's whole force from it
// (so no normal force is carried from one evaluation to the next, which would count it twice).
std::vector<Vec3f> ReducedResidual(const IncrementState& s, const std::vector<Vec3f>& loads)
{
    std::vector<Vec3f> reduced(s.rhs.size());
    lib3::contactManager->C.TranspMultiplyCol(s.rhs.data(), reduced.data(), s.n);
    for (int32_t k = 0; k < s.n; ++k) {
        const IncrementState::owner_t& o = s.owners[k];
        reduced[k] = KeepLoadWhereFixed(node_fixes[o.entity], FixedBits(o), o.entity, loads[k], reduced[k]);
    }
    return reduced;
}

// Residual = scaled external load - internal forces; the fixed directions of a dof node keep
// the scaled load, which after the fixes holds the motion still to be imposed there. The
// internal forces are projected as the fixes project the system: C^T g, which at a node is
// its free part and, through a curved edge, also moves the edge's force onto its vertices.
// Returns the norm of the residual that measures the state.
double FormResidual(IncrementState* s, const std::vector<curved_coupling_t>& couplings)
{
    s->rhs.assign(static_cast<size_t>(s->n), Vec3f{0.0f, 0.0f, 0.0f});
    Vec3f* rhs = s->rhs.data();
    GetRHS(&rhs, s->n);
    const double lambda = s->load_factor;
    for (Vec3f& f : s->rhs)
        f = Vec3f{static_cast<float>(lambda * f.x), static_cast<float>(lambda * f.y), static_cast<float>(lambda * f.z)};
    s->max_rhs = std::max(s->max_rhs, NormArrayVec3f(s->rhs.data(), s->n) / lambda);
    const std::vector<Vec3f> loads = ModelHasContacts(false) ? s->rhs : std::vector<Vec3f>();
    if (s->internal_forces.size() != s->rhs.size())
        InternalError("The internal forces have %zu rows for %d dof nodes", s->internal_forces.size(), s->n);
    for (int32_t k = 0; k < s->n; ++k) {
        const IncrementState::owner_t& o = s->owners[k];
        const Vec3d r = FreePart(node_fixes[o.entity], FixedBits(o), o.entity, Widen(s->internal_forces[k]));
        Vec3f& f = s->rhs[k];
        f = Vec3f{static_cast<float>(f.x - r.x), static_cast<float>(f.y - r.y), static_cast<float>(f.z - r.z)};
    }
    for (const curved_coupling_t& c : couplings) {
        const Vec3d g = Widen(s->internal_forces[c.edge_dof]);
        const Vec3d t = *MulMat3dTVec3dTmp(&c.block, &g);
        Vec3f& f = s->rhs[c.vertex_dof];
        f = Vec3f{static_cast<float>(f.x + t.x), static_cast<float>(f.y + t.y), static_cast<float>(f.z + t.z)};
    }
    if (ModelHasContacts(false)) {
        const std::vector<Vec3f> reduced = ReducedResidual(*s, loads);
        return NormArrayVec3f(reduced.data(), s->n);
    }
    return NormArrayVec3f(s->rhs.data(), s->n);
}

// The residual becomes the right-hand side of the correction solve: the k11 rows, then
// the hierarchic rows in the order GetRHS gathered them.
void PutResidual(const IncrementState& s)
{
    const int32_t vertex_rows = std::min(k11.n, s.n);
    std::transform(s.rhs.begin(), s.rhs.begin() + vertex_rows, k11.rhs, [](const Vec3f& f) { return Widen(f); });
    if (s.n > k11.n)
        std::transform(s.rhs.begin() + k11.n, s.rhs.end(), k22.rhs, [](const Vec3f& f) { return Widen(f); });
}

// The accumulated state as the level's solution.
void ToLevelSolution(level_solution_t* solution, const IncrementState& s)
{
    std::memset(solution->values, 0, sizeof(Vec3d) * static_cast<size_t>(solution->n));
    ToDofNodes(solution->values, solution->n, s.u_total, s.rotation_total);
}

// The state's displacements per position of each dof class, a 6-dof entity's with its
// rotation.
void TakeDisplacements(NodalResults& r, const IncrementState& s)
{
    r.displacements.assign(static_cast<size_t>(num3Dnodes + num3Dedges), Vec3d{0.0, 0.0, 0.0});
    r.displacements6.assign(static_cast<size_t>(num6Dnodes + num6Dedges), Vec6d{});
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        const dof_class_t c = EntityDofClass(entity);
        if (c.six_dof)
            r.displacements6[c.position].setHalves(&s.u_total[entity], &s.rotation_total[entity]);
        else
            r.displacements[c.position] = s.u_total[entity];
    }
}

// The 6-dof entities' stresses of the shells' states: surface 1 at the entity, surface 2 at
// its class position.
void TakeShellSurfaces(NodalResults& r, const std::vector<SymMat3f>& states)
{
    std::vector<SymMat3f> surface1, surface2;
    AverageShellStresses(surface1, surface2, states.data());
    r.stresses6.assign(static_cast<size_t>(num6Dnodes + num6Dedges), SymMat3f{});
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        const dof_class_t c = EntityDofClass(entity);
        if (!c.six_dof)
            continue;
        r.stresses[entity] = surface1[entity];
        r.stresses6[c.position] = surface2[entity];
    }
}

// The nodal stresses of the last state on the deformed mesh, where the results writer
// reads them, and the observables of the state.
void StoreFinalState(IncrementState& s)
{
    BringModelBack();
    PlaceNodes(s.x0, s.u_total);
    TransformPointStressesStored(s.stress_total.data(), node_xyz, false);
    ReleaseStoredJacobians();
    NodalResults r;
    AverageSolidStresses(r.stresses, s.stress_total.data());
    if (!s.shell_total.empty())
        TakeShellSurfaces(r, s.shell_total);
    TakeDisplacements(r, s);
    FreeModelArrays();
    stress_store_pos = work_file.seekStored(stress_store_pos);
    work_file.write(r.stresses.data(), sizeof(SymMat3f), r.stresses.size());
    if (!r.stresses6.empty())
        work_file.write(r.stresses6.data(), sizeof(SymMat3f), r.stresses6.size());
    observable_table.update(r, p_cycle);
}

// a += t x c.
void AddRecordScaled(SymMat3f& a, const SymMat3f& c, float t)
{
    a = SymMat3f{a.xx + t * c.xx, a.yy + t * c.yy, a.zz + t * c.zz, a.xy + t * c.xy, a.xz + t * c.xz, a.yz + t * c.yz};
}

// The thermal point stresses of a stress pass (normal components; the free expansion
// of an isotropic or orthotropic material in its axes causes no shear).
void TakeThermalStresses(std::vector<SymMat3f>& stresses, std::vector<double>& free_strains,
                         const std::vector<std::array<double, 16>>& passes)
{
    std::fill(stresses.begin(), stresses.end(), SymMat3f{});
    free_strains.assign(stresses.size(), 0.0);
    const size_t elements = std::min(passes.size(), stresses.size() / 4);
    for (size_t e = 0; e < elements; ++e)
        for (size_t g = 0; g < 4; ++g) {
            const double* t = &passes[e][3 * g];
            stresses[4 * e + g] = SymMat3f{static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2]),
                                           0.0f, 0.0f, 0.0f};
            free_strains[4 * e + g] = passes[e][12 + g];
        }
}

// The heating from load factor `from` to `to` on the configuration it starts from: that
// configuration has expanded freely by 1 + from e (e the free strain of the full
// temperature), so the share it adds there is (to - from) e / (1 + from e), and the
// stretches of any sequence of increments multiply to 1 + e. thermal holds the stresses of
// the full temperature, brought to the reference configuration like the state.
void AddHeating(std::vector<SymMat3f>& total, const std::vector<SymMat3f>& thermal,
                const std::vector<double>& free_strains, double from, double to)
{
    for (size_t k = 0; k < total.size() && k < thermal.size(); ++k)
        AddRecordScaled(total[k], thermal[k], static_cast<float>((to - from) / (1.0 + from * free_strains[k])));
}

// sum += scale x add, record by record.
void AddScaled(std::vector<SymMat3f>& sum, const std::vector<SymMat3f>& add, double scale)
{
    for (size_t k = 0; k < sum.size() && k < add.size(); ++k)
        AddRecordScaled(sum[k], add[k], static_cast<float>(scale));
}

// The contacts carry the forces of the state the increments reached: the residual at their
// slaves, which only the constraints hold, and for the springs the total displacement x (per
// dof node). The correction solves leave the forces of their own residual, which vanishes as
// the increments converge. all: the vectors cover every dof node of the level.
template <class Manager, class Value, class ValueF>
void TakeContactForcesOfTheState(Manager& manager, std::vector<Value> x, const std::vector<ValueF>& residual,
                                 bool all)
{
    if (!manager.hasContacts(true))
        return;
    const size_t n = std::max({x.size(), residual.size(), static_cast<size_t>(DofNodeCount(all))});
    x.resize(n, Value{});
    std::vector<Value> f(n, Value{});
    for (size_t k = 0; k < residual.size(); ++k)
        f[k] = Widen(residual[k]);
    manager.computeContactForces(x.data(), f.data(), all);
}

} // namespace

IncrementState::IncrementState(int32_t n_dofs, level_solution_t* level_solution) : n(n_dofs), solution(level_solution)
{
    BringModelBack();
    x0.assign(node_xyz, node_xyz + n_entities);
    FreeModelArrays();
    u_total.assign(static_cast<size_t>(n_entities), Vec3d{0.0, 0.0, 0.0});
    u_trial = u_total;
    stress_total.assign(static_cast<size_t>(n_elems) * 4, SymMat3f{});
    stress_trial = stress_total;
    if (thermal) {
        thermal_trial.assign(stress_total.size(), SymMat3f{});
        thermal_total = thermal_trial;
    }
    rotation_total.assign(static_cast<size_t>(n_entities), Vec3d{0.0, 0.0, 0.0});
    rotation_trial = rotation_total;
    if (model_type == MT_MIXED) {
        shell_total.assign(static_cast<size_t>(n_elems - mesh_header[MH_SOLID_ELEMS]) * 4, SymMat3f{});
        shell_trial = shell_total;
        if (thermal || !std::isnan(tempGrad))
            shell_thermal_trial = shell_total;
    }
}

double EvaluateIncrement(IncrementState* s, double step)
{
    BringModelBack();
    if (p_cycle >= 1 && !entity_dofs.edge_dofs) {
        AllocEntityDofs(&entity_dofs);
        RestoreEntityDofs(&entity_dofs, false, -1);
    }
    if (model_type != MT_MIXED && num3Dnodes + num3Dedges != n_entities)
        InternalError("The load increments of 3-dof models met 6-dof entities");
    if (s->owners.empty())
        s->owners = DofOwners(s->n);
    const level_solution_t& solution = *s->solution;

    // The correction's stresses on the configuration it was solved on, brought back to the
    // reference configuration where the state is accumulated.
    PlaceNodes(s->x0, s->u_total);
    NodalResults r;
    PrepareStressResults(r);
    // The shells' thermal parts are kept apart from their states.
    if (!s->shell_thermal_trial.empty())
        thermal_stress_states.items.assign(s->shell_thermal_trial.size(), SymMat3f{});
    double largest_energy = 0.0;
    CalculateStress(r, solution.values, solution.n, &largest_energy, 0.0);
    if (!s->shell_thermal_trial.empty())
        s->shell_thermal_trial = thermal_stress_states.items;
    std::vector<Vec3d> d, turn;
    CorrectionAtEntities(solution, d, turn);
    const double norm_d = NormArrayVec3d(d.data(), n_entities);
    const double norm_u = NormArrayVec3d(s->u_total.data(), n_entities);
    s->max_u = std::max({s->max_u, norm_u, norm_d});
    s->error_u = s->max_u > 0.0 ? norm_d / s->max_u : 0.0;
    const std::vector<Vec3f> current(node_xyz, node_xyz + n_entities);
    std::vector<SymMat3f>& correction = solid_gauss_stresses.items;
    TransformPointStresses(correction.data(), current.data(), s->x0.data());
    // The temperature rises with the load factor at the start of an increment: its share of
    // the thermal strain acts on the configuration the increment starts from.
    const bool heated = !s->thermal_trial.empty() && s->thermal_factor != s->load_factor;
    if (!s->thermal_trial.empty()) {
        TakeThermalStresses(s->thermal_trial, s->free_strains, r.gauss_thermal);
        TransformPointStresses(s->thermal_trial.data(), current.data(), s->x0.data());
    }
    if (heated) {
        AddHeating(s->thermal_total, s->thermal_trial, s->free_strains, s->thermal_factor, s->load_factor);
        s->thermal_factor = s->load_factor;
    }
    s->stress_trial = s->stress_total;
    AddScaled(s->stress_trial, correction, step);
    for (int32_t i = 0; i < n_entities; ++i) {
        s->u_trial[i] = Vec3d{s->u_total[i].x + step * d[i].x, s->u_total[i].y + step * d[i].y,
                              s->u_total[i].z + step * d[i].z};
        const Vec3d& w = s->rotation_total[i];
        s->rotation_trial[i] = Vec3d{w.x + step * turn[i].x, w.y + step * turn[i].y, w.z + step * turn[i].z};
    }
    if (!s->shell_total.empty()) {
        s->shell_trial = s->shell_total;
        AddScaled(s->shell_trial, shell_stress_states.items, step);
    }
    ReleaseStressResults(r);

    // The elements read the trial stresses in the trial configuration.
    PlaceNodes(s->x0, s->u_trial);
    nonlinear_stage = 2;
    solid_increment_stresses.items = s->stress_trial;
    TransformPointStresses(solid_increment_stresses.items.data(), s->x0.data(), node_xyz);
    solid_increment_stresses.store();
    std::vector<SymMat3f>().swap(solid_increment_stresses.items);
    if (!s->thermal_total.empty()) {
        solid_increment_thermal_stresses.items = s->thermal_total;
        TransformPointStresses(solid_increment_thermal_stresses.items.data(), s->x0.data(), node_xyz);
        solid_increment_thermal_stresses.store();
        std::vector<SymMat3f>().swap(solid_increment_thermal_stresses.items);
    }
    if (!s->shell_trial.empty())
        StoreShellStates(s->shell_trial);

    AllocNodeFixes();
    RestoreNodeFixes();
    SetUpContactsOnMovedMesh(step);
    const std::vector<curved_coupling_t> couplings = CurvedFixCouplings();
    const std::vector<Vec3d> reached = TrialPerDof(*s);
    PrescribeRemainingMotion(*s, reached, couplings);
    std::vector<Vec3d> per_unit(reached.size());
    for (size_t k = 0; k < reached.size(); ++k)
        per_unit[k] = Scaled(reached[k], 1.0 / s->load_factor);
    AssembleTangent(s, per_unit);
    HoldRemainingMotion(s->load_factor);
    BuildConstraintsOfTheState();
    const double residual = FormResidual(s, couplings);
    // The heating of the increment loads the state through its stresses: the residual it
    // leaves counts as load.
    if (heated)
        s->max_rhs = std::max(s->max_rhs, residual / s->load_factor);
    s->error_r = s->max_rhs > 0.0 ? residual / s->max_rhs : 0.0;
    return s->error_r;
}

namespace {

Vec3d Translation(const Vec6d& v) { return Vec3d{v.tx, v.ty, v.tz}; }
Vec3d Rotation(const Vec6d& v) { return Vec3d{v.rx, v.ry, v.rz}; }

// node_xyz = x0 + the translations of u (one per entity).
void PlaceShellNodes(const std::vector<Vec3f>& x0, const std::vector<Vec6d>& u)
{
    for (int32_t i = 0; i < n_entities; ++i)
        node_xyz[i] = Vec3f{static_cast<float>(x0[i].x + u[i].tx), static_cast<float>(x0[i].y + u[i].ty),
                            static_cast<float>(x0[i].z + u[i].tz)};
}

Vec3f Translation(const Vec6f& v) { return Vec3f{v.tx, v.ty, v.tz}; }
Vec3f Rotation(const Vec6f& v) { return Vec3f{v.rx, v.ry, v.rz}; }

// As ReducedResidual, over the six directions of the shells' vertex nodes.
std::vector<Vec6f> ReducedShellResidual(const std::vector<Vec6f>& residual, const std::vector<Vec6f>& loads)
{
    const int32_t n = static_cast<int32_t>(residual.size());
    std::vector<Vec6f> reduced(residual.size());
    lib6::contactManager->C.TranspMultiplyCol(residual.data(), reduced.data(), n);
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t mask = NodeFixMask(node_fixes[k].flags);
        const Vec3f t = KeepLoadWhereFixed(node_fixes[k], mask & 7u, k, Translation(loads[k]), Translation(reduced[k]));
        const Vec3f r = KeepLoadWhereFixed(node_fixes[k], (mask >> 3) & 7u, k, Rotation(loads[k]), Rotation(reduced[k]));
        reduced[k] = Vec6f{t.x, t.y, t.z, r.x, r.y, r.z};
    }
    return reduced;
}

// Residual = scaled vertex loads - the elements' forces in the free directions of each node;
// returns its relative norm (with contacts, of the residual of the independent unknowns).
double ShellResidual(std::vector<Vec6f>& residual, const std::vector<Vec6f>& internal, double lambda,
                     double* max_rhs)
{
    const int32_t n = k11.n;
    residual.assign(k11.rhs6, k11.rhs6 + n);
    for (Vec6f& f : residual)
        for (float* c = &f.tx; c <= &f.rz; ++c)
            *c = static_cast<float>(lambda * *c);
    const double norm_loads = NormArrayVec6f(residual.data(), n);
    *max_rhs = std::max(*max_rhs, norm_loads / lambda);
    const std::vector<Vec6f> loads = ModelHasContacts(false) ? residual : std::vector<Vec6f>();
    for (int32_t k = 0; k < n; ++k) {
        const Vec6f& g = internal[k];
        const uint32_t mask = NodeFixMask(node_fixes[k].flags);
        const Vec3d t = FreePart(node_fixes[k], mask & 7u, k, Vec3d{g.tx, g.ty, g.tz});
        const Vec3d r = FreePart(node_fixes[k], mask >> 3, k, Vec3d{g.rx, g.ry, g.rz});
        Vec6f& f = residual[k];
        f = Vec6f{static_cast<float>(f.tx - t.x), static_cast<float>(f.ty - t.y), static_cast<float>(f.tz - t.z),
                  static_cast<float>(f.rx - r.x), static_cast<float>(f.ry - r.y), static_cast<float>(f.rz - r.z)};
    }
    const double norm = ModelHasContacts(false) ? NormArrayVec6f(ReducedShellResidual(residual, loads).data(), n)
                                                : NormArrayVec6f(residual.data(), n);
    return *max_rhs > 0.0 ? norm / *max_rhs : 0.0;
}


// The iteration of the increments, one for both kinds of model: each increment starts from
// the state the last one reached at its load factor, takes damped corrections until the
// residual and the correction are small (then, with prescribed motion, final steps of length
// 1), and ends the run when it cannot converge. The kind's driver D holds the state:
// start(lambda) evaluates it at a new load factor and returns the errorU it shows first;
// errorR() the relative residual of the last evaluation; correct(step) solves for a
// correction, takes step times it and evaluates the new state, returning its errorU;
// endIncrement() closes an increment. D::RESET_ABOVE and D::COUNT_BELOW bound the tiny
// corrections, D::PROGRESS_PER_CORRECTION says when the host hears of the progress.
template <class D>
void IterateIncrements(D& d, int32_t steps, double damping, double epsNL)
{
    const double base = indicator.fraction();
    increment_control_t control{damping, epsNL, D::RESET_ABOVE, D::COUNT_BELOW};
    int32_t count = 0;
    for (int32_t i = 1; i <= steps; ++i) {
        double error_u = d.start(static_cast<double>(i) / steps);
        control.start(HasNonzeroDirichlet());
        const double progress = base + (1.0 - base) * (i - 1) / steps;
        // The first evaluation of an increment has no correction of its own to judge.
        for (bool first = true;; first = false) {
            Message("\nLoad increment %d\n", i);
            Message("Nonlinear iteration %d: errorR = %.3g  errorU = %.3g\n", count, d.errorR(), error_u);
            if (!first && control.finished(d.errorR(), error_u))
                break;
            if (control.exhausted(d.errorR(), error_u))
                IncrementDoesNotConverge(i, control.iterations, d.errorR(), error_u);
            // A stuck increment can always be cancelled by the host.
            indicator.checkCancel();
            // The tangent changed: the coarse model is factorised again.
            DiscardCourseFactor();
            error_u = d.correct(control.step);
            control.countCorrection(error_u);
            ++count;
            if (D::PROGRESS_PER_CORRECTION)
                indicator.reportProgress(progress);
        }
        d.endIncrement(steps);
        if (!D::PROGRESS_PER_CORRECTION)
            indicator.reportProgress(progress);
    }
}

// The increments of 3-dof models and of models of solids and shells: the state is the
// displacement and the solids' integration-point stresses (and the shells' states), the
// solution of the level holds each correction.
class SolidIncrements {
public:
    static constexpr double RESET_ABOVE = 1e-4;
    static constexpr double COUNT_BELOW = 1e-5;
    static constexpr bool PROGRESS_PER_CORRECTION = false;

    explicit SolidIncrements(level_solution_t* solution)
        : _s(p_cycle == 0 ? k11.n : n_unknown_nodes, solution), _solution(solution)
    {
        solution->n = _s.n;
        FreeArray(solution->values);
        solution->values = static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(_s.n), nullptr));
        // The reference configuration of the final stresses.
        BringModelBack();
        TransformPointStressesStored(_s.stress_total.data(), node_xyz, false);
        FreeModelArrays();
        _shell_thermal_sum.assign(_s.shell_thermal_trial.size(), SymMat3f{});
    }

    double start(double lambda)
    {
        _s.load_factor = lambda;
        std::memset(_solution->values, 0, sizeof(Vec3d) * static_cast<size_t>(_s.n));
        EvaluateIncrement(&_s, 0.0);
        return 1.0;
    }
    double errorR() const { return _s.error_r; }
    double correct(double step)
    {
        PutResidual(_s);
        SolveLinearSystem(_solution);
        FreeNodeFixes();
        solve_mode = 3;
        Message("Step length = %.3g,  resrhs = %.3g\n", step, 0.0);
        EvaluateIncrement(&_s, step);
        _s.u_total = _s.u_trial;
        _s.rotation_total = _s.rotation_trial;
        _s.stress_total = _s.stress_trial;
        _s.shell_total = _s.shell_trial;
        ParkModelArrays(_s.x0);
        return _s.error_u;
    }
    // The shells' thermal stresses of each increment's end state count a share of 1 / steps.
    void endIncrement(int32_t steps)
    {
        FreeSolverData();
        FreeNodeFixes();
        if (node_xyz)
            ParkModelArrays(_s.x0);
        AddScaled(_shell_thermal_sum, _s.shell_thermal_trial, 1.0 / steps);
    }
    void finish()
    {
        IncrementState& s = _s;
        TakeContactForcesOfTheState(*lib3::contactManager, TrialPerDof(s), s.rhs, p_cycle > 0);
        if (label_table) {
            // The supports' forces act on the deformed mesh.
            BringModelBack();
            PlaceNodes(s.x0, s.u_total);
            label_table->computeReactionForcesNL(s.internal_forces);
            ParkModelArrays(s.x0);
        }
        ToLevelSolution(_solution, s);
        FreeEntityDofs(&entity_dofs);
        StoreLevelSolutions(_solution);
        FreeArray(_solution->values);
        AddScaled(s.stress_total, s.thermal_total, 1.0);
        AddScaled(s.shell_total, _shell_thermal_sum, 1.0);
        StoreFinalState(s);
    }

private:
    IncrementState _s;
    level_solution_t* _solution;
    std::vector<SymMat3f> _shell_thermal_sum;
};

// The increments of shell-only models: the state is the displacement and the shells'
// membrane stresses and moments, which the elements keep in their own frames; the internal
// forces are those of the states on the moved mesh (the balancing load).
class ShellIncrements {
public:
    static constexpr double RESET_ABOVE = 1e-6;
    static constexpr double COUNT_BELOW = 1e-7;
    static constexpr bool PROGRESS_PER_CORRECTION = true;

    ShellIncrements()
        : _n(k11.n), _thermal_states(thermal || !std::isnan(tempGrad))
    {
        // A shell-only model keeps its model arrays and node fixes in memory through its one
        // level; each iteration starts from their stored values.
        BringModelBack();
        _x0.assign(node_xyz, node_xyz + n_entities);
        ParkModelArrays(_x0);
        ParkFirstLevelNodeFixes();
        _u_total.assign(static_cast<size_t>(n_entities), Vec6d{});
        _states.assign(static_cast<size_t>(n_elems) * 4, SymMat3f{});
        // The states hold the mechanical part; the thermal parts of each increment's last
        // pass (at the full temperature) are summed with a share of 1 / steps each.
        _thermal_sum.assign(_thermal_states ? _states.size() : 0, SymMat3f{});
        WithActiveManager([](auto& manager) {
            for (auto& pin : manager.pinContacts)
                pin.setOn(false);
        });
    }

    double start(double lambda)
    {
        _lambda = lambda;
        evaluate();
        return _error_u;
    }
    double errorR() const { return _error_r; }
    double correct(double step)
    {
        std::copy(_residual.begin(), _residual.end(), k11.rhs6);
        const double cpu = GetTime(1);
        SolveLinearSystem6(shell_solution.items.data());
        _solution_seconds += GetTime(1) - cpu;
        solve_mode = 3;

        ExpandShellDisplacements(_correction, shell_solution.items.data(), _n);
        Message("Nonlinear step length = %.3g\n", step);
        for (int32_t e = 0; e < n_entities; ++e)
            for (int c = 0; c < 6; ++c)
                (&_u_total[e].tx)[c] += step * (&_correction[e].tx)[c];
        _moved = step;
        const double norm_u = NormArrayVec6d(_u_total.data(), n_entities);
        Message("norm (totalU) = %.3g\n", norm_u);
        _max_u = std::max(_max_u, norm_u);
        _error_u = _max_u == 0.0 ? 0.0 : NormArrayVec6d(_correction.data(), n_entities) / _max_u;
        // With cs the correction's stresses are taken half way along it.
        if (cs)
            for (int32_t e = 0; e < n_entities; ++e) {
                const Vec3d t = Scaled(Translation(_correction[e]), 0.5 * step);
                node_xyz[e] = Vec3f{static_cast<float>(node_xyz[e].x + t.x), static_cast<float>(node_xyz[e].y + t.y),
                                    static_cast<float>(node_xyz[e].z + t.z)};
            }
        ComputeShellStressResults(shell_solution.items.data(), _n);
        shell_stress_states.restore();
        AddScaled(_states, shell_stress_states.items, step);
        std::vector<SymMat3f>().swap(shell_stress_states.items);
        FreeNodeFixes();
        ParkModelArrays(_x0);
        evaluate();
        return _error_u;
    }
    void endIncrement(int32_t steps)
    {
        FreeSolverData();
        FreeNodeFixes();
        ParkModelArrays(_x0);
        if (_thermal_states) {
            thermal_stress_states.restore();
            AddScaled(_thermal_sum, thermal_stress_states.items, 1.0 / steps);
            std::vector<SymMat3f>().swap(thermal_stress_states.items);
        }
    }
    void finish()
    {
        TakeContactForcesOfTheState(*lib6::contactManager,
                                    std::vector<Vec6d>(_u_total.begin(), _u_total.begin() + _n), _residual, false);
        if (label_table) {
            BringModelBack();
            PlaceShellNodes(_x0, _u_total);
            label_table->computeReactionForcesNL6(_internal);
            ParkModelArrays(_x0);
        }
        shell_solution.items.assign(_u_total.begin(), _u_total.begin() + _n);
        shell_solution.store();
        std::vector<Vec6d>().swap(shell_solution.items);
        BringModelBack();
        PlaceShellNodes(_x0, _u_total);
        NodalResults r;
        AddScaled(_states, _thermal_sum, 1.0);
        AverageShellStresses(r.stresses, r.stresses6, _states.data());
        // The shell-only results writer reads the model arrays in memory, on the undeformed mesh.
        std::copy(_x0.begin(), _x0.end(), node_xyz);
        stress_store_pos = work_file.seekStored(stress_store_pos);
        work_file.write(r.stresses.data(), sizeof(SymMat3f), r.stresses.size());
        work_file.write(r.stresses6.data(), sizeof(SymMat3f), r.stresses6.size());
        r.displacements6 = _u_total;
        observable_table.update(r, p_cycle);
        Message("Nonlinear times: assembly = %.1fs, solution = %.1fs\n", _assembly_seconds, _solution_seconds);
    }

private:
    // The state at the load factor on the moved mesh: the tangent with the prescribed
    // motion still to be imposed, the constraints and the residual.
    void evaluate()
    {
        shell_solution.items.assign(static_cast<size_t>(_n), Vec6d{});
        BringModelBack();
        PlaceShellNodes(_x0, _u_total);
        AllocNodeFixes();
        RestoreNodeFixes();
        SetUpContactsOnMovedMesh(_moved);
        _moved = 0.0;
        StoreShellStates(_states);
        std::vector<Vec6d> per_unit(static_cast<size_t>(_n));
        for (int32_t k = 0; k < _n; ++k) {
            per_unit[k] = *ScaleVec6dTmp(&_u_total[k], 1.0 / _lambda);
            const Vec3d r = Rotation(per_unit[k]);
            PrescribeRemaining(k, Translation(per_unit[k]), &r);
        }
        const double cpu = GetTime(1);
        nonlinear_stage = 2;
        assembly_state_t state;
        state.balancing_load = &_internal;
        state.spring_displacements6 = per_unit.data();
        AssembleSystem(1, &state);
        _assembly_seconds += GetTime(1) - cpu;
        HoldRemainingMotion(_lambda);
        BuildConstraintsOfTheState();
        _error_r = ShellResidual(_residual, _internal, _lambda, &_max_rhs);
    }

    int32_t _n;
    bool _thermal_states;
    std::vector<Vec3f> _x0;
    std::vector<Vec6d> _u_total;
    std::vector<Vec6d> _correction; // the last correction per entity, kept between corrections
    std::vector<SymMat3f> _states, _thermal_sum;
    std::vector<Vec6f> _internal, _residual;
    double _lambda = 0.0, _max_rhs = 0.0, _max_u = 0.0, _error_r = 0.0, _error_u = 1.0;
    double _assembly_seconds = 0.0, _solution_seconds = 0.0;
    // The share of the last correction taken since the contacts were last set up.
    double _moved = 0.0;
};

} // namespace

void RunLoadIncrements(level_solution_t* solution, int32_t steps, double damping, double epsNL)
{
    // Every iteration assembles and recovers stresses: the topology stays for the increments.
    const TopologyArraysGuard topology(TOPOLOGY_ALL);
    solve_mode = 2;
    if (!k11.xadj)
        RestoreK11Structure();
    ResumeLevel();
    if (p_cycle == 0)
        ParkFirstLevelNodeFixes();
    SolidIncrements increments(solution);
    IterateIncrements(increments, steps, damping, epsNL);
    increments.finish();
    // The results writer reads the fixes as the levels left them.
    AllocNodeFixes();
    RestoreNodeFixes();
}

void RunLoadIncrements6(int32_t steps, double damping, double epsNL)
{
    const TopologyArraysGuard topology(TOPOLOGY_ALL);
    solve_mode = 2;
    if (!k11.xadj)
        RestoreK11Structure();
    ShellIncrements increments;
    IterateIncrements(increments, steps, damping, epsNL);
    increments.finish();
    AllocNodeFixes();
    RestoreNodeFixes();
}
