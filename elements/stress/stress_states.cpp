/*
 * Moves the solids' integration-point stresses between deformed configurations and turns point
 * stresses of solids and states of shells into nodal values. The solid routines share one walk
 * that sets up a 4-point tetrahedron integrator per element and hands it to a visitor with a
 * zero-based index, which fixes the place in the stress array. One transformation compares two
 * given coordinate sets; the other compares against Jacobians held in file-level storage, which
 * its first call fills and the release call empties. Both averages sum in double, count
 * contributions and divide at the end.
 */
#include "elements/stress/stress_states.h"

#include <algorithm>
#include <utility>

#include "control/base/clocks.h"
#include "control/model/model.h"
#include "elements/block_ops.h"
#include "elements/integrator/element_integrator.h"
#include "elements/shell/shell_element.h"

WorkFileArray<SymMat3f> solid_increment_stresses;
WorkFileArray<SymMat3f> solid_increment_thermal_stresses;
WorkFileArray<SymMat3f> shell_increment_states;

namespace {

constexpr int32_t POINTS = 4;
constexpr int32_t SOLID_NODES = 10; // vertices and edge mid-points

// J and J^-1 at every point of every solid of the reference configuration of the stored
// variant, filled by its first call.
struct stored_jacobians_t {
    // Both vectors hold point i of solid k at k * 4 + i, the layout of the stress array, so one
    // index serves all three.
    std::vector<Mat3d> jacobians;
    std::vector<Mat3d> inverses;
};
// Empty vectors mean that no reference is kept yet. The number and order of the solids must stay
// the same from the call that fills them until they are released, since later calls index them
// without a size check.
stored_jacobians_t stored_jacobians;

// The header count is capped by n_elems, so a walk over the solids cannot run past the element
// records.
int32_t SolidElementCount() { return std::min(mesh_header[MH_SOLID_ELEMS], n_elems); }

// S = Q^T S Q in double, stored back as floats.
void Congruence(SymMat3f* s, const Mat3d& q)
{
    const SymMat3d d{s->xx, s->yy, s->zz, s->xy, s->xz, s->yz};
    SymMat3d r;
    TransformSymMat3d(&r, &q, &d);
    s->assign(&r);
}

// Calls visit(integrator, element, solid index) for every solid with the integrator made on
// the coordinates; the solids come first in the element records.
template <typename Visit>
void ForEachSolid(ElementIntegrator* integrator, const Vec3f* coordinates, Visit visit)
{
    elem_t* e = elems;
    const int32_t solids = SolidElementCount();
    // The element pointer and k must advance together: k + 1 is the element number given to the
    // integrator, and k is the solid's place in the stress arrays.
    for (int32_t k = 0; k < solids; ++k, NextElement(e)) {
        MakeElementIntegrator(integrator, e, k + 1, coordinates);
        visit(*integrator, e, k);
    }
}

} // namespace

void TransformPointStresses(SymMat3f* stresses, const Vec3f* a, const Vec3f* b)
{
    const double cpu0 = GetTime(1);
    ElementIntegrator on_a(ET_TETRAHEDRON, 0, 2, SOLID_NODES, SOLID_NODES);
    // A second integrator is needed because both Jacobians of a point must be available at once.
    ElementIntegrator on_b(ET_TETRAHEDRON, 0, 2, SOLID_NODES, SOLID_NODES);
    ForEachSolid(&on_a, a, [&](ElementIntegrator& ia, const elem_t* e, int32_t k) {
        MakeElementIntegrator(&on_b, e, k + 1, b);
        for (int32_t i = 0; i < POINTS; ++i) {
            ia.setIntegrationPoint4(i);
            on_b.setIntegrationPoint4(i);
            ia.computeJacobian();
            on_b.computeJacobian();
            Mat3d q;
            // If b is a scaled up by 2, J_b is 2 J_a, so Q is half the identity and S becomes S /
            // 4: each side of the product contributes one factor 1/2.
            MulMat3d(&q, &ia.jacobian(), &on_b.inverseJacobian());
            Congruence(&stresses[static_cast<size_t>(k) * POINTS + i], q);
        }
    });
    timing_table.rows[TimingTable::STRESS_TRANSFORMATION].add(GetTime(1) - cpu0);
}

