#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "control/base/clocks.h"
#include "control/dof_classes.h"
#include "control/base/fatal_error.h"
#include "control/label_table.h"
#include "control/loads.h"
#include "control/base/messages.h"
#include "control/model.h"
#include "control/base/work_file.h"
#include "elements/element_integrator.h"
#include "elements/entity_geometry.h"
#include "elements/geometry.h"
#include "sparse/globals.h"

namespace {

constexpr double SMALL_REACTION = 0.0005; // share of the norm below which a component prints as 0

void AddForceSum(force_sum_t& acc, const Vec3d& v)
{
    acc.x += v.x;
    acc.y += v.y;
    acc.z += v.z;
    acc.norm_sum += std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

void AxpyForceSum(force_sum_t& acc, const force_sum_t& x, double s)
{
    acc.x += s * x.x;
    acc.y += s * x.y;
    acc.z += s * x.z;
    acc.norm_sum += s * x.norm_sum;
}

// The reaction of one node's residual r at position p from the reference point, shared by
// the c constrained entities that hold the node: force -r/c, moment (r x p)/c.
void AddNodeReaction(reaction_group_t& group, const Vec3d& r, const Vec3d& p, double c)
{
    const Vec3d force{-r.x / c, -r.y / c, -r.z / c};
    const Vec3d moment{(r.y * p.z - r.z * p.y) / c, (r.z * p.x - r.x * p.z) / c, (r.x * p.y - r.y * p.x) / c};
    AddForceSum(group.force, force);
    AddForceSum(group.moment, moment);
}

void ZeroSmallVec3d(Vec3d& v, double scale)
{
    for (double* c : {&v.x, &v.y, &v.z})
        if (std::fabs(*c) < SMALL_REACTION * scale)
            *c = 0.0;
}

template <typename T>
void ReadStored(std::vector<T>& out, int64_t count)
{
    out.resize(static_cast<size_t>(count));
    if (count > 0)
        work_file.read(out.data(), sizeof(T), static_cast<uint64_t>(count));
}

// rhs -= K u over a stored triangle of float blocks with float diagonal blocks: every
// block (i, j) takes B u_j from row i and B^T u_i from row j.
void SubtractKuFromRHS(std::vector<Vec3d>& rhs, const std::vector<int32_t>& xadj, const std::vector<int32_t>& adjncy,
                       const std::vector<Mat3f>& blocks, const std::vector<SymMat3f>& diag, const Vec3d* u)
{
    const int32_t n = static_cast<int32_t>(diag.size());
    for (int32_t i = 0; i < n; ++i) {
        const SymMat3f& d = diag[i];
        const Vec3d& x = u[i];
        rhs[i].x -= d.xx * x.x + d.xy * x.y + d.xz * x.z;
        rhs[i].y -= d.xy * x.x + d.yy * x.y + d.yz * x.z;
        rhs[i].z -= d.xz * x.x + d.yz * x.y + d.zz * x.z;
        for (int32_t k = xadj[i]; k < xadj[i + 1]; ++k) {
            const int32_t j = adjncy[k];
            const float* b = blocks[k].a;
            const Vec3d& y = u[j];
            rhs[i].x -= b[0] * y.x + b[1] * y.y + b[2] * y.z;
            rhs[i].y -= b[3] * y.x + b[4] * y.y + b[5] * y.z;
            rhs[i].z -= b[6] * y.x + b[7] * y.y + b[8] * y.z;
            rhs[j].x -= b[0] * x.x + b[3] * x.y + b[6] * x.z;
            rhs[j].y -= b[1] * x.x + b[4] * x.y + b[7] * x.z;
            rhs[j].z -= b[2] * x.x + b[5] * x.y + b[8] * x.z;
        }
    }
}

// A mean point: first moments over their measure (count, length or area).
struct reference_point_t {
    Vec3d sum{0.0, 0.0, 0.0};
    double measure = 0.0;
    void add(const Vec3d& moment, double m)
    {
        sum = Vec3d{sum.x + moment.x, sum.y + moment.y, sum.z + moment.z};
        measure += m;
    }
    Vec3d point() const
    {
        return measure != 0.0 ? Vec3d{sum.x / measure, sum.y / measure, sum.z / measure} : Vec3d{0.0, 0.0, 0.0};
    }
};

void PrintForceSum(int32_t id, const char* list, const char* what, const force_sum_t& s)
{
    Message("entityID = %d  %s %s = (%.4g, %.4g, %.4g)  norm = %.3g\n", id, list, what, s.x, s.y, s.z, s.norm_sum);
}

} // namespace

int32_t LabelTable::constraintLabelOf(const std::multimap<int32_t, int32_t>& groups, int32_t entity) const
{
    const auto range = groups.equal_range(entity);
    for (auto it = range.first; it != range.second; ++it)
        if (LabelTypeOf(flagsOf(it->second)) == LABEL_CONSTRAINT)
            return it->second;
    return -1;
}

void LabelTable::sumGroupReactions(const std::vector<Vec3d>& reaction)
{
    // Reference points per list and constraint label: vertices by their mean, edges and
    // faces by their centroids as quadratic curves and surfaces.
    std::map<int32_t, reference_point_t> vertex_points, edge_points, face_points;
    for (const auto& [v, group] : constrained_vertices) {
        vertex_points[constraintLabelOf(node_groups, v)].add(PointOf(v), 1.0);
    }
    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 2, 10, 6);
    for (const auto& [edge, group] : constrained_edges) {
        Vec3d geometry[3], moment;
        ModelEdgeGeometry(edge, geometry);
        integrator.setEdgeNodes(geometry, 3);
        integrator.edgeMoment(&moment);
        edge_points[constraintLabelOf(edge_groups, edge)].add(moment, integrator.edgeLength());
    }
    for (const auto& [face, group] : constrained_faces) {
        Vec3d geometry[6], moment;
        ModelFaceGeometry(face, geometry);
        integrator.setFaceNodes(geometry, 6);
        integrator.faceMoment(&moment);
        face_points[constraintLabelOf(face_groups, face)].add(moment, integrator.faceArea());
    }
    integrator.setEdgeNodes(nullptr, 0);
    integrator.setFaceNodes(nullptr, 0);

