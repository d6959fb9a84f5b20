/*
 * Turns a displacement solution into stresses at elements and nodes. PrepareStressResults sizes
 * the arrays, and CalculateStress then evaluates the elements in parallel, adds their weighted
 * stresses to the nodes serially, blends contact slaves toward their targets and finally corrects
 * edge values. StoreStressResults writes the outcome to the work file and ReleaseStressResults
 * frees the arrays. The distortion flags set at p_cycle 0 and the coefficients kept at p_cycle 1
 * steer the later cycles, so they must outlive a single pass.
 */
#include "elements/stress/stress_recovery.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "contact/contact_dofs.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "elements/element_loop.h"
#include "elements/element_setup.h"
#include "elements/integrator/element_integrator.h"
#include "elements/p_refinement.h"
#include "elements/shell/shell_stress_recovery.h"
#include "elements/stress/stress_measures.h"
#include "sparse/globals.h"

WorkFileArray<SymMat3f> solid_gauss_stresses;
WorkFileArray<SymMat3f> shell_stress_states;
WorkFileArray<SymMat3f> thermal_stress_states;
// Keyed by the zero-based element index, skipped elements included. RecordDistortion fills it at
// p_cycle 1 and EvaluateElement reads it from p_cycle 2 on.
std::map<int32_t, std::array<Vec3d, 10>> distorted_elements;
int32_t distorted_element_count = 0;