void TransformPointStressesStored(SymMat3f* stresses, const Vec3f* coordinates, bool to_reference)
{
    const double cpu0 = GetTime(1);
    stored_jacobians_t& s = stored_jacobians;
    // Read before the resize below, which would make the vectors look filled during the very call
    // that has to fill them.
    const bool first = s.jacobians.empty();
    if (first) {
        s.jacobians.resize(static_cast<size_t>(SolidElementCount()) * POINTS);
        s.inverses.resize(s.jacobians.size());
    }
    ElementIntegrator integrator(ET_TETRAHEDRON, 0, 2, SOLID_NODES, SOLID_NODES);
    ForEachSolid(&integrator, coordinates, [&](ElementIntegrator& it, const elem_t*, int32_t k) {
        for (int32_t i = 0; i < POINTS; ++i) {
            const size_t at = static_cast<size_t>(k) * POINTS + i;
            it.setIntegrationPoint4(i);
            it.computeJacobian();
            if (first) {
                s.jacobians[at] = it.jacobian();
                s.inverses[at] = it.inverseJacobian();
                // On the filling call the loop never touches the stresses; it only records the two
                // matrices of each point.
                continue;
            }
            Mat3d q;
            if (to_reference)
                MulMat3d(&q, &it.jacobian(), &s.inverses[at]);
            else
                MulMat3d(&q, &s.jacobians[at], &it.inverseJacobian());
            Congruence(&stresses[at], q);
        }
    });
    timing_table.rows[TimingTable::STRESS_TRANSFORMATION].add(GetTime(1) - cpu0);
}

void ReleaseStoredJacobians()
{
    // Swapping with an empty temporary gives the memory back, which clear() need not do. It also
    // makes the next stored transformation take its own coordinates as the new reference.
    std::vector<Mat3d>().swap(stored_jacobians.jacobians);
    std::vector<Mat3d>().swap(stored_jacobians.inverses);
}

void AverageSolidStresses(std::vector<SymMat3f>& nodal, const SymMat3f* stresses)
{
    nodal.assign(static_cast<size_t>(n_entities), SymMat3f{});
    // The sums are kept in double and rounded to float once, after the division, so many small
    // additions do not pile up float rounding.
    std::vector<SymMat3d> sums(static_cast<size_t>(n_entities), SymMat3d{});
    std::vector<int32_t> counts(static_cast<size_t>(n_entities), 0);
    ElementIntegrator integrator(ET_TETRAHEDRON, 0, 2, SOLID_NODES, SOLID_NODES);
    ForEachSolid(&integrator, node_xyz, [&](ElementIntegrator& it, const elem_t* e, int32_t k) {
        double points[POINTS * 6];
        for (int32_t i = 0; i < POINTS; ++i) {
            const SymMat3f& s = stresses[static_cast<size_t>(k) * POINTS + i];
            const double v[6] = {s.xx, s.yy, s.zz, s.xy, s.xz, s.yz};
            // Each point fills one row of six components, in the order xx, yy, zz, xy, xz, yz that
            // is read back from the extrapolated rows below.
            std::copy(v, v + 6, points + 6 * i);
        }
        // Rows 1 .. 10 of the nodal points: the vertices, then the edge mid-points.
        double out[SOLID_NODES * 6];
        it.extrapolateGaussToNodes(out, points, SOLID_NODES + 1, 6, 1);
        for (int32_t node = 0; node < SOLID_NODES; ++node) {
            // The first ten slots are used as entity numbers in the same order as the extrapolated
            // rows, so row and slot must be read with the same index.
            const int32_t entity = e->slots[node];
            const double* o = out + 6 * node;
            SymMat3d& sum = sums[entity];
            sum = SymMat3d{sum.xx + o[0], sum.yy + o[1], sum.zz + o[2], sum.xy + o[3], sum.xz + o[4], sum.yz + o[5]};
            ++counts[entity];
        }
    });
    for (int32_t i = 0; i < n_entities; ++i) {
        // The skip avoids a division by zero. The mean is not weighted by element size: xx values
        // of 10, 20 and 60 from three solids give 30.
        if (counts[i] == 0)
            continue;
        const double c = counts[i];
        const SymMat3d& s = sums[i];
        const SymMat3d mean{s.xx / c, s.yy / c, s.zz / c, s.xy / c, s.xz / c, s.yz / c};
        nodal[i].assign(&mean);
    }
}

