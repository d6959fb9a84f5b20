#include "elements/element_loop.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/loads.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "elements/block_scatter.h"
#include "elements/contact_pair_stiffness.h"
#include "elements/element_colours.h"
#include "elements/element_loads.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"
#include "elements/loop_failures.h"
#include "elements/nodal_arrays.h"
#include "elements/run_progress.h"
#include "sparse/globals.h"

namespace {

constexpr int32_t MAX_ELEMENT_BLOCKS = MAX_ELEMENT_FUNCTIONS * (MAX_ELEMENT_FUNCTIONS + 1) / 2;
constexpr int8_t REPLACEMENT_SPRING = 7;
constexpr uint32_t LARGEST_ASPECT_RATIO = (1u << 12) - 1; // what elem_t::aspect_ratio holds

struct listed_element_t {
    elem_t* element;
    int32_t number; // 1-based record number: the mesh elements, then the contact pairs
};

struct element_order_t {
    int32_t order;
    int32_t n;            // local functions that are scattered
    int32_t n_integrated; // with the interior function of order 4, condensed by the element routine
};

template <typename Manager>
int8_t SpringTypeIn(const Manager& manager, int32_t spring)
{
    if (spring < 0 || spring >= static_cast<int32_t>(manager.springContacts.size()))
        InternalError("A contact-pair element names the missing spring contact %d", spring);
    return manager.springContacts[spring].type();
}

int32_t PassOf(const elem_t* e)
{
    if (e->type < ET_NODE_NODE)
        return 0;
    const int32_t spring = static_cast<int32_t>(e->material_set);
    const int8_t type = WithActiveManager([&](const auto& manager) { return SpringTypeIn(manager, spring); });
    return type == REPLACEMENT_SPRING ? 1 : 0;
}

int32_t ContactRecordCount()
{
    int32_t count = 0;
    const char* base = reinterpret_cast<const char*>(contact_elems);
    for (int64_t at = 0; base && at < contact_elems_bytes; ++count)
        at += reinterpret_cast<const elem_t*>(base + at)->byteSize();
    return count;
}

std::vector<listed_element_t> BuildElementList(int32_t pass)
{
    std::vector<listed_element_t> list;
    const int32_t total = n_elems + ContactRecordCount();
    list.reserve(static_cast<size_t>(total));
    elem_t* e = n_elems > 0 ? elems : contact_elems;
    for (int32_t i = 0; i < total; ++i) {
        if (!e->skipped && PassOf(e) == pass)
            list.push_back(listed_element_t{e, i + 1});
        if (i + 1 < total)
            NextElementOrContact(e, i, n_elems);
    }
    return list;
}

// false: an incremental p-cycle passes over an element without refinement marks.
bool ElementOrder(const elem_t* e, uint8_t full, element_order_t* order)
{
    const elem_type_t& t = elem_types[e->type];
    const int32_t V = t.n_vertices, E = t.n_edges, F = t.n_faces;
    *order = element_order_t{1, V, V};
    if (p_stage == 1 || (p_cycle == 0 && full) || e->type == ET_SHELL_TRIANGLE)
        return true;
    if (!full && e->refine_marks == 0)
        return false;
    switch (p_cycle) {
    case 1:
        *order = element_order_t{2, V + E, V + E};
        break;
    case 2:
        *order = element_order_t{3, V + 2 * E + F, V + 2 * E + F};
        break;
    case 3:
        *order = element_order_t{4, V + 3 * E + 3 * F, V + 3 * E + 3 * F + 1};
        break;
    default:
        FatalError(FATAL_INTERNAL, "No element order is defined for p level %d", p_cycle);
    }
    return true;
}

// The scatter walks the blocks over the scattered functions: the block column of the
// condensed interior function (the last one) is squeezed out in place.
void DropInteriorColumn(Mat3d* blocks, int32_t n_integrated)
{
    const int32_t n = n_integrated - 1;
    int32_t to = 0, from = 0;
    for (int32_t i = 0; i < n; ++i, ++from)
        for (int32_t j = i; j < n; ++j)
            blocks[to++] = blocks[from++];
}

uint32_t StoredAspectRatio(double ratio)
{
    if (!(ratio < static_cast<double>(LARGEST_ASPECT_RATIO)))
        return LARGEST_ASPECT_RATIO;
    return ratio > 0.0 ? static_cast<uint32_t>(ratio) : 0u;
}

// One element computed and waiting to be scattered; its blocks and vectors sit in its
// thread's stage.
struct staged_element_t {
    int32_t n = 0;         // scattered functions
    int32_t n_vectors = 0; // entries of each load vector: the integrated functions
    int32_t dofs[MAX_ELEMENT_FUNCTIONS] = {};
    int32_t levels[MAX_ELEMENT_FUNCTIONS] = {};
};

// Where the messages of one run begin in a thread's lines.
struct line_mark_t {
    int32_t run;
    size_t offset;
};

// A thread's own buffers of one pass, sized once for the largest element, so that nothing
// is allocated per element; and what the thread gathers of the pass's figures.
class thread_stage_t {
public:
    static constexpr int32_t SHELL_VERTICES = 3;
    // A shell-only model's contact pairs stage their blocks and loads as 6x6 ones as well.
    static constexpr int32_t BLOCKS6 = MAX_CONTACT_PAIR_FUNCTIONS * (MAX_CONTACT_PAIR_FUNCTIONS + 1) / 2;
    static constexpr int32_t LOADS6_STRIDE = MAX_CONTACT_PAIR_FUNCTIONS;