namespace {

constexpr int32_t MAX_AVERAGING_ITERATIONS = 20;
// The blending stops when a step changes the slaves by less than this share of their largest
// stress (tensor norms).
constexpr double STOP_RATIO = 1e-3;
constexpr int32_t NODAL_POINTS = 11;
constexpr int32_t P2_COEFFICIENTS = 10;

int32_t SolidCount() { return mesh_header[MH_SOLID_ELEMS]; }

// What one element of the parallel pass leaves for the nodal sums that follow it.
struct element_stress_t {
    double weight = 0.0;
    double energy = 0.0;
    int32_t distorted = 0;
    SymMat3f surface2[3]; // a shell of a mixed model: the second surface at its vertices
};

// The element's displacement coefficients in its function order: vertex translations,
// then the hierarchic values of every level it has; a dof that does not exist gives 0.
// The vertex entries of the entity map become dof nodes, so that the point argument is
// read from the same solution.
void GatherCoefficients(ElementIntegrator& integrator, const elem_t* e, const Vec3d* solution, int32_t n,
                        Vec3d* coefficients)
{
    const int32_t V = ElemVertexCount(e);
    int32_t* map = integrator.entityMap();
    // Vertex entries are converted before they are read, while the other entries are used as dof
    // nodes just as they stand in the map.
    for (int32_t i = 0; i < integrator.functionCount(); ++i) {
        if (i < V)
            map[i] = EntityToDofNode(e->slots[i], false);
        const int32_t dof = map[i];
        coefficients[i] = dof >= 0 && dof < n ? solution[dof] : Vec3d{0.0, 0.0, 0.0};
    }
}

struct stress_pass_t {
    NodalResults* results;
    const std::vector<counted_element_t>* list;
    std::vector<element_stress_t>* outputs;
    std::vector<ElementIntegrator>* integrators;
    const Vec3d* solution;
    int32_t n_solution;
    double load_value;
};

// A shell of a mixed model: its vertices' translations and rotations from their two dof
// nodes; the surface on the solids of its region (its first unless it is flipped) averages
// at the nodes with weight 1 like a solid's stresses, the other goes to the 6-dof entities'
// own sums.
void EvaluateMixedShell(const stress_pass_t& pass, int32_t j, int32_t thread)
{
    const counted_element_t& c = (*pass.list)[j];
    const elem_t* e = c.element;
    auto at = [&pass](int32_t dof) { return dof >= 0 && dof < pass.n_solution ? pass.solution[dof] : Vec3d{}; };
    Vec6d u[3];
    for (int32_t v = 0; v < 3; ++v) {
        // A node's translations and rotations sit in two separate dof nodes, and one that is
        // missing or beyond the solution counts as zero.
        const Vec3d t = at(EntityToDofNode(e->slots[v], false)), w = at(EntityToDofNode(e->slots[v], true));
        u[v].setHalves(&t, &w);
    }
    SymMat3d surface1[SHELL_STRESS_POINTS], surface2[SHELL_STRESS_POINTS];
    ShellSurfaceStresses(c, u, (*pass.integrators)[thread], surface1, surface2);
    element_stress_t& stress = (*pass.outputs)[j];
    stress.weight = 1.0;
    // Point 0 is the centroid and the output nodes follow it. The limit keeps the copy inside the
    // two local arrays when the element has more output nodes than the shell recovery delivers.
    const int32_t points = std::min(1 + OutputNodeCount(e), SHELL_STRESS_POINTS);
    const SymMat3d* blended = e->skin_flipped ? surface2 : surface1;
    const SymMat3d* apart = e->skin_flipped ? surface1 : surface2;
    for (int32_t k = 0; k < points; ++k)
        pass.results->point_stresses[c.offset + k].assign(&blended[k]);
    // The index skips the centroid at 0, because only vertex values enter the sums of the second
    // surface.
    for (int32_t v = 0; v < 3; ++v)
        stress.surface2[v].assign(&apart[1 + v]);
}

void EvaluateElement(const stress_pass_t& pass, int32_t j, int32_t thread)
{
    // Everything stored below is indexed by j, c.index or c.offset, which differ from element to
    // element, so the threads need no lock. The integrator is the one shared tool, and each thread
    // has its own.
    const counted_element_t& c = (*pass.list)[j];
    elem_t* e = c.element;
    if (e->type == ET_SHELL_TRIANGLE && model_type == MT_MIXED) {
        EvaluateMixedShell(pass, j, thread);
        return;
    }
    if (e->type != ET_TETRAHEDRON)
        FatalError(FATAL_ELEMENT_KIND, "Shell element %d: shell stresses are not available", c.index + 1);
    NodalResults& r = *pass.results;
    ElementIntegrator& integrator = (*pass.integrators)[thread];
    element_stress_t& stress = (*pass.outputs)[j];

    const int32_t order = static_cast<int32_t>(e->order);
    const int32_t functions = ElementFunctionCount(e, order);
    // The interior function of order 4 is condensed out of the system: it has no dof.
    const int32_t mapped = order == 4 ? functions - 1 : functions;
    integrator.setupElement(e, c.index + 1, order, mapped);
    // The entry after the last mapped function gets no dof. With 35 functions at order 4, 34 are
    // mapped and entry 34 becomes -1, which GatherCoefficients would turn into a zero coefficient.
    integrator.entityMap()[mapped] = -1;

    Vec3d coefficients[MAX_ELEMENT_FUNCTIONS];
    solid_stress_input_t input;
    input.coefficients = coefficients;
    input.point_values = pass.solution;
    input.parameter = pass.load_value;
    input.aspect_ratio = e->aspect_ratio;
    input.first_level = p_cycle == 0;
    input.thermal = thermal;
    // solidStress overwrites this flag only on the first level. On later levels the value from the
    // element decides whether the quadratic branch is taken, so it has to be set before the call.
    stress.distorted = static_cast<int32_t>(e->distorted);

    // A distorted element shows its p2 solution.
    GatherCoefficients(integrator, e, pass.solution, pass.n_solution, coefficients);
    // Nothing is kept before RecordDistortion has run at p_cycle 1, so that cycle still uses the
    // current solution. Afterwards the ten kept coefficients replace the gathered ones, and the
    // higher functions are zeroed so that they add nothing to the quadratic field.
    if (p_cycle > 1 && e->distorted) {
        const auto kept = distorted_elements.find(c.index);
        if (kept != distorted_elements.end()) {
            std::copy(kept->second.begin(), kept->second.end(), coefficients);
            std::fill(coefficients + P2_COEFFICIENTS, coefficients + functions, Vec3d{0.0, 0.0, 0.0});
        }
    }

    SymMat3d nodal[NODAL_POINTS];
    SymMat3d* gauss = r.gauss_stresses[c.index].data();
    // A null pointer tells solidStress to take the free thermal strain out of the strains. With
    // storage it leaves them whole and returns the thermal stresses separately.
    double* thermal_gauss = r.gauss_thermal.empty() ? nullptr : r.gauss_thermal[c.index].data();
    stress.weight = integrator.solidStress(nodal, gauss, thermal_gauss, input, &stress.energy, &stress.distorted);

    // An element without mid nodes copies only the centroid and its vertices, although solidStress
    // fills all eleven entries.
    const int32_t points = 1 + OutputNodeCount(e);
    for (int32_t k = 0; k < points; ++k)
        r.point_stresses[c.offset + k].assign(&nodal[k]);
    // StressEnergyDensity leaves out the factor one half, so it is applied here.
    r.element_energy[j] = static_cast<float>(0.5 * stress.energy);
    // Element 7 fills items 28 to 31. The array has room for the solids only, so their indices
    // must come before those of the shells.
    for (int32_t g = 0; g < 4; ++g)
        solid_gauss_stresses.items[static_cast<size_t>(c.index) * 4 + g].assign(&gauss[g]);
}

// The nodal sums of the pass, in element order so that every run and every thread count
// adds in the same order: weight W and W times the element's stress at each of its nodes.
void AddWeighted(SymMat3d& sum, double w, const SymMat3f& s)
{
    sum.xx += w * s.xx;
    sum.yy += w * s.yy;
    sum.zz += w * s.zz;
    sum.xy += w * s.xy;
    sum.xz += w * s.xz;
    sum.yz += w * s.yz;
}

SymMat3f WeightedMean(const SymMat3d& sum, double weight)
{
    // The weight must not be zero; SumNodalStresses tests it before both calls.
    const double inv = 1.0 / weight;
    const SymMat3d mean{sum.xx * inv, sum.yy * inv, sum.zz * inv, sum.xy * inv, sum.xz * inv, sum.yz * inv};
    SymMat3f r;
    r.assign(&mean);
    return r;
}

void SumNodalStresses(NodalResults& r, const std::vector<counted_element_t>& list,
                      const std::vector<element_stress_t>& outputs)
{
    // The sums are kept in double, so that a node shared by many elements does not gather float
    // rounding.
    std::vector<SymMat3d> sums(static_cast<size_t>(n_entities), SymMat3d{});
    // The second surfaces by class position, with the weights of the shells alone: a solid
    // at a skinned node has no second surface.
    std::vector<SymMat3d> sums6(r.stresses6.size(), SymMat3d{});
    std::vector<double> weights(static_cast<size_t>(n_entities), 0.0), weights6(r.stresses6.size(), 0.0);
    for (size_t j = 0; j < list.size(); ++j) {
        const counted_element_t& c = list[j];
        const double w = outputs[j].weight;
        const int32_t nodes = OutputNodeCount(c.element);
        for (int32_t k = 0; k < nodes; ++k) {
            const int32_t entity = c.element->slots[k];
            // The extra 1 steps over the centroid. A node with 100 at weight 1 and 900 at weight
            // 0.0004 gets 100.36 / 1.0004, about 100.32, so a badly curved element hardly moves
            // its neighbours' value.
            AddWeighted(sums[entity], w, r.point_stresses[c.offset + 1 + k]);
            weights[entity] += w;
        }
        if (c.element->type != ET_SHELL_TRIANGLE)
            continue;
        for (int32_t v = 0; v < 3; ++v) {
            // A negative position becomes a huge unsigned number, so the one comparison below
            // catches it as well as a position that is too large.
            const size_t position = static_cast<size_t>(EntityDofClass(c.element->slots[v]).position);
            if (position >= sums6.size())
                InternalError("Shell node %d is not a 6-dof entity", c.element->slots[v]);
            AddWeighted(sums6[position], w, outputs[j].surface2[v]);
            weights6[position] += w;
        }
    }
#pragma omp parallel for schedule(static) num_threads(std::max(omp, 1))
    for (int32_t i = 0; i < n_entities; ++i) {
        r.node_weights[i] = static_cast<float>(weights[i]);
        // An entity that no element reported on keeps the zero stress CalculateStress gave it, and
        // the division by zero is avoided.
        if (weights[i] == 0.0)
            continue;
        r.stresses[i] = WeightedMean(sums[i], weights[i]);
        const dof_class_t c = EntityDofClass(i);
        // A 6-dof entity without shell weight, such as an edge, is left alone here. Edges of a
        // mixed model are filled later by MixedShellEdgeStresses.
        if (c.six_dof && static_cast<size_t>(c.position) < sums6.size() && weights6[c.position] != 0.0)
            r.stresses6[c.position] = WeightedMean(sums6[c.position], weights6[c.position]);
    }
}

// The first-level decisions of the pass: the distortion flags and their count, and at
// p_cycle 1 the quadratic coefficients of the distorted elements.
void RecordDistortion(const std::vector<counted_element_t>& list, const std::vector<element_stress_t>& outputs,
                      const Vec3d* solution, int32_t n_solution)
{
    // The flags are written only after the parallel pass, since EvaluateElement reads them from
    // the elements while it runs. The count is added to, which is why CalculateStress resets it at
    // this cycle.
    if (p_cycle == 0) {
        for (size_t j = 0; j < list.size(); ++j) {
            list[j].element->distorted = outputs[j].distorted != 0;
            distorted_element_count += outputs[j].distorted != 0;
        }
    } else if (p_cycle == 1) {
        ElementIntegrator integrator(ET_TETRAHEDRON, 0, 2, 10, 4);
        for (const counted_element_t& c : list) {
            if (!c.element->distorted)
                continue;
            // Setting the element up at order 2, whatever its current order, limits the map to the
            // ten vertex and edge functions that are kept.
            integrator.setupElement(c.element, c.index + 1, 2, P2_COEFFICIENTS);
            Vec3d coefficients[MAX_ELEMENT_FUNCTIONS];
            GatherCoefficients(integrator, c.element, solution, n_solution, coefficients);
            std::array<Vec3d, 10>& kept = distorted_elements[c.index];
            std::copy(coefficients, coefficients + P2_COEFFICIENTS, kept.begin());
        }
    }
}

SymMat3f Mean(const SymMat3f& a, const SymMat3f& b)
{
    return SymMat3f{0.5f * (a.xx + b.xx), 0.5f * (a.yy + b.yy), 0.5f * (a.zz + b.zz),
                    0.5f * (a.xy + b.xy), 0.5f * (a.xz + b.xz), 0.5f * (a.yz + b.yz)};
}

// A 6-dof edge of a mixed model takes the mean of its end nodes on both surfaces.
void MixedShellEdgeStresses(NodalResults& r)
{
#pragma omp parallel for schedule(static) num_threads(std::max(omp, 1))
    for (int32_t e = 0; e < n_edges; ++e) {
        // Edge entities are numbered after all vertices. Each step writes only its own edge and
        // reads only vertices, so the loop can run in parallel.
        const int32_t entity = n_vertex_nodes + e;
        const dof_class_t c = EntityDofClass(entity);
        if (!c.six_dof)
            continue;
        const int32_t a = edge_nodes[e][0], b = edge_nodes[e][1];
        r.stresses[entity] = Mean(r.stresses[a], r.stresses[b]);
        const dof_class_t ca = EntityDofClass(a), cb = EntityDofClass(b);
        // Positions index stresses6 only for 6-dof entities, so both ends must be of that kind
        // before their second surfaces are read.
        if (ca.six_dof && cb.six_dof)
            r.stresses6[c.position] = Mean(r.stresses6[ca.position], r.stresses6[cb.position]);
    }
}

SymMat3d Difference(const SymMat3d& a, const SymMat3d& b)
{
    return SymMat3d{a.xx - b.xx, a.yy - b.yy, a.zz - b.zz, a.xy - b.xy, a.xz - b.xz, a.yz - b.yz};
}

// One averaging step of the contact slaves toward the stresses interpolated from their
// targets in the snapshot; returns (largest slave stress, largest applied change). The
// records of one slave stand together and are applied in list order by one thread.
std::pair<double, double> BlendContactStresses(NodalResults& r, const std::vector<SymMat3f>& snapshot,
                                               const std::vector<int32_t>& slave_starts)
{
    const std::vector<contact_dof_t>& dofs = contactDofs.items;
    double s_max = 0.0, ds_max = 0.0;
    // The list carries a closing end mark, so there is one group fewer than entries. Without
    // contact it holds a single 0, the loop is empty and both maxima stay 0.
    const int32_t groups = static_cast<int32_t>(slave_starts.size()) - 1;
#pragma omp parallel for schedule(static) num_threads(std::max(omp, 1)) reduction(max : s_max, ds_max)
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t k = slave_starts[g]; k < slave_starts[g + 1]; ++k) {
            const contact_dof_t& c = dofs[k];
            // Reading from the snapshot keeps the result independent of thread order when the
            // target of one slave is itself a slave.
            const SymMat3d own = Widened(snapshot[c.sDof]);
            SymMat3d interpolated{};
            for (int32_t t = 0; t < c.nT; ++t) {
                const SymMat3d v = Widened(snapshot[c.tDofs[t]]);
                interpolated.xx += c.k[t] * v.xx;
                interpolated.yy += c.k[t] * v.yy;
                interpolated.zz += c.k[t] * v.zz;
                interpolated.xy += c.k[t] * v.xy;
                interpolated.xz += c.k[t] * v.xz;
                interpolated.yz += c.k[t] * v.yz;
            }
            const SymMat3d step = Difference(interpolated, own);
            // With an own value of 100, an interpolated value of 60 and a weight of 0.5, the
            // target is 100 + 0.5 * (60 - 100) = 80.
            const SymMat3d target{own.xx + c.weight * step.xx, own.yy + c.weight * step.yy,
                                  own.zz + c.weight * step.zz, own.xy + c.weight * step.xy,
                                  own.xz + c.weight * step.xz, own.yz + c.weight * step.yz};
            // This reads the live array, not the snapshot, so a second record of the same slave
            // continues from what the first one left.
            const SymMat3d current = Widened(r.stresses[c.sDof]);
            const SymMat3d d = Difference(target, current);
            // Measured by the tensor norm, the steps and the stop are the same in every frame.
            const double nd = TensorNorm(d);
            const double largest = std::max(TensorNorm(current), TensorNorm(target));
            // One step changes the stress by at most half of the larger norm. For a single normal
            // stress going from 100 to 300, f = 0.5 * 300 / 200 = 0.75 and the result is 250. From
            // 100 to 120 the limit is 3, so the whole step is taken.
            double f = nd != 0.0 ? std::min(1.0, 0.5 * largest / nd) : 1.0;
            if (f < 0.01)
                f = 0.0;
            const SymMat3d blended{current.xx + f * d.xx, current.yy + f * d.yy, current.zz + f * d.zz,
                                   current.xy + f * d.xy, current.xz + f * d.xz, current.yz + f * d.yz};
            r.stresses[c.sDof].assign(&blended);
            s_max = std::max(s_max, TensorNorm(Widened(r.stresses[c.sDof])));
            ds_max = std::max(ds_max, f * nd);
        }
    return {s_max, ds_max};
}