void AverageShellStresses(std::vector<SymMat3f>& surface1, std::vector<SymMat3f>& surface2, const SymMat3f* states)
{
    surface1.assign(static_cast<size_t>(n_entities), SymMat3f{});
    surface2.assign(static_cast<size_t>(n_entities), SymMat3f{});
    // Sums are needed for the vertices only, because the edge values are derived from the finished
    // vertex means.
    std::vector<SymMat3d> sum1(static_cast<size_t>(n_vertex_nodes), SymMat3d{});
    std::vector<SymMat3d> sum2(static_cast<size_t>(n_vertex_nodes), SymMat3d{});
    std::vector<int32_t> counts(static_cast<size_t>(n_vertex_nodes), 0);
    auto add = [](SymMat3d& s, const SymMat3f& v) {
        s = SymMat3d{s.xx + v.xx, s.yy + v.yy, s.zz + v.zz, s.xy + v.xy, s.xz + v.xz, s.yz + v.yz};
    };
    const int32_t solids = SolidElementCount();
    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 1, 3, 3);
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        if (e->type != ET_SHELL_TRIANGLE)
            continue;
        integrator.setupElement(e, k + 1, 1, 3);
        SymMat3f s1, s2;
        // Shell states are numbered from the first element after the solids, so shells must follow
        // them directly. With 100 solids, k = 102 is shell 2 and its first state is record 8; the
        // other three records are not read here.
        integrator.shellStressFromState(&s1, &s2, states[static_cast<size_t>(k - solids) * POINTS],
                                        ShellThicknessOf(e, k + 1));
        // A skin's first result surface is the one on its solids, whichever way it runs.
        if (e->skin_flipped)
            std::swap(s1, s2);
        // The surface stresses are taken once per element, so all three vertices receive the same
        // pair.
        for (int32_t v = 0; v < 3; ++v) {
            const int32_t node = e->slots[v];
            add(sum1[node], s1);
            add(sum2[node], s2);
            ++counts[node];
        }
    }
    auto mean = [](const SymMat3d& s, double c) {
        SymMat3f r;
        const SymMat3d m{s.xx / c, s.yy / c, s.zz / c, s.xy / c, s.xz / c, s.yz / c};
        r.assign(&m);
        return r;
    };
    for (int32_t i = 0; i < n_vertex_nodes; ++i) {
        if (counts[i] == 0)
            continue;
        surface1[i] = mean(sum1[i], counts[i]);
        surface2[i] = mean(sum2[i], counts[i]);
    }
    // This has to follow the vertex loop, as it reads the finished means. Edge values sit after
    // the vertices in the entity numbering; ends of 10 and 20 give 15.
    for (int32_t edge = 0; edge < n_edges; ++edge) {
        const int32_t a = edge_nodes[edge][0], b = edge_nodes[edge][1];
        SymMat3d s{}, t{};
        add(s, surface1[a]);
        add(s, surface1[b]);
        add(t, surface2[a]);
        add(t, surface2[b]);
        surface1[n_vertex_nodes + edge] = mean(s, 2.0);
        surface2[n_vertex_nodes + edge] = mean(t, 2.0);
    }
}
