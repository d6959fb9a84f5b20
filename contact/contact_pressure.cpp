#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/array_dumps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "control/staging/level_staging.h"
#include "elements/face_geometry.h"
#include "sparse/coarse/qmd_solver.h"
#include "sparse/globals.h"
#include "sparse/level/topology_storage.h"

// The contact pressure: the nodal contact forces spread over the contact surfaces by the
// surface mass matrix of the slave dofs that carry an active contact, M p = f per component.
namespace LIBNS {

namespace {

constexpr int32_t OUTSIDE = -1; // not in the pressure system

using SurfaceMass = QMDSolver<double, double>::SparseRows;

Vec3d Translation(const NodalValue& f)
{
    const double* c = Components(&f);
    return Vec3d{c[0], c[1], c[2]};
}

void AddTo(Vec3d& a, const Vec3d& b, double scale = 1.0)
{
    a.x += scale * b.x;
    a.y += scale * b.y;
    a.z += scale * b.z;
}

// Per dof node of the level: the summed contact forces (later the pressures) and the mark
// (OUTSIDE, 0 where an active contact holds the dof node, later its row of the system).
struct PressureField {
    std::vector<Vec3d> force;
    std::vector<int32_t> row;
    int32_t largestLabel = -1;

    explicit PressureField(int32_t n) : force(static_cast<size_t>(n), Vec3d{0, 0, 0}), row(static_cast<size_t>(n), OUTSIDE) {}
    int32_t size() const { return static_cast<int32_t>(row.size()); }

    // The row of an entity's translation dof node, OUTSIDE when it has none at this level.
    int32_t rowOf(int32_t entity) const
    {
        const int32_t dn = EntityToDofNode(entity, false);
        return dn >= 0 && dn < size() ? row[static_cast<size_t>(dn)] : OUTSIDE;
    }

    void add(int32_t entity, const Vec3d& f, double share, bool active)
    {
        const int32_t dn = EntityToDofNode(entity, false);
        if (dn < 0 || dn >= size())
            InternalError("A contact slave (%d) has no dof node at this level", entity);
        AddTo(force[static_cast<size_t>(dn)], f, share);
        if (active)
            row[static_cast<size_t>(dn)] = 0;
    }