void AverageContactStresses(NodalResults& r)
{
    contactDofs.restore();
    const std::vector<contact_dof_t>& dofs = contactDofs.items;
    for (const contact_dof_t& c : dofs) {
        // BlendContactStresses indexes the nodal arrays with these numbers unchecked. The count is
        // tested first, and a bad one stops the inner loop before any target is read.
        bool valid = c.sDof >= 0 && c.sDof < n_entities && c.nT >= 0 && c.nT <= 6;
        for (int32_t t = 0; valid && t < c.nT; ++t)
            valid = c.tDofs[t] >= 0 && c.tDofs[t] < n_entities;
        if (!valid)
            InternalError("A contact dof names an entity outside the model (%d)", c.sDof);
    }
    // Slaves 5, 5, 9 give the starts 0, 2, 3. Records of one slave must be adjacent, or two
    // threads could update the same node.
    std::vector<int32_t> slave_starts;
    for (int32_t k = 0; k < static_cast<int32_t>(dofs.size()); ++k)
        if (k == 0 || dofs[k].sDof != dofs[k - 1].sDof)
            slave_starts.push_back(k);
    slave_starts.push_back(static_cast<int32_t>(dofs.size()));

    Message("Stress averaging:\n");
    std::vector<SymMat3f> snapshot;
    for (int32_t k = 0; k < MAX_AVERAGING_ITERATIONS; ++k) {
        // A fresh copy for every step lets the blended values of one step feed the interpolation
        // of the next.
        snapshot = r.stresses;
        const auto [s, ds] = BlendContactStresses(r, snapshot, slave_starts);
        const double ratio = s != 0.0 ? ds / s : 0.0;
        Message("%2d: s = %-12.3g  ds = %-12.3g  ds/s = %-12.3g\n", k, s, ds, ratio);
        // With s = 200 and ds = 0.1 the ratio is 0.0005 and the loop ends. A model without contact
        // has s = 0 and leaves after the first step.
        if (s == 0.0 || ratio < STOP_RATIO)
            break;
    }
}