    // The nodes of each constrained entity: a vertex itself; an edge its ends and, when the
    // reaction has edge values, its mid-node; a face its corners and likewise its edges.
    const bool with_edges = static_cast<int32_t>(reaction.size()) > n_vertex_nodes;
    auto for_nodes = [&](int32_t kind, int32_t item, auto&& f) {
        if (kind == 0) {
            f(item);
        } else if (kind == 1) {
            f(edge_nodes[item][0]);
            f(edge_nodes[item][1]);
            if (with_edges)
                f(n_vertex_nodes + item);
        } else {
            for (int k = 0; k < 3; ++k)
                f(face_nodes[item][k]);
            if (with_edges)
                for (int k = 0; k < 3; ++k)
                    f(n_vertex_nodes + face_edges[item][k]);
        }
    };
    const std::vector<std::pair<int32_t, int32_t>>* lists[3] = {&constrained_vertices, &constrained_edges,
                                                                &constrained_faces};
    std::vector<int32_t> multiplicity(reaction.size(), 0);
    for (int32_t kind = 0; kind < 3; ++kind)
        for (const auto& [item, group] : *lists[kind])
            for_nodes(kind, item, [&](int32_t node) { ++multiplicity[node]; });

    for (reaction_group_t& g : reaction_groups)
        g.force = g.moment = force_sum_t{};
    std::map<int32_t, reference_point_t>* points[3] = {&vertex_points, &edge_points, &face_points};
    const std::multimap<int32_t, int32_t>* labels[3] = {&node_groups, &edge_groups, &face_groups};
    for (int32_t kind = 0; kind < 3; ++kind)
        for (const auto& [item, group] : *lists[kind]) {
            const Vec3d ref = (*points[kind])[constraintLabelOf(*labels[kind], item)].point();
            for_nodes(kind, item, [&](int32_t node) {
                const Vec3d x = PointOf(node);
                AddNodeReaction(reaction_groups[group], reaction[node], Vec3d{x.x - ref.x, x.y - ref.y, x.z - ref.z},
                                multiplicity[node]);
            });
        }
}

void LabelTable::computeReactionForces(const Vec3d* solution, int32_t n_solution)
{
    if (p_cycle > 1 || stiffness_pos < 0)
        return;
    Message("Computing reaction forces: ");
    const double cpu0 = GetTime(1);

    const int32_t rows = k11.n;
    std::vector<int32_t> xadj, adjncy;
    std::vector<Mat3f> blocks;
    std::vector<SymMat3f> diag;
    std::vector<Vec3f> rhs;
    work_file.seekStored(stiffness_pos);
    ReadStored(xadj, static_cast<int64_t>(rows) + 1);
    const int32_t n_adj = xadj[rows];
    if (xadj[0] != 0 || n_adj < 0)
        InternalError("The stored vertex system has a broken structure");
    ReadStored(adjncy, n_adj);
    ReadStored(blocks, n_adj);
    ReadStored(diag, rows);
    ReadStored(rhs, rows);
    for (int32_t k = 0; k < n_adj; ++k)
        if (adjncy[k] < 0 || adjncy[k] >= rows)
            InternalError("The stored vertex system names row %d of %d", adjncy[k], rows);

    std::vector<Vec3d> residual(static_cast<size_t>(rows)), applied(static_cast<size_t>(rows));
    for (int32_t i = 0; i < rows; ++i)
        residual[i] = applied[i] = Vec3d{rhs[i].x, rhs[i].y, rhs[i].z};
    std::vector<Vec3d> u(solution, solution + std::min(rows, n_solution));
    u.resize(static_cast<size_t>(rows), Vec3d{0.0, 0.0, 0.0});
    SubtractKuFromRHS(residual, xadj, adjncy, blocks, diag, u.data());

    // Per point entity: the translation dof node of each vertex.
    std::vector<Vec3d> reaction(static_cast<size_t>(n_vertex_nodes), Vec3d{0.0, 0.0, 0.0});
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        const int32_t row = EntityToDofNode(v, false);
        if (row >= 0 && row < rows)
            reaction[v] = residual[row];
    }
    sumGroupReactions(reaction);

    Vec3d total{0.0, 0.0, 0.0};
    for (const Vec3d& f : applied)
        total = Vec3d{total.x + f.x, total.y + f.y, total.z + f.z};
    Message("Total load = (%.5g, %.5g, %.5g)\n", total.x, total.y, total.z);
    reportReactions(total);
    Message("%.1f\n", GetTime(1) - cpu0);
}