    void gather(const TContact& c, bool splitEdge)
    {
        if (c.externalLabel < 0)
            InternalError("A contact has the negative label %d", c.externalLabel);
        largestLabel = std::max(largestLabel, c.externalLabel);
        const bool active = !c.isSwitchable() || c.isOn();
        const Vec3d f = Translation(c.force);
        if (!splitEdge) {
            add(c.sDof(), f, 1.0, active);
            return;
        }
        // An edge slave at the vertex level stands on its two end nodes.
        const int32_t* ends = edge_nodes[c.sDof() - n_vertex_nodes];
        add(ends[0], f, 0.5, active);
        add(ends[1], f, 0.5, active);
    }
};

size_t RegularContactCount(const ContactManager& manager)
{
    return p_cycle > 0 ? manager.contacts.size()
                       : std::min(manager.contacts.size(), static_cast<size_t>(manager.nProcessed));
}

// One line a label from 0 to the largest, zero lines for the labels without contacts. The
// labels are the file's own numbers, so the totals are kept by label, never in an array of the
// largest label's size, and a long run of labels without contacts takes one line of its own:
// a label near 2^31 would otherwise print billions of zero lines.
void PrintLabelTotals(const ContactManager& manager, const PressureField& field)
{
    std::map<int32_t, Vec3d> totals;
    auto add = [&totals](const TContact& c) {
        AddTo(totals.emplace(c.externalLabel, Vec3d{0, 0, 0}).first->second, Translation(c.force));
    };
    for (size_t i = 0; i < RegularContactCount(manager); ++i)
        add(manager.contacts[i]);
    for (const TContact& s : manager.springContacts)
        add(s);
    totals.emplace(field.largestLabel, Vec3d{0, 0, 0});
    PrintArrayVec3d("Total forces on contacts", nullptr, 0);
    constexpr int32_t ZERO_LINES = 256;
    const std::vector<Vec3d> zeros(ZERO_LINES, Vec3d{0, 0, 0});
    int64_t next = 0; // the label after the last printed; the largest label has one after it
    for (const auto& [label, total] : totals) {
        if (label < 0)
            continue;
        if (label - next > ZERO_LINES)
            Message("(no contacts carry the labels %lld to %d)\n", static_cast<long long>(next), label - 1);
        else if (label > next)
            PrintArrayVec3d(nullptr, zeros.data(), static_cast<int32_t>(label - next));
        PrintArrayVec3d(nullptr, &total, 1);
        next = static_cast<int64_t>(label) + 1;
    }
}

// The entities of both sides of every pair: vertex nodes, then edges, then faces.
std::vector<uint8_t> ContactSurface(const std::vector<ContactPair>& pairs)
{
    const int64_t offsets[3] = {0, n_vertex_nodes, static_cast<int64_t>(n_vertex_nodes) + n_edges};
    std::vector<uint8_t> surface(static_cast<size_t>(offsets[2] + n_faces), 0);
    for (const ContactPair& pair : pairs)
        for (int side = 0; side < 2; ++side) {
            const int32_t dim = pair.dim[side];
            for (int32_t entity : pair.faces[side]) {
                const int64_t at = dim >= 0 && dim < 3 ? offsets[dim] + entity : -1;
                if (at < 0 || at >= static_cast<int64_t>(surface.size()))
                    InternalError("A contact side names the entity %d of dimension %d", entity, dim);
                surface[static_cast<size_t>(at)] = 1;
            }
        }
    return surface;
}

// A marked edge dof node stands on its end nodes: they join the system.
void MarkEdgeEnds(PressureField& field)
{
    for (int32_t j = std::max(EntityToDofNode(n_vertex_nodes, false), 0); j < field.size(); ++j) {
        if (field.row[static_cast<size_t>(j)] < 0)
            continue;
        const dof_node_owner_t owner = DofNodeToEntity(j);
        const int32_t e = owner.entity - n_vertex_nodes;
        if (owner.rotational || e < 0 || e >= n_edges)
            continue;
        for (int32_t end : edge_nodes[e])
            field.row[static_cast<size_t>(EntityToDofNode(end, false))] = 0;
    }
}

// Leaves the surface entities that touch a dof node of the system.
void KeepLoadedEntities(std::vector<uint8_t>& surface, const PressureField& field)
{
    auto marked = [&field](int32_t entity) { return field.rowOf(entity) >= 0; };
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        surface[v] = surface[v] && marked(v);
    for (int32_t e = 0; e < n_edges; ++e) {
        uint8_t& s = surface[static_cast<size_t>(n_vertex_nodes) + e];
        s = s && (marked(edge_nodes[e][0]) || marked(edge_nodes[e][1]));
    }
    for (int32_t f = 0; f < n_faces; ++f) {
        uint8_t& s = surface[static_cast<size_t>(n_vertex_nodes) + n_edges + f];
        bool touched = false;
        for (int k = 0; k < 3; ++k)
            touched = touched || marked(face_nodes[f][k]) || (p_cycle > 0 && marked(n_vertex_nodes + face_edges[f][k]));
        s = s && touched;
    }
}

// Rows from 0 in dof-node order, so the vertex dof nodes come first; returns the count.
int32_t NumberRows(PressureField& field)
{
    int32_t rows = 0;
    for (int32_t& r : field.row)
        if (r >= 0)
            r = rows++;
    return rows;
}

void AddEntry(SurfaceMass& mass, int32_t r, int32_t c, double value)
{
    if (r >= 0)
        mass[r][c] += value;
}

SurfaceMass AssembleSurfaceMass(const std::vector<uint8_t>& surface, const PressureField& field)
{
    SurfaceMass mass;
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        if (surface[v])
            AddEntry(mass, field.rowOf(v), field.rowOf(v), 1.0);
    for (int32_t e = 0; e < n_edges; ++e) {
        if (!surface[static_cast<size_t>(n_vertex_nodes) + e])
            continue;
        const int32_t a = edge_nodes[e][0], b = edge_nodes[e][1];
        const int32_t I = std::min(field.rowOf(a), field.rowOf(b)), J = std::max(field.rowOf(a), field.rowOf(b));
        const Vec3f &xa = node_xyz[a], &xb = node_xyz[b];
        const double dx = xa.x - xb.x, dy = xa.y - xb.y, dz = xa.z - xb.z;
        const double L = std::sqrt(dx * dx + dy * dy + dz * dz);
        AddEntry(mass, I, I, 2.0 * L / 6.0);
        AddEntry(mass, I, J, L / 6.0);
        AddEntry(mass, J, J, 2.0 * L / 6.0);
    }
    for (int32_t f = 0; f < n_faces; ++f) {
        if (!surface[static_cast<size_t>(n_vertex_nodes) + n_edges + f])
            continue;
        double packed[21];
        FaceMassMatrix(packed, f, false);
        // The corner block of the packed upper triangle by rows of the 6 x 6 matrix.
        static constexpr int CORNER_ENTRY[3][3] = {{0, 1, 2}, {1, 6, 7}, {2, 7, 11}};
        for (int k = 0; k < 3; ++k)
            for (int l = k; l < 3; ++l) {
                const int32_t rk = field.rowOf(face_nodes[f][k]), rl = field.rowOf(face_nodes[f][l]);
                if (std::min(rk, rl) >= 0)
                    AddEntry(mass, std::min(rk, rl), std::max(rk, rl), packed[CORNER_ENTRY[k][l]]);
            }
    }
    return mass;
}

// The end nodes of the edge that owns an edge dof node.
const int32_t* EdgeEnds(int32_t dofNode) { return edge_nodes[DofNodeToEntity(dofNode).entity - n_vertex_nodes]; }

// The right-hand side of the system: a vertex dof node's force at its row, an edge dof
// node's force halved onto its end nodes.
std::vector<Vec3d> SurfaceForces(const PressureField& field, int32_t rows)
{
    std::vector<Vec3d> d(static_cast<size_t>(rows), Vec3d{0, 0, 0});
    const int32_t vertexDofNodes = DofNodeCount(false);
    for (int32_t k = 0; k < field.size(); ++k) {
        const int32_t r = field.row[static_cast<size_t>(k)];
        if (r < 0)
            continue;
        if (k < vertexDofNodes) {
            d[static_cast<size_t>(r)] = field.force[static_cast<size_t>(k)];
            continue;
        }
        for (int end = 0; end < 2; ++end)
            AddTo(d[static_cast<size_t>(field.rowOf(EdgeEnds(k)[end]))], field.force[static_cast<size_t>(k)], 0.5);
    }
    return d;
}

// The rows of the vertex dof nodes: the first ones.
int32_t VertexRowCount(const PressureField& field)
{
    int32_t rows = 0;
    for (int32_t k = 0; k < std::min(field.size(), DofNodeCount(false)); ++k)
        rows += field.row[static_cast<size_t>(k)] >= 0 ? 1 : 0;
    return rows;
}

// Solves M p = d per component in place over the vertex rows; false when a vertex row has
// no diagonal (its dof node lies on no contact surface), the system cannot be factorised or
// it gives values that are not finite (d is then left in an undefined state).
bool SolveSurfaceSystem(const SurfaceMass& mass, std::vector<Vec3d>& d, int32_t vertexRows)
{
    for (int32_t r = 0; r < vertexRows; ++r) {
        const auto row = mass.find(r);
        if (row == mass.end() || row->second.count(r) == 0)
            return false;
    }
    std::unique_ptr<QMDSolver<double, double>> qmd(CreateQMDSolver());
    if (!qmd)
        OutOfMemory("CreateQMDSolver", sizeof(QMDSolver<double, double>));
    qmd->analyse(mass);
    const size_t n = static_cast<size_t>(qmd->n);
    std::vector<double> x(n);
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < n; ++i)
            x[i] = Components(&d[i])[c];
        if (qmd->solve(x.data()) != 0)
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(x[i]))
                return false;
            Components(&d[i])[c] = x[i];
        }
    }
    return true;
}