// Edges whose mid-side stress is not to be trusted take the mean of their ends: an edge with
// one contact-slave end, and an edge of a distorted element whose von Mises value leaves
// 0.7 .. 1.3 of its ends'. Serial: neighbouring elements share edges.
void CorrectEdgeStresses(NodalResults& r, const std::vector<counted_element_t>& list)
{
    std::vector<uint8_t> slave(static_cast<size_t>(n_vertex_nodes), 0);
    for (const contact_dof_t& c : contactDofs.items)
        if (c.sDof < n_vertex_nodes)
            slave[c.sDof] = 1;
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t a = edge_nodes[e][0], b = edge_nodes[e][1];
        // Exactly one slave end is required; an edge with two slave ends or none keeps its value
        // here.
        if (slave[a] + slave[b] == 1)
            r.stresses[n_vertex_nodes + e] = Mean(r.stresses[a], r.stresses[b]);
    }
    for (const counted_element_t& c : list) {
        const elem_t* e = c.element;
        if (!e->distorted || e->order < 2 || !e->mid_nodes)
            continue;
        const elem_type_t& t = elem_types[e->type];
        for (int32_t k = 0; k < t.n_edges; ++k) {
            const int32_t a = e->slots[t.edge_vertex[k][0]], b = e->slots[t.edge_vertex[k][1]];
            SymMat3f& edge = r.stresses[e->slots[t.n_vertices + k]];
            const double v = VonMisesStress(edge);
            const double va = VonMisesStress(r.stresses[a]), vb = VonMisesStress(r.stresses[b]);
            // With end values of 100 and 120, a mid-side value from 70 to 156 is kept. The ends
            // are already blended for contact, so this must run after AverageContactStresses.
            if (v > 1.3 * std::max(va, vb) || v < 0.7 * std::min(va, vb))
                edge = Mean(r.stresses[a], r.stresses[b]);
        }
    }
}

} // namespace