    thread_stage_t(int32_t n_body_loads, bool second_blocks)
        : integrator(ET_TETRAHEDRON, 0, 1, 4, 4),
          vectors(static_cast<size_t>(MAX_ELEMENT_FUNCTIONS) * (2 + n_body_loads)),
          load_list(static_cast<size_t>(2 + n_body_loads)), blocks6(BLOCKS6),
          vectors6(static_cast<size_t>(LOADS6_STRIDE) * (1 + n_body_loads)),
          load_list6(static_cast<size_t>(1 + n_body_loads))
    {
        blocks.resize(MAX_ELEMENT_BLOCKS);
        if (second_blocks) {
            second.resize(blocks.size());
            second6.resize(blocks6.size());
        }
        for (size_t v = 0; v < load_list6.size(); ++v)
            load_list6[v] = &vectors6[v * LOADS6_STRIDE];
    }

    ElementIntegrator integrator;
    staged_element_t slot;
    std::vector<Mat3d> blocks, second;   // element blocks, upper triangle by rows; initial-stress blocks (buckling)
    std::vector<Vec3d> vectors;          // thermal load, internal force, then one per body load
    std::vector<Vec3d*> load_list;       // the element's load vectors as the solid routine takes them
    std::vector<Mat6d> blocks6, second6; // 6x6 element blocks; a shell's initial-stress blocks (buckling)
    double lumped[MAX_ELEMENT_FUNCTIONS];    // dynamic solver: lumped mass per function
    SymMat3d rotary[MAX_ELEMENT_FUNCTIONS];  // dynamic solver: a shell vertex's rotary inertia
    std::vector<Vec6d> vectors6;         // 6-dof thermal load, then one per body load
    std::vector<Vec6d*> load_list6;
    std::vector<face_load_entry_t> face_loads;
    Vec3d face_loads3[MAX_ELEMENT_FUNCTIONS];
    Vec6d face_loads6[MAX_ELEMENT_FUNCTIONS];
    std::string element_lines;           // the messages of the element at hand
    std::string lines;                   // of the thread's elements of the pass, in their order
    std::vector<line_mark_t> line_marks; // where each run's part of lines begins (runs with lines only)
    double scatter_time = 0.0;
    double max_jacobian_ratio = 0.0;
    int32_t max_ratio_index = -1;
    bool vertex_system_changed = false;
};

// What the threads of one pass share.
struct element_loop_t {
    element_loop_t(uint8_t f, const assembly_state_t* s, const element_inputs_t* i,
                   const std::vector<listed_element_t>* l, const element_colours_t* c,
                   std::vector<thread_stage_t>* t)
        : full(f), state(s), inputs(i), list(l), colours(c), stages(t)
    {
    }
    uint8_t full;
    const assembly_state_t* state;
    const element_inputs_t* inputs;
    const std::vector<listed_element_t>* list;
    const element_colours_t* colours;
    std::vector<thread_stage_t>* stages;
    LoopFailures failures;
    RunProgress progress;
    std::atomic<int32_t> next_run{0};
};

// Every element starts with no mass: a contact pair adds none.
void ZeroMasses(thread_stage_t& stage)
{
    std::fill(std::begin(stage.lumped), std::end(stage.lumped), 0.0);
    std::fill(std::begin(stage.rotary), std::end(stage.rotary), SymMat3d{});
}

// The dynamic solver's shell: masses, rotary inertias and, with a prestress, the geometric
// stiffness of the motion of its vertices.
void ComputeShellDyn(thread_stage_t& stage, const elem_t* e, double thickness, const element_inputs_t& inputs)
{
    const dynamic_assembly_t& dynamic = *inputs.dynamic;
    ZeroMasses(stage);
    Mat6d* second = stage.second6.empty() ? nullptr : stage.second6.data();
    if (second)
        std::fill(stage.second6.begin(), stage.second6.end(), Mat6d{});
    Vec3d motion[thread_stage_t::SHELL_VERTICES][2];
    const bool prestressed = dynamic.shell_motion != nullptr;
    if (prestressed) {
        for (int32_t k = 0; k < thread_stage_t::SHELL_VERTICES; ++k) {
            const int32_t entity = e->slots[k];
            int64_t at = entity;
            if (model_type == MT_MIXED)
                at = dynamic.class_index_map && entity >= 0 && static_cast<size_t>(entity) < dynamic.class_map_count
                         ? dynamic.class_index_map[entity]
                         : -1;
            if (at < 0 || static_cast<size_t>(at) >= dynamic.shell_motion_count)
                InternalError("Node %d has no place in the prestress motion", entity);
            const Vec6f& node_motion = dynamic.shell_motion[at];
            motion[k][0] = Vec3d{node_motion.tx, node_motion.ty, node_motion.tz};
            motion[k][1] = Vec3d{node_motion.rx, node_motion.ry, node_motion.rz};
        }
    }
    stage.integrator.shellMatricesDyn(stage.blocks6.data(), second, stage.load_list6[0], thickness, stage.lumped,
                                      stage.rotary, prestressed ? motion : nullptr, stage.load_list6.data() + 1,
                                      inputs);
}

// In a shell-only model the spring acts on the translations of its 6-dof nodes: its blocks
// become the translation parts of 6x6 blocks, its loads those of 6-dof loads.
void StageContactPair6(thread_stage_t& stage, int32_t n)
{
    const Mat3d zero{};
    for (int32_t k = 0; k < n * (n + 1) / 2; ++k)
        stage.blocks6[static_cast<size_t>(k)].setBlocks(&stage.blocks[static_cast<size_t>(k)], &zero, &zero, &zero);
    if (!stage.second6.empty())
        std::fill(stage.second6.begin(), stage.second6.end(), Mat6d{});
    std::fill(stage.vectors6.begin(), stage.vectors6.end(), Vec6d{});
    const Vec3d* loads = stage.load_list[0];
    for (int32_t a = 0; a < n; ++a)
        stage.load_list6[0][a] = Vec6d{loads[a].x, loads[a].y, loads[a].z, 0.0, 0.0, 0.0};
}

// A spring contact's element: its penalty spring over the source and target functions (the
// edge entries from order 2 on; higher modes do not move an edge's midpoint). It carries no
// refinement marks: an incremental p-cycle assembles it too, or the edge modes of the parts
// it joins would stay free of it.
bool StageContactPair(element_loop_t& loop, thread_stage_t& stage, const listed_element_t& item)
{
    elem_t* e = item.element;
    ZeroMasses(stage);
    staged_element_t& slot = stage.slot;
    Mat3d* blocks = stage.blocks.data();
    Vec3d* loads = stage.vectors.data();
    const size_t n_vectors = stage.load_list.size();
    ZeroArrayVec3d(loads, static_cast<int64_t>(n_vectors * MAX_CONTACT_PAIR_FUNCTIONS));
    const int32_t n = ContactPairStiffness(blocks, loads, e, std::min(p_cycle + 1, 2));
    for (size_t v = 0; v < n_vectors; ++v)
        stage.load_list[v] = loads + v * n;
    LookUpElementDofs(e, n, slot.dofs, slot.levels);
    if (six_dof_model)
        SubtractElementKu(blocks, loads, loop.state->spring_displacements6, n, slot.dofs);
    else
        SubtractElementKu(blocks, loads, loop.state->spring_displacements, n, slot.dofs);
    if (!stage.second.empty())
        ZeroArrayMat3d(stage.second.data(), n * (n + 1) / 2);
    if (six_dof_model)
        StageContactPair6(stage, n);
    stage.face_loads.clear();
    slot.n = n;
    slot.n_vectors = n;
    return true;
}

// Computes element index of the list into the thread's stage; false when the element is
// passed over (an incremental p-cycle and no refinement marks).
bool StageElement(element_loop_t& loop, thread_stage_t& stage, int32_t index)
{
    const listed_element_t& item = (*loop.list)[index];
    elem_t* e = item.element;
    if (e->type >= ET_NODE_NODE)
        return StageContactPair(loop, stage, item);

    if (p_cycle < 2)
        e->face_load_mark = 0;
    element_order_t o;
    if (!ElementOrder(e, loop.full, &o))
        return false;

    staged_element_t& slot = stage.slot;
    ElementIntegrator& integrator = stage.integrator;
    integrator.setupElement(e, item.number, o.order, o.n);
    LookUpElementDofs(e, o.n, slot.dofs, slot.levels);

    const bool shell = e->type == ET_SHELL_TRIANGLE;
    const int32_t n_blocks = shell ? 0 : o.n_integrated * (o.n_integrated + 1) / 2;
    Mat3d* blocks = stage.blocks.data();
    Mat3d* second = stage.second.empty() ? nullptr : stage.second.data();
    ZeroArrayMat3d(blocks, n_blocks);
    if (second)
        ZeroArrayMat3d(second, n_blocks);
    Vec3d* vectors = stage.vectors.data();
    const size_t n_vectors = stage.load_list.size();
    ZeroArrayVec3d(vectors, static_cast<int64_t>(n_vectors * o.n_integrated));
    for (size_t v = 0; v < n_vectors; ++v)
        stage.load_list[v] = vectors + v * o.n_integrated;

    const dynamic_assembly_t* dynamic = loop.inputs->dynamic;
    if (shell) {
        ZeroArrayVec6d(stage.vectors6.data(), static_cast<int64_t>(stage.vectors6.size()));
        const double thickness = ShellThicknessOf(e, item.number);
        if (dynamic)
            ComputeShellDyn(stage, e, thickness, *loop.inputs);
        else
            integrator.shellMatrices(stage.blocks6.data(), stage.load_list6[0], thickness,
                                     stage.load_list6.data() + 1, *loop.inputs);
    } else if (dynamic) {
        ZeroMasses(stage);
        integrator.solidMatricesDyn(blocks, second, stage.lumped, stage.load_list.data() + 2, *loop.state,
                                    *loop.inputs, dynamic->solid_prestress, e->slots);
    } else {
        integrator.solidMatrices(blocks, stage.load_list.data(), *loop.state, *loop.inputs);
    }
    if (o.n_integrated > o.n) {
        DropInteriorColumn(blocks, o.n_integrated);
        if (second)
            DropInteriorColumn(second, o.n_integrated);
    }
    e->aspect_ratio = StoredAspectRatio(integrator.aspectRatio());

    stage.face_loads.clear();
    if (loop.inputs->scattered_loads)
        IntegrateElementLoads(stage.face_loads3, stage.face_loads6, e, &integrator, loop.full, *loop.inputs,
                              &stage.face_loads);

    slot.n = o.n;
    slot.n_vectors = o.n_integrated;
    return true;
}

// The scatter of the staged element and the thread's figures of the pass. No other element
// of its colour shares a row with it: nothing is locked.
void ScatterElement(element_loop_t& loop, thread_stage_t& stage, int32_t index)
{
    const staged_element_t& slot = stage.slot;
    const double t = GetTime(0);
    element_scatter_t s;
    s.n = slot.n;
    s.element = (*loop.list)[index].element;
    s.blocks = stage.blocks.data();
    s.second = stage.second.empty() ? nullptr : stage.second.data();
    s.loads = stage.load_list[0];
    s.internal_force = stage.load_list[1];
    s.internal_force_target = loop.state->internal_force;
    s.n_body_loads = loop.inputs->n_body_loads;
    s.body_loads = stage.load_list.data() + 2;
    s.first_body_load_case = static_cast<int32_t>(press_bcs.size());
    s.dofs = slot.dofs;
    s.levels = slot.levels;
    if (s.element->type == ET_SHELL_TRIANGLE || (six_dof_model && s.element->type >= ET_NODE_NODE)) {
        s.shell = true;
        s.blocks6 = stage.blocks6.data();
        s.loads6 = stage.load_list6[0];
        s.body_loads6 = stage.load_list6.data() + 1;
        s.loads = nullptr;
        s.internal_force = nullptr;
        s.body_loads = nullptr;
    }
    if (s.element->type < ET_SHELL_TRIANGLE)
        s.interior = stage.integrator.interiorCondensation();
    s.lumped = stage.lumped;
    s.rotary = stage.rotary;
    const dynamic_assembly_t* dynamic = loop.inputs->dynamic;
    if (dynamic) {
        if (s.shell)
            s.second6 = stage.second6.empty() ? nullptr : stage.second6.data();
        dynamic->scatter(s, loop.full);
    } else if (loop.full)
        AssembleMatrix(s);
    else if (p_stage == -1)
        stage.vertex_system_changed = AssembleHierarchicBlocks(s) || stage.vertex_system_changed;
    else
        AssembleVertexSystem(s);
    ScatterElementLoads(stage.face_loads.data(), stage.face_loads.size());

    // Ties go to the lowest index, whatever order the elements come in; a contact pair
    // has no shape to measure.
    const double ratio = stage.integrator.storedJacobianRatio();
    if (s.element->type < ET_NODE_NODE &&
        (ratio > stage.max_jacobian_ratio ||
         (ratio == stage.max_jacobian_ratio && stage.max_ratio_index >= 0 && index < stage.max_ratio_index))) {
        stage.max_jacobian_ratio = ratio;
        stage.max_ratio_index = index;
    }
    stage.scatter_time += GetTime(0) - t;
}

// One run, once the runs it follows are scattered: its elements computed and scattered in
// their order.
void AssembleRun(element_loop_t& loop, thread_stage_t& stage, int32_t run)
{
    const element_colours_t& colours = *loop.colours;
    for (int32_t f = colours.follow_starts[run]; f < colours.follow_starts[run + 1]; ++f)
        loop.progress.waitFor(colours.follows[f]);
    const size_t held = stage.lines.size();
    for (int32_t k = colours.chunks[run]; k < colours.chunks[run + 1]; ++k) {
        const int32_t index = colours.order[k];
        if (loop.failures.settled(index))
            continue;
        stage.element_lines.clear();
        const bool done = loop.failures.run(index, &stage.element_lines, [&] {
            if (StageElement(loop, stage, index))
                ScatterElement(loop, stage, index);
        });
        if (done)
            stage.lines += stage.element_lines;
    }
    if (stage.lines.size() > held)
        stage.line_marks.push_back(line_mark_t{run, held});
    loop.progress.finish(run);
}

// After the pass, the messages of its elements run by run: colour by colour, in each colour
// in element order.
void PrintPassLines(std::vector<thread_stage_t>& stages)
{
    struct part_t {
        int32_t run;
        size_t stage, from, to;
    };
    std::vector<part_t> parts;
    for (size_t t = 0; t < stages.size(); ++t) {
        const std::vector<line_mark_t>& marks = stages[t].line_marks;
        for (size_t k = 0; k < marks.size(); ++k)
            parts.push_back(part_t{marks[k].run, t, marks[k].offset,
                                   k + 1 < marks.size() ? marks[k + 1].offset : stages[t].lines.size()});
    }
    std::sort(parts.begin(), parts.end(), [](const part_t& a, const part_t& b) { return a.run < b.run; });
    for (const part_t& part : parts) {
        std::string text = stages[part.stage].lines.substr(part.from, part.to - part.from);
        PrintHeld(&text);
    }
}

} // namespace