void SetPressures(PressureField& field, const std::vector<Vec3d>& pressures)
{
    const int32_t vertexDofNodes = DofNodeCount(false);
    for (int32_t k = 0; k < field.size(); ++k) {
        const int32_t r = field.row[static_cast<size_t>(k)];
        if (r < 0)
            continue;
        Vec3d& force = field.force[static_cast<size_t>(k)];
        if (k < vertexDofNodes) {
            force = pressures[static_cast<size_t>(r)];
            continue;
        }
        const int32_t* ends = EdgeEnds(k);
        force = Vec3d{0, 0, 0};
        AddTo(force, pressures[static_cast<size_t>(field.rowOf(ends[0]))], 0.5);
        AddTo(force, pressures[static_cast<size_t>(field.rowOf(ends[1]))], 0.5);
    }
}

double Length(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

bool ContactManager::fillsPressure() const
{
    return hasContacts(true) && nonconforming && model_type == MT_3D && solution_type == ST_STRESS;
}

void ContactManager::computePressure(std::vector<Vec3d>& p3, std::vector<Vec6d>& p6)
{
    p3.assign(static_cast<size_t>(num3Dnodes) + num3Dedges, Vec3d{0, 0, 0});
    p6.assign(static_cast<size_t>(num6Dnodes) + num6Dedges, Vec6d{});
    if (!fillsPressure())
        return;
    TopologyArraysGuard topology(TOPOLOGY_ALL);

    PressureField field(DofNodeCount(p_cycle > 0));
    for (size_t i = 0; i < RegularContactCount(*this); ++i)
        field.gather(contacts[i], false);
    for (const TContact& s : springContacts)
        field.gather(s, s.isEdge() && p_cycle == 0);
    PrintLabelTotals(*this, field);

    std::vector<uint8_t> surface = ContactSurface(pairs);
    MarkEdgeEnds(field);
    KeepLoadedEntities(surface, field);
    const int32_t rows = NumberRows(field);
    {
        Resident<parked_model_arrays_t> model(level_staging.model_arrays);
        const SurfaceMass mass = AssembleSurfaceMass(surface, field);
        Message("Compute contact pressure: masmat.n = %d\n", static_cast<int32_t>(mass.size()));
        std::vector<Vec3d> d = SurfaceForces(field, rows);
        // A system that cannot be solved leaves the summed forces: never a field of inf or NaN.
        if (SolveSurfaceSystem(mass, d, VertexRowCount(field)))
            SetPressures(field, d);
        else
            Warning(1, "The contact pressure could not be computed: the contact forces are written instead");
    }

    for (int32_t k = 0; k < field.size(); ++k) {
        const dof_node_owner_t owner = DofNodeToEntity(k);
        const dof_class_t c = EntityDofClass(owner.entity);
        if (!owner.rotational && !c.six_dof && c.position >= 0 && c.position < static_cast<int32_t>(p3.size()))
            p3[static_cast<size_t>(c.position)] = field.force[static_cast<size_t>(k)];
    }

    for (ContactPair& pair : pairs)
        pair.maxPressure = 0.0;
    int32_t i = 0;
    auto raise = [&](const TContact& c) {
        const int32_t label = c.label();
        if (label < 0 || label >= static_cast<int32_t>(pairs.size()))
            FatalError(FATAL_CONTACT_LIBRARY, "%scontact label is missing: i = %d", c.kindName(), i);
        const dof_class_t slave = EntityDofClass(c.sDof());
        if (!slave.six_dof && slave.position >= 0 && slave.position < static_cast<int32_t>(p3.size()))
            pairs[static_cast<size_t>(label)].maxPressure =
                std::max(pairs[static_cast<size_t>(label)].maxPressure, Length(p3[static_cast<size_t>(slave.position)]));
        ++i;
    };
    for (const TContact& c : contacts)
        raise(c);
    for (const TContact& s : springContacts)
        raise(s);
}

} // namespace LIBNS