int32_t OutputNodeCount(const elem_t* e) { return ElemVertexCount(e) + (e->mid_nodes ? ElemEdgeCount(e) : 0); }

void SubtractFromDistortedElements(const Vec3d* entity_values)
{
    if (distorted_elements.empty())
        return;
    elem_t* e = elems;
    // The pointer and the index advance together over every element, including skipped ones, so
    // that i matches the keys of the map.
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        const auto kept = distorted_elements.find(i);
        if (kept == distorted_elements.end())
            continue;
        // The kept coefficients stand in the order of the element's vertex and edge slots.
        for (int32_t k = 0; k < P2_COEFFICIENTS; ++k) {
            Vec3d& v = kept->second[k];
            v = v - entity_values[e->slots[k]];
        }
    }
}

std::vector<counted_element_t> CountedElements(int32_t* count)
{
    std::vector<counted_element_t> list;
    int32_t offset = 0;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        if (e->skipped)
            continue;
        // Two tetrahedra with mid nodes get the offsets 0 and 11 and a total of 22. The stored
        // index still counts skipped elements, so it can be larger than the position in this list.
        list.push_back(counted_element_t{e, i, offset});
        offset += 1 + OutputNodeCount(e);
    }
    *count = offset;
    return list;
}

void PrepareStressResults(NodalResults& r)
{
    int32_t counts[2];
    SetElementOrders(counts);
    if (six_dof_model) {
        SizeShellStressResults(r);
        return;
    }
    int32_t points = 0;
    const size_t counted = CountedElements(&points).size();
    const size_t n3 = static_cast<size_t>(num3Dnodes + num3Dedges), n6 = static_cast<size_t>(num6Dnodes + num6Dedges);
    r.point_stresses.assign(static_cast<size_t>(points), SymMat3f{});
    r.element_energy.assign(counted, 0.0f);
    r.node_weights.assign(static_cast<size_t>(n_entities), 0.0f);
    r.stresses.assign(static_cast<size_t>(n_entities), SymMat3f{});
    r.displacements.assign(n3, Vec3d{0.0, 0.0, 0.0});
    r.displacements6.assign(n6, Vec6d{});
    r.stresses6.assign(n6, SymMat3f{});
    solid_gauss_stresses.items.assign(static_cast<size_t>(SolidCount()) * 4, SymMat3f{});
    shell_stress_states.items.assign(static_cast<size_t>(n_elems - SolidCount()) * 4, SymMat3f{});
    r.gauss_stresses.assign(static_cast<size_t>(n_elems), std::array<SymMat3d, 4>{});
    // EvaluateElement takes an empty array as the sign that thermal stresses are not wanted
    // separately.
    if (lgdeform && thermal)
        r.gauss_thermal.assign(static_cast<size_t>(n_elems), std::array<double, 16>{});
}