void RunElementLoop(int32_t count, int32_t threads, const std::function<void(int32_t, int32_t)>& body,
                    const std::function<int32_t(int32_t)>& number_of)
{
    LoopFailures failures;
#pragma omp parallel num_threads(std::max(threads, 1))
    {
        const int32_t thread = omp_get_thread_num();
#pragma omp single nowait
        solver_log.num_threads = omp_get_num_threads();
        std::string lines;
#pragma omp for schedule(static)
        for (int32_t i = 0; i < count; ++i) {
            if (failures.settled(i))
                continue;
            if (failures.run(i, &lines, [&] { body(i, thread); }))
                PrintHeld(&lines);
        }
    }
    failures.report(number_of);
}

void AssembleStiffness(uint8_t full, assembly_state_t* state, const element_inputs_t& inputs, int32_t pass)
{
    Message("Enter AssembleStiffness\n\n");
    const int32_t threads = std::max<int32_t>(omp, 1);
    const std::vector<listed_element_t> list = BuildElementList(pass);
    std::vector<thread_stage_t> stages;
    stages.reserve(static_cast<size_t>(threads));
    // Parallel threads only read the thickness map.
    if (mesh_header[MH_SHELL_ELEMS] > 0)
        shell_thickness.makeResident();
    // A pass without elements (most often the replacement springs') opens no threads.
    const int32_t team = list.empty() ? 0 : threads;
    for (int32_t t = 0; t < team; ++t)
        stages.emplace_back(inputs.n_body_loads, solution_type == ST_BUCKLING);

    std::vector<const elem_t*> records(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        records[i] = list[i].element;
    const element_colours_t& colours = ColoursOf(records);

    element_loop_t loop(full, state, &inputs, &list, &colours, &stages);
    loop.progress.start(colours.runs());
    const double t0 = GetTime(0);
    // The runs go out in colour order to whichever thread is free; each waits only for the
    // runs its own follows.
    if (team > 0) {
#pragma omp parallel num_threads(team)
        {
#pragma omp master
            solver_log.num_threads = omp_get_num_threads();
            thread_stage_t& stage = stages[omp_get_thread_num()];
            for (int32_t run = loop.next_run++; run < colours.runs(); run = loop.next_run++)
                AssembleRun(loop, stage, run);
        }
    }
    PrintPassLines(stages);
    loop.failures.report([&list](int32_t index) { return list[index].number; });

    // The scatter's share of the wall time: the mean over the threads.
    double scatter_time = 0.0, max_jacobian_ratio = 0.0;
    int32_t max_ratio_index = -1;
    for (const thread_stage_t& s : stages) {
        scatter_time += s.scatter_time / threads;
        state->vertex_system_changed = state->vertex_system_changed || s.vertex_system_changed;
        if (s.max_ratio_index >= 0 &&
            (s.max_jacobian_ratio > max_jacobian_ratio ||
             (s.max_jacobian_ratio == max_jacobian_ratio && (max_ratio_index < 0 || s.max_ratio_index < max_ratio_index)))) {
            max_jacobian_ratio = s.max_jacobian_ratio;
            max_ratio_index = s.max_ratio_index;
        }
    }
    solver_log.calculate_matrix.add(GetTime(0) - t0 - scatter_time);
    solver_log.assembly_time.add(scatter_time);

    Message("maxJacRatio = %.4g is reached at element %d\n", max_jacobian_ratio, max_ratio_index);
    Message("Exit AssembleStiffness\n\n");
}