void LabelTable::reportReactions(const Vec3d& total)
{
    const char* names[3] = {"Vertex", "Edge", "Face"};
    const std::vector<std::pair<int32_t, int32_t>>* lists[3] = {&constrained_vertices, &constrained_edges,
                                                                &constrained_faces};
    for (int32_t kind = 0; kind < 3; ++kind) {
        std::set<int32_t> groups;
        for (const auto& [item, group] : *lists[kind])
            groups.insert(group);
        if (groups.empty())
            continue;
        Vec3d net_force{0.0, 0.0, 0.0}, net_moment{0.0, 0.0, 0.0};
        for (int32_t g : groups) {
            const reaction_group_t& r = reaction_groups[g];
            PrintForceSum(r.id, names[kind], "force", r.force);
            PrintForceSum(r.id, names[kind], "moment", r.moment);
            net_force = Vec3d{net_force.x + r.force.x, net_force.y + r.force.y, net_force.z + r.force.z};
            net_moment = Vec3d{net_moment.x + r.moment.x, net_moment.y + r.moment.y, net_moment.z + r.moment.z};
        }
        Message("Net %s force = (%.4g, %.4g, %.4g)\n", names[kind], net_force.x, net_force.y, net_force.z);
        Message("Net %s Moment = (%.4g, %.4g, %.4g)\n", names[kind], net_moment.x, net_moment.y, net_moment.z);
    }

    constraint_reactions.assign(fix_bcs.size(), constraint_reaction_t{});
    for (const reaction_group_t& g : reaction_groups) {
        const double share = g.constraints.empty() ? 0.0 : 1.0 / static_cast<double>(g.constraints.size());
        for (const auto& [index, id] : g.constraints) {
            if (index < 0 || index >= static_cast<int32_t>(constraint_reactions.size()))
                continue;
            constraint_reaction_t& c = constraint_reactions[index];
            c.id = id;
            AxpyForceSum(c.force, g.force, share);
            AxpyForceSum(c.moment, g.moment, share);
        }
    }

    const double total_norm = std::sqrt(total.x * total.x + total.y * total.y + total.z * total.z);
    for (size_t i = 0; i < constraint_reactions.size(); ++i) {
        constraint_reaction_t& c = constraint_reactions[i];
        Message("Constraint reaction force: i = %d  force = (%.4g, %.4g, %.4g)  fNorm = %.4g   moment = (%.4g, "
                "%.4g, %.4g)  mNorm = %.4g\n",
                static_cast<int32_t>(i), c.force.x, c.force.y, c.force.z, c.force.norm_sum, c.moment.x, c.moment.y,
                c.moment.z, c.moment.norm_sum);
        Vec3d force{c.force.x, c.force.y, c.force.z}, moment{c.moment.x, c.moment.y, c.moment.z};
        double scale = c.force.norm_sum;
        const double norm = std::sqrt(force.x * force.x + force.y * force.y + force.z * force.z);
        // A single support carries the whole load: report it exactly.
        if (constraint_reactions.size() == 1 && CompareWithTolerance(norm, total_norm, 0.01, true) == 0) {
            force = Vec3d{-total.x, -total.y, -total.z};
            scale = total_norm;
        }
        ZeroSmallVec3d(force, scale);
        ZeroSmallVec3d(moment, c.moment.norm_sum);
        c.force.x = force.x, c.force.y = force.y, c.force.z = force.z;
        c.moment.x = moment.x, c.moment.y = moment.y, c.moment.z = moment.z;
        Message("\tCorrected reaction force: force = (%.4g, %.4g, %.4g)  moment = (%.4g, %.4g, %.4g)\n", force.x,
                force.y, force.z, moment.x, moment.y, moment.z);
    }
}