void CalculateStress(NodalResults& r, const Vec3d* solution, int32_t n_solution, double* largest_energy,
                     double load_value)
{
    Message("Start calculating stress:\n");
    const double cpu0 = GetTime(1), wall0 = GetTime(0);
    *largest_energy = 0.0;
    // Later cycles keep the count, because the flags are decided only once.
    if (p_cycle == 0)
        distorted_element_count = 0;

    int32_t points = 0;
    const std::vector<counted_element_t> list = CountedElements(&points);
    // The element list is built anew for each pass, so this catches a change in skipped elements
    // or mid nodes since PrepareStressResults ran, before the loop writes out of range.
    if (static_cast<size_t>(points) != r.point_stresses.size() || list.size() != r.element_energy.size())
        InternalError("The stress arrays are not prepared for this pass");
    std::fill(r.point_stresses.begin(), r.point_stresses.end(), SymMat3f{});
    std::fill(r.element_energy.begin(), r.element_energy.end(), 0.0f);

    if (model_type == MT_MIXED)
        shell_thickness.makeResident();
    const int32_t threads = std::max<int32_t>(omp, 1);
    std::vector<element_stress_t> outputs(list.size());
    std::vector<ElementIntegrator> integrators(static_cast<size_t>(threads),
                                               ElementIntegrator(ET_TETRAHEDRON, 0, 1, 4, 4));
    const stress_pass_t pass{&r, &list, &outputs, &integrators, solution, n_solution, load_value};
    RunElementLoop(
        static_cast<int32_t>(list.size()), threads,
        [&pass](int32_t j, int32_t thread) { EvaluateElement(pass, j, thread); },
        [&list](int32_t j) { return list[j].index + 1; });

    for (const element_stress_t& o : outputs)
        *largest_energy = std::max(*largest_energy, o.energy);
    // This has to wait for the parallel loop to end, and must come before CorrectEdgeStresses,
    // which reads the flags.
    RecordDistortion(list, outputs, solution, n_solution);
    // Entities of zero weight are not written by the summation, so old values would otherwise
    // survive into this pass.
    std::fill(r.stresses.begin(), r.stresses.end(), SymMat3f{});
    std::fill(r.stresses6.begin(), r.stresses6.end(), SymMat3f{});
    SumNodalStresses(r, list, outputs);
    ExpandNodalDisplacements(r.displacements, r.displacements6, solution, n_solution);
    if (model_type == MT_MIXED)
        MixedShellEdgeStresses(r);

    AverageContactStresses(r);
    CorrectEdgeStresses(r, list);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    // AverageContactStresses restores the list at its start, and CorrectEdgeStresses above was its
    // last user here.
    std::vector<contact_dof_t>().swap(contactDofs.items);

    const double cpu = GetTime(1) - cpu0;
    Message("Finished stress calculation: %.1fs\n", cpu);
    timing_table.rows[TimingTable::STRESS_COMPUTATION].add(cpu);
    solver_log.stress_computation.add(GetTime(0) - wall0);

    if (solve_mode < 2 && label_table) {
        const double t = GetTime(0);
        label_table->computeReactionForces(solution, n_solution);
        solver_log.reaction_force_time.add(GetTime(0) - t);
    }
}

void StoreStressResults(const NodalResults& r)
{
    stress_store_pos = work_file.seekStored(stress_store_pos);
    work_file.write(r.stresses.data(), sizeof(SymMat3f), r.stresses.size());
    // The second surfaces follow the nodal stresses directly, so they have no stored offset of
    // their own.
    if (!r.stresses6.empty())
        work_file.write(r.stresses6.data(), sizeof(SymMat3f), r.stresses6.size());
    solid_gauss_stresses.store();
    shell_stress_states.store();
}

void ReleaseStressResults(NodalResults& r)
{
    // Assigning an empty record frees all its vectors at once. The kept coefficients in
    // distorted_elements are left alone, since later cycles still need them.
    r = NodalResults();
    std::vector<SymMat3f>().swap(solid_gauss_stresses.items);
    std::vector<SymMat3f>().swap(shell_stress_states.items);
    std::vector<SymMat3f>().swap(thermal_stress_states.items);
}
