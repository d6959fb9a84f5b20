#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/work_file.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "elements/block_scatter.h"
#include "elements/entity_geometry.h"
#include "elements/geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"
#include "elements/reaction_shares.h"
#include "elements/vector_ops.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/level/topology_storage.h"

namespace {

constexpr double SMALL_REACTION = 0.0005; // share of the norm below which a component prints as 0

void AddForceSum(force_sum_t& acc, const Vec3d& v)
{
    acc.x += v.x;
    acc.y += v.y;
    acc.z += v.z;
    acc.norm_sum += std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// One entity's share r of a node's residual (and moment_share of its nodal moment, 6-dof
// nodes) at the arm from the reference point: force -r, moment (r x arm) - moment_share.
void AddNodeReaction(force_sum_t& force_sum, force_sum_t& moment_sum, const Vec3d& r, const Vec3d& moment_share,
                     const Vec3d& arm)
{
    const Vec3d force{-r.x, -r.y, -r.z};
    const Vec3d moment{r.y * arm.z - r.z * arm.y - moment_share.x, r.z * arm.x - r.x * arm.z - moment_share.y,
                       r.x * arm.y - r.y * arm.x - moment_share.z};
    AddForceSum(force_sum, force);
    AddForceSum(moment_sum, moment);
}

double Norm(const Vec3d& v) { return NormVec3d(&v); }

// The largest distance of a vertex node from their mean point: a length that turns and
// moves with the model.
double ModelRadius()
{
    Vec3d mean{0.0, 0.0, 0.0};
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        const Vec3d x = PointOf(v);
        AddAssignVec3d(&mean, &x);
    }
    if (n_vertex_nodes > 0)
        mean = Scaled(mean, 1.0 / n_vertex_nodes);
    double radius = 0.0;
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        radius = std::max(radius, Distance(PointOf(v), mean));
    return radius;
}

void ZeroSmallVec3d(Vec3d& v, double scale)
{
    for (double* c : {&v.x, &v.y, &v.z})
        if (std::fabs(*c) < SMALL_REACTION * scale)
            *c = 0.0;
}

template <typename T>
void ReadStored(std::vector<T>& items, int64_t count)
{
    items.resize(static_cast<size_t>(count));
    if (count > 0)
        work_file.read(items.data(), sizeof(T), static_cast<uint64_t>(count));
}

// Compressed rows read back: row starts that begin at 0, never fall and end at the entry
// count, and columns inside 0 .. columns - 1.
void ReadRows(std::vector<int32_t>& xadj, std::vector<int32_t>& adjncy, int32_t rows, int32_t columns,
              const char* what)
{
    ReadStored(xadj, static_cast<int64_t>(rows) + 1);
    bool sound = xadj[0] == 0;
    for (int32_t i = 0; sound && i < rows; ++i)
        sound = xadj[i] <= xadj[i + 1];
    if (!sound)
        InternalError("The stored %s has broken rows", what);
    ReadStored(adjncy, xadj[rows]);
    for (int32_t c : adjncy)
        if (c < 0 || c >= columns)
            InternalError("The stored %s names column %d of %d", what, c, columns);
}

// The unconstrained vertex system as the assembly stored it: structure, double blocks and
// right-hand side (double, float in shell-only models), of 3x3 or (shell-only models) 6x6 blocks.
template <typename Block, typename Diagonal, typename Value>
struct stored_system_t {
    std::vector<int32_t> xadj, adjncy;
    std::vector<Block> blocks;
    std::vector<Diagonal> diag;
    std::vector<Value> rhs;
};
using stored_vertex_system_t = stored_system_t<Mat3d, SymMat3d, Vec3d>;
using stored_vertex_system6_t = stored_system_t<Mat6d, SymMat6d, Vec6f>;

template <typename System>
System ReadVertexSystem(int64_t position, int32_t rows)
{
    System s;
    work_file.seekStored(position);
    ReadRows(s.xadj, s.adjncy, rows, rows, "vertex system");
    ReadStored(s.blocks, s.xadj[rows]);
    ReadStored(s.diag, rows);
    ReadStored(s.rhs, rows);
    return s;
}

// The p2 blocks of the first refined level: k12 over the vertex rows, k22 over the p2 edge
// dofs (row r is edge r), with the dof of every k22 row, and the p2 right-hand side.
struct stored_p2_blocks_t {
    std::vector<int32_t> k12_xadj, k12_adjncy, k22_xadj, k22_adjncy, k22_row_dofs;
    std::vector<LevelBlock> k12_blocks, k22_blocks;
    std::vector<LevelDiagBlock> k22_diag;
    std::vector<Vec3d> rhs;
    int32_t diag_count = 0;
};

stored_p2_blocks_t ReadP2Blocks(int64_t position, int32_t rows)
{
    stored_p2_blocks_t s;
    std::vector<int32_t> counts;
    work_file.seekStored(position);
    ReadStored(counts, P2_COPY_COUNTS);
    const int32_t k22_rows = counts[1];
    s.diag_count = counts[3];
    if (counts[0] < 0 || k22_rows < 0 || counts[2] < 0 || s.diag_count < 0 || k22_rows > n_edges)
        InternalError("The stored p2 blocks have broken counts");
    const int32_t columns = rows + s.diag_count;
    ReadRows(s.k12_xadj, s.k12_adjncy, rows, columns, "k12 copy");
    ReadStored(s.k12_blocks, s.k12_xadj[rows]);
    ReadRows(s.k22_xadj, s.k22_adjncy, k22_rows, columns, "k22 copy");
    ReadStored(s.k22_blocks, s.k22_xadj[k22_rows]);
    ReadStored(s.k22_diag, s.diag_count);
    ReadStored(s.rhs, s.diag_count);
    s.k22_row_dofs.resize(static_cast<size_t>(k22_rows));
    for (int32_t r = 0; r < k22_rows; ++r) {
        const int32_t dof = GetEdgeDof(0, n_vertex_nodes + r);
        if (dof >= columns || (dof < 0 && s.k22_xadj[r + 1] > s.k22_xadj[r]))
            InternalError("Row %d of the stored k22 has no p2 dof", r);
        s.k22_row_dofs[r] = dof;
    }
    return s;
}

// rhs -= K u over the stored blocks of one triangle: every block (i, j) takes B u_j from
// row i and B^T u_i from row j. Row i is dof row_dofs[i] (i itself without a table).
template <class Block>
void SubtractKuFromRHS(std::vector<Vec3d>& rhs, const std::vector<int32_t>& xadj, const std::vector<int32_t>& adjncy,
                       const std::vector<Block>& blocks, const Vec3d* u, const int32_t* row_dofs)
{
    const int32_t n = static_cast<int32_t>(xadj.size()) - 1;
    for (int32_t r = 0; r < n; ++r) {
        const int32_t i = row_dofs ? row_dofs[r] : r;
        for (int32_t k = xadj[r]; k < xadj[r + 1]; ++k) {
            const int32_t j = adjncy[k];
            const auto* b = blocks[k].a;
            const Vec3d& x = u[i];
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

// r -= D x for a diagonal block.
template <class Diag>
void SubtractSymmetric(Vec3d& r, const Diag& d, const Vec3d& x)
{
    r.x -= d.xx * x.x + d.xy * x.y + d.xz * x.z;
    r.y -= d.xy * x.x + d.yy * x.y + d.yz * x.z;
    r.z -= d.xz * x.x + d.yz * x.y + d.zz * x.z;
}

// The edge entries of a per-dof force vector in the nodal basis, into the per-entity
// vector: the mid-node takes the p2 entry over edge_mode_mid, and each end gives up half
// of that (the transpose of u_mid = (u_a + u_b)/2 + edge_mode_mid q).
void HierarchicToNodalForces(std::vector<Vec3d>& nodal, const std::vector<Vec3d>& by_dof, int32_t rows)
{
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t dof = GetEdgeDof(0, n_vertex_nodes + e);
        if (dof < rows || dof >= static_cast<int32_t>(by_dof.size()))
            continue;
        const Vec3d mid = Scaled(by_dof[dof], 1.0 / edge_mode_mid);
        nodal[n_vertex_nodes + e] = mid;
        for (int k = 0; k < 2; ++k) {
            Vec3d& end = nodal[edge_nodes[e][k]];
            end = end - Scaled(mid, 0.5);
        }
    }
}

// rhs -= K u over the stored 6x6 vertex system of a shell-only model, diagonal included.
void SubtractKuFromRHS6(std::vector<Vec6d>& rhs, const stored_vertex_system6_t& k, const Vec6d* u)
{
    const int32_t n = static_cast<int32_t>(k.xadj.size()) - 1;
    auto subtract = [](Vec6d& r, const double* b, int32_t row_step, int32_t col_step, const Vec6d& x) {
        const double* xv = &x.tx;
        double* rv = &r.tx;
        for (int32_t i = 0; i < 6; ++i)
            for (int32_t j = 0; j < 6; ++j)
                rv[i] -= b[i * row_step + j * col_step] * xv[j];
    };
    for (int32_t i = 0; i < n; ++i) {
        Mat6d diagonal;
        for (int32_t a = 0; a < 6; ++a)
            for (int32_t b = 0; b < 6; ++b)
                diagonal.a[6 * a + b] = k.diag[i].a[SYM6_INDEX[a][b]];
        subtract(rhs[i], diagonal.a, 6, 1, u[i]);
        for (int32_t pos = k.xadj[i]; pos < k.xadj[i + 1]; ++pos) {
            const int32_t j = k.adjncy[pos];
            subtract(rhs[i], k.blocks[pos].a, 6, 1, u[j]);
            subtract(rhs[j], k.blocks[pos].a, 1, 6, u[i]);
        }
    }
}

// A mean point: first moments over their measure (count, length or area).
struct reference_point_t {
    Vec3d sum{0.0, 0.0, 0.0};
    double measure = 0.0;
    void add(const Vec3d& moment, double amount)
    {
        sum = Vec3d{sum.x + moment.x, sum.y + moment.y, sum.z + moment.z};
        measure += amount;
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

// Reactions come from the stored unconstrained system up to p2 only; when they are due, the
// heading is printed and the CPU time taken.
bool ReactionsDue(int64_t stiffness_pos, double* cpu0)
{
    if (p_cycle > 1 || stiffness_pos < 0)
        return false;
    Message("Computing reaction forces: ");
    *cpu0 = GetTime(1);
    return true;
}

// A linear run fills the level's solution only where it solves the level: with higher levels
// the first is the coarse model of the refined solves, and a run that prepares only leaves it
// zero. The reactions of such a level are the loads on the supports, and balance nothing.
// The nodal loads come from single-precision geometry: their total is known to about this
// share of their summed norms.
constexpr double NODAL_LOAD_ROUNDING = 1e-6;

bool LevelSolved() { return solve_mode == 0 && (p_cycle > 0 || p == 1) && importdisp_mode == 0; }

// What holds the model besides its supports, so that their reactions need not balance the load.
std::string OtherCarriers()
{
    std::vector<std::string> carriers;
    if (!spring.isOff())
        carriers.push_back("the soft spring");
    if (WithActiveManager([](auto& m) { return !m.pinContacts.empty(); }, false))
        carriers.push_back("pins");
    if (ModelHasSpringContacts())
        carriers.push_back("spring pairs");
    std::string text;
    for (size_t i = 0; i < carriers.size(); ++i)
        text += (i == 0 ? "" : i + 1 == carriers.size() ? " and " : ", ") + carriers[i];
    return text;
}

// The forces that slaves pass on to their targets belong to the targets: the residual goes
// through Ct of the contacts alone.
void PassSlaveForcesToTargets(std::vector<Vec3d>& residual)
{
    if (ModelHasContacts(false))
        lib3::contactManager->TranspMultiplyContacts(residual.data(), static_cast<int32_t>(residual.size()));
}

void PassSlaveForcesToTargets(std::vector<Vec6d>& residual)
{
    if (ModelHasContacts(false))
        lib6::contactManager->TranspMultiplyContacts(residual.data(), static_cast<int32_t>(residual.size()));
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

void LabelTable::sumGroupReactions(std::vector<Vec3d> reaction, const std::vector<Vec3d>* moments)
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
    const std::multimap<int32_t, int32_t>* labels[3] = {&node_groups, &edge_groups, &face_groups};

    // Every constrained entity with the constraint record of its label: an entity listed
    // once per constraint label holds its nodes once for each.
    struct holder_t {
        int32_t kind, item, group;
        int32_t index;          // of the record in fix_bcs
        const fix_bc_t* record; // null: a label without a record holds every direction
    };
    std::vector<holder_t> holders;
    for (int32_t kind = 0; kind < 3; ++kind) {
        const auto& list = *lists[kind];
        for (size_t at = 0; at < list.size(); ++at) {
            const auto [item, group] = list[at];
            int32_t occurrence = 0;
            for (size_t before = at; before > 0 && list[before - 1].first == item; --before)
                ++occurrence;
            const fix_bc_t* record = nullptr;
            int32_t index = -1;
            const auto range = labels[kind]->equal_range(item);
            for (auto it = range.first; it != range.second; ++it) {
                const uint32_t flags = flagsOf(it->second);
                if (LabelTypeOf(flags) != LABEL_CONSTRAINT || occurrence-- > 0)
                    continue;
                index = LabelRecordOf(flags);
                if (index < static_cast<int32_t>(fix_bcs.size()))
                    record = &fix_bcs[index];
                break;
            }
            holders.push_back({kind, item, group, index, record});
        }
    }

    // Per node the entities that hold it, in list order, and each one's share of the node's
    // reaction: only what its constraint holds there.
    std::vector<std::vector<int32_t>> held_by(reaction.size());
    for (int32_t h = 0; h < static_cast<int32_t>(holders.size()); ++h)
        for_nodes(holders[h].kind, holders[h].item, [&](int32_t node) { held_by[node].push_back(h); });
    std::vector<std::vector<Vec3d>> force_shares(reaction.size()), moment_shares(reaction.size());
    std::vector<SymMat3d> held;
    auto held_by_node = [&](size_t node, bool moment) {
        held.clear();
        for (int32_t h : held_by[node]) {
            const holder_t& o = holders[h];
            held.push_back(o.record ? HeldDirections(*o.record, o.kind, o.item, static_cast<int32_t>(node), moment)
                                    : SymMat3d{1.0, 1.0, 1.0, 0.0, 0.0, 0.0});
        }
        return held.data();
    };
    // An edge mode's residual in the directions that no support holds at its mid-node is the
    // solver's error (the exact solution leaves none there): in the nodal basis half of it
    // went to each end node, and an end on a support reported it as reaction (a clamped thin
    // plate solved to the refined levels' tolerance lost up to 6 % of its load that way).
    // The mid-node keeps its held part; its free part is taken back from the ends.
    std::vector<Vec3d> kept;
    if (with_edges)
        for (int32_t e = 0; e < n_edges; ++e) {
            const size_t mid = static_cast<size_t>(n_vertex_nodes + e);
            kept.resize(held_by[mid].size());
            ShareNodeReaction(reaction[mid], held_by_node(mid, false), static_cast<int32_t>(kept.size()), kept.data());
            Vec3d held_part{0.0, 0.0, 0.0};
            for (const Vec3d& share : kept)
                AddAssignVec3d(&held_part, &share);
            const Vec3d half_free = Scaled(reaction[mid] - held_part, 0.5);
            reaction[mid] = held_part;
            for (int k = 0; k < 2; ++k)
                AddAssignVec3d(&reaction[edge_nodes[e][k]], &half_free);
        }
    for (size_t node = 0; node < reaction.size(); ++node) {
        const std::vector<int32_t>& by = held_by[node];
        if (by.empty())
            continue;
        const int32_t count = static_cast<int32_t>(by.size());
        for (bool moment : {false, true}) {
            if (moment && !moments)
                continue;
            std::vector<Vec3d>& shares = moment ? moment_shares[node] : force_shares[node];
            shares.resize(by.size());
            ShareNodeReaction(moment ? (*moments)[node] : reaction[node], held_by_node(node, moment), count,
                              shares.data());
        }
    }

    // A group sums what its entities hold, a constraint record what the entities it fixes
    // hold: two records on one group each carry only their own directions.
    for (reaction_group_t& g : reaction_groups)
        g.force = g.moment = force_sum_t{};
    constraint_reactions.assign(fix_bcs.size(), constraint_reaction_t{});
    std::map<int32_t, reference_point_t>* points[3] = {&vertex_points, &edge_points, &face_points};
    for (int32_t h = 0; h < static_cast<int32_t>(holders.size()); ++h) {
        const holder_t& o = holders[h];
        const Vec3d ref = (*points[o.kind])[constraintLabelOf(*labels[o.kind], o.item)].point();
        for_nodes(o.kind, o.item, [&](int32_t node) {
            const std::vector<int32_t>& by = held_by[node];
            const size_t slot = static_cast<size_t>(std::find(by.begin(), by.end(), h) - by.begin());
            const Vec3d x = PointOf(node);
            const Vec3d moment = moments ? moment_shares[node][slot] : Vec3d{0.0, 0.0, 0.0};
            const Vec3d& share = force_shares[node][slot];
            reaction_group_t& g = reaction_groups[o.group];
            AddNodeReaction(g.force, g.moment, share, moment, x - ref);
            if (o.record) {
                constraint_reaction_t& c = constraint_reactions[o.index];
                AddNodeReaction(c.force, c.moment, share, moment, x - ref);
            }
        });
    }
}

void LabelTable::computeReactionForces(const Vec3d* solution, int32_t n_solution)
{
    double cpu0 = 0.0;
    if (!ReactionsDue(stiffness_pos, &cpu0))
        return;

    // R = f - K u over the vertex system and, once stored, the p2 blocks; F = f.
    const int32_t rows = k11.n;
    std::vector<Vec3d> residual, applied;
    std::vector<Vec3d> u;
    auto solution_of = [&](int32_t n) {
        u.assign(solution, solution + std::min(n, n_solution));
        u.resize(static_cast<size_t>(n), Vec3d{0.0, 0.0, 0.0});
    };
    stored_vertex_system_t vertex = ReadVertexSystem<stored_vertex_system_t>(stiffness_pos, rows);
    stored_p2_blocks_t p2;
    const bool with_p2 = stiffness_p2_pos >= 0;
    if (with_p2)
        p2 = ReadP2Blocks(stiffness_p2_pos, rows);
    const int32_t n = rows + (with_p2 ? p2.diag_count : 0);
    solution_of(n);
    applied = vertex.rhs;
    applied.insert(applied.end(), p2.rhs.begin(), p2.rhs.end());
    residual = applied;
    SubtractKuFromRHS(residual, vertex.xadj, vertex.adjncy, vertex.blocks, u.data(), nullptr);
    for (int32_t i = 0; i < rows; ++i)
        SubtractSymmetric(residual[i], vertex.diag[i], u[i]);
    if (with_p2) {
        SubtractKuFromRHS(residual, p2.k12_xadj, p2.k12_adjncy, p2.k12_blocks, u.data(), nullptr);
        SubtractKuFromRHS(residual, p2.k22_xadj, p2.k22_adjncy, p2.k22_blocks, u.data(), p2.k22_row_dofs.data());
        for (int32_t a = 0; a < p2.diag_count; ++a)
            SubtractSymmetric(residual[rows + a], p2.k22_diag[a], u[rows + a]);
    }
    PassSlaveForcesToTargets(residual);
    reportResiduals(residual, applied, with_p2, LevelSolved(), cpu0);
}

void LabelTable::computeReactionForcesNL(const std::vector<Vec3f>& forces)
{
    double cpu0 = 0.0;
    if (!ReactionsDue(stiffness_pos, &cpu0))
        return;
    const TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES | TOPOLOGY_FACE_NODES | TOPOLOGY_FACE_EDGES);
    // The assembly of the last state stored its loads before the fixes: R = f - g.
    const int32_t rows = k11.n;
    const stored_vertex_system_t vertex = ReadVertexSystem<stored_vertex_system_t>(stiffness_pos, rows);
    const bool with_p2 = stiffness_p2_pos >= 0;
    std::vector<Vec3d> applied = vertex.rhs;
    if (with_p2) {
        const std::vector<Vec3d> p2 = ReadP2Blocks(stiffness_p2_pos, rows).rhs;
        applied.insert(applied.end(), p2.begin(), p2.end());
    }
    std::vector<Vec3d> residual = applied;
    for (size_t i = 0; i < residual.size() && i < forces.size(); ++i) {
        residual[i] = residual[i] - Widen(forces[i]);
    }
    PassSlaveForcesToTargets(residual);
    reportResiduals(residual, applied, with_p2, true, cpu0);
}

void LabelTable::reportResiduals(const std::vector<Vec3d>& residual, const std::vector<Vec3d>& applied, bool with_p2,
                                 bool solved, double cpu0)
{
    // Per point entity in the nodal basis: the vertex translations, then the edge mid-nodes.
    const int32_t rows = k11.n;
    std::vector<Vec3d> reaction(static_cast<size_t>(with_p2 ? n_entities : n_vertex_nodes), Vec3d{0.0, 0.0, 0.0});
    std::vector<Vec3d> nodal_load = reaction;
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        const int32_t row = EntityToDofNode(v, false);
        if (row >= 0 && row < rows) {
            reaction[v] = residual[row];
            nodal_load[v] = applied[row];
        }
    }
    if (with_p2) {
        HierarchicToNodalForces(reaction, residual, rows);
        HierarchicToNodalForces(nodal_load, applied, rows);
    }
    // The rotation rows of a mixed model's shell nodes carry the moments of their supports.
    std::vector<Vec3d> moments;
    if (model_type == MT_MIXED) {
        moments.assign(reaction.size(), Vec3d{0.0, 0.0, 0.0});
        for (int32_t v = 0; v < n_vertex_nodes; ++v) {
            const int32_t row = EntityToDofNode(v, true);
            if (row >= 0 && row < rows)
                moments[v] = residual[row];
        }
    }
    sumGroupReactions(reaction, moments.empty() ? nullptr : &moments);

    applied_load_t totals;
    for (const Vec3d& f : nodal_load) {
        AddAssignVec3d(&totals.force, &f);
        totals.rounding += NODAL_LOAD_ROUNDING * Norm(f);
    }
    if (model_type == MT_MIXED)
        for (int32_t v = 0; v < n_vertex_nodes; ++v) {
            const int32_t row = EntityToDofNode(v, true);
            if (row >= 0 && row < rows)
                AddAssignVec3d(&totals.moment, &applied[row]);
        }
    Message("Total load = (%.5g, %.5g, %.5g)\n", totals.force.x, totals.force.y, totals.force.z);
    if (solved)
        reportBalance(totals);
    reportReactions(totals);
    Message("%.1f\n", GetTime(1) - cpu0);
}

void LabelTable::computeReactionForces6(const Vec6d* solution, int32_t n_solution)
{
    double cpu0 = 0.0;
    if (!ReactionsDue(stiffness_pos, &cpu0))
        return;

    // R = f - K u over the vertex rows, which are the vertex nodes of a shell-only model.
    const int32_t rows = k11.n;
    const stored_vertex_system6_t vertex = ReadVertexSystem<stored_vertex_system6_t>(stiffness_pos, rows);
    std::vector<Vec6d> u(solution, solution + std::min(rows, n_solution));
    u.resize(static_cast<size_t>(rows), Vec6d{});
    std::vector<Vec6d> residual(static_cast<size_t>(rows));
    for (int32_t i = 0; i < rows; ++i)
        residual[i].assign(&vertex.rhs[i]);
    SubtractKuFromRHS6(residual, vertex, u.data());
    PassSlaveForcesToTargets(residual);
    reportResiduals6(residual, vertex.rhs, LevelSolved(), cpu0);
}

void LabelTable::computeReactionForcesNL6(const std::vector<Vec6f>& forces)
{
    double cpu0 = 0.0;
    if (!ReactionsDue(stiffness_pos, &cpu0))
        return;
    const TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES | TOPOLOGY_FACE_NODES | TOPOLOGY_FACE_EDGES);
    // As the 3-dof variant: R = f - g with the loads the last assembly stored.
    const int32_t rows = k11.n;
    const stored_vertex_system6_t vertex = ReadVertexSystem<stored_vertex_system6_t>(stiffness_pos, rows);
    std::vector<Vec6d> residual(static_cast<size_t>(rows));
    for (int32_t i = 0; i < rows; ++i) {
        residual[i].assign(&vertex.rhs[i]);
        if (static_cast<size_t>(i) < forces.size())
            for (int c = 0; c < 6; ++c)
                (&residual[i].tx)[c] -= (&forces[i].tx)[c];
    }
    PassSlaveForcesToTargets(residual);
    reportResiduals6(residual, vertex.rhs, true, cpu0);
}

void LabelTable::reportResiduals6(const std::vector<Vec6d>& residual, const std::vector<Vec6f>& applied, bool solved,
                                  double cpu0)
{
    const int32_t rows = static_cast<int32_t>(residual.size());
    std::vector<Vec3d> forces(static_cast<size_t>(n_vertex_nodes), Vec3d{0.0, 0.0, 0.0}), moments = forces;
    applied_load_t totals;
    for (int32_t v = 0; v < n_vertex_nodes && v < rows; ++v) {
        const Vec6d& r = residual[v];
        forces[v] = Vec3d{r.tx, r.ty, r.tz};
        moments[v] = Vec3d{r.rx, r.ry, r.rz};
        const Vec6f& f = applied[v];
        totals.force = Vec3d{totals.force.x + f.tx, totals.force.y + f.ty, totals.force.z + f.tz};
        totals.rounding += NODAL_LOAD_ROUNDING * Norm(Vec3d{f.tx, f.ty, f.tz});
        totals.moment = Vec3d{totals.moment.x + f.rx, totals.moment.y + f.ry, totals.moment.z + f.rz};
    }
    sumGroupReactions(forces, &moments);

    Message("Total load: F=(%.5g, %.5g, %.5g) M=(%.5g, %.5g, %.5g)\n", totals.force.x, totals.force.y, totals.force.z,
            totals.moment.x, totals.moment.y, totals.moment.z);
    if (solved)
        reportBalance(totals);
    reportReactions(totals);
    Message("%.1f\n", GetTime(1) - cpu0);
}

void LabelTable::reportBalance(const applied_load_t& totals) const
{
    if (constrained_vertices.empty() && constrained_edges.empty() && constrained_faces.empty())
        return;
    Vec3d sum{0.0, 0.0, 0.0};
    double largest = Norm(totals.force);
    for (const reaction_group_t& g : reaction_groups) {
        const Vec3d force{g.force.x, g.force.y, g.force.z};
        AddAssignVec3d(&sum, &force);
        largest = std::max(largest, Norm(force));
    }
    // Against the load, or against the largest reaction where the load balances itself
    // (a thermal one) and the reactions must balance each other; never below the rounding of
    // the nodal loads, where a statically determinate heated part's reactions are all noise.
    const double scale = std::max(largest, totals.rounding);
    const Vec3d misfit{sum.x + totals.force.x, sum.y + totals.force.y, sum.z + totals.force.z};
    const std::string carriers = OtherCarriers();
    Message("Sum of reactions = (%.5g, %.5g, %.5g)  misfit against the total load = %.3g%s%s%s\n", sum.x, sum.y,
            sum.z, scale > 0.0 ? Norm(misfit) / scale : 0.0, carriers.empty() ? "" : " (held besides the supports by ", carriers.c_str(),
            carriers.empty() ? "" : ")");
}

void LabelTable::reportReactions(const applied_load_t& totals)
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

    for (const reaction_group_t& g : reaction_groups)
        for (const auto& [index, id] : g.constraints)
            if (index >= 0 && index < static_cast<int32_t>(constraint_reactions.size()))
                constraint_reactions[index].id = id;

    // A component is noise when it is small against the reactions the model has: the largest
    // reaction, or the total load it balances; a moment's against the largest moment or those
    // forces at the model's size. Sums of nodal norms would not do: the nodal forces of a
    // clamp, and those of a thermal load that balances itself, are far larger than any sum
    // of them, and a turned model would lose real components. Only their rounding is a floor:
    // where every reaction lies below it (a statically determinate heated part) all are noise.
    double force_scale = std::max(Norm(totals.force), totals.rounding), moment_scale = Norm(totals.moment);
    for (const constraint_reaction_t& c : constraint_reactions)
        force_scale = std::max(force_scale, Norm(Vec3d{c.force.x, c.force.y, c.force.z}));
    moment_scale = std::max(moment_scale, force_scale * ModelRadius());
    for (const constraint_reaction_t& c : constraint_reactions)
        moment_scale = std::max(moment_scale, Norm(Vec3d{c.moment.x, c.moment.y, c.moment.z}));

    const double total_norm = Norm(totals.force);
    for (size_t i = 0; i < constraint_reactions.size(); ++i) {
        constraint_reaction_t& c = constraint_reactions[i];
        Message("Constraint reaction force: i = %d  force = (%.4g, %.4g, %.4g)  fNorm = %.4g   moment = (%.4g, "
                "%.4g, %.4g)  mNorm = %.4g\n",
                static_cast<int32_t>(i), c.force.x, c.force.y, c.force.z, c.force.norm_sum, c.moment.x, c.moment.y,
                c.moment.z, c.moment.norm_sum);
        Vec3d force{c.force.x, c.force.y, c.force.z}, moment{c.moment.x, c.moment.y, c.moment.z};
        // A single support carries the whole load: report it exactly.
        if (constraint_reactions.size() == 1 && CompareWithTolerance(Norm(force), total_norm, 0.01, true) == 0)
            force = Vec3d{-totals.force.x, -totals.force.y, -totals.force.z};
        ZeroSmallVec3d(force, force_scale);
        ZeroSmallVec3d(moment, moment_scale);
        c.force.x = force.x, c.force.y = force.y, c.force.z = force.z;
        c.moment.x = moment.x, c.moment.y = moment.y, c.moment.z = moment.z;
        Message("\tCorrected reaction force: force = (%.4g, %.4g, %.4g)  moment = (%.4g, %.4g, %.4g)\n", force.x,
                force.y, force.z, moment.x, moment.y, moment.z);
    }
}
