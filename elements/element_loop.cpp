#include "elements/element_loop.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/body_loads.h"
#include "control/globals.h"
#include "control/loads.h"
#include "control/materials.h"
#include "control/model.h"
#include "elements/block_scatter.h"
#include "elements/element_integrator.h"
#include "elements/element_loads.h"
#include "elements/nodal_arrays.h"
#include "elements/shape_functions.h"
#include "sparse/globals.h"

namespace {

constexpr int32_t MAX_ELEMENT_BLOCKS = MAX_ELEMENT_FUNCTIONS * (MAX_ELEMENT_FUNCTIONS + 1) / 2;
constexpr int8_t REPLACEMENT_SPRING = 7;
constexpr uint32_t LARGEST_ASPECT_RATIO = (1u << 12) - 1; // what elem_t::aspect_ratio holds

struct listed_element_t {
    elem_t* element;
    int32_t number; // 1-based record number: the mesh elements, then the contact pairs
};

// The rows of the per-thread buffers, one row per thread, allocated once per pass and
// sized for the largest element.
struct thread_buffers_t {
    explicit thread_buffers_t(int32_t threads) : rows(threads)
    {
        const Mat3d zero_block{};
        const Vec3d zero3{0.0, 0.0, 0.0};
        const Vec6d zero6{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        blocks = AllocArray2dMat3d(threads, MAX_ELEMENT_BLOCKS, &zero_block);
        loads = AllocArray2dVec3d(threads, MAX_ELEMENT_FUNCTIONS, &zero3);
        loads6 = AllocArray2dVec6d(threads, MAX_ELEMENT_FUNCTIONS, &zero6);
        if (solution_type == ST_BUCKLING)
            second = AllocArray2dMat3d(threads, MAX_ELEMENT_BLOCKS, &zero_block);
    }
    ~thread_buffers_t()
    {
        FreeArray2d(blocks, rows);
        FreeArray2d(loads, rows);
        FreeArray2d(loads6, rows);
        FreeArray2d(second, rows);
    }
    thread_buffers_t(const thread_buffers_t&) = delete;
    thread_buffers_t& operator=(const thread_buffers_t&) = delete;

    int32_t rows;
    Mat3d** blocks = nullptr;  // element blocks, upper triangle by rows
    Vec3d** loads = nullptr;   // element loads, one per local function
    Vec6d** loads6 = nullptr;  // face loads of shells in mixed models
    Mat3d** second = nullptr;  // initial-stress blocks, buckling only
};

// What the threads of one pass share; the figures are written inside the critical section.
struct element_loop_t {
    uint8_t full;
    const assembly_state_t* state;
    const std::vector<listed_element_t>* list;
    thread_buffers_t* buffers;
    std::vector<ElementIntegrator>* integrators;
    double critical_time = 0.0;
    double max_jacobian_ratio = 0.0;
    int32_t max_ratio_index = -1;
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
bool ElementOrder(const elem_t* e, uint8_t full, element_order_t* out)
{
    const elem_type_t& t = elem_types[e->type];
    const int32_t V = t.n_vertices, E = t.n_edges, F = t.n_faces;
    *out = element_order_t{1, V, V};
    if (p_stage == 1 || (p_cycle == 0 && full) || e->type == ET_SHELL_TRIANGLE)
        return true;
    if (!full && e->refine_marks == 0)
        return false;
    switch (p_cycle) {
    case 1:
        *out = element_order_t{2, V + E, V + E};
        break;
    case 2:
        *out = element_order_t{3, V + 2 * E + F, V + 2 * E + F};
        break;
    case 3:
        *out = element_order_t{4, V + 3 * E + 3 * F, V + 3 * E + 3 * F + 1};
        break;
    default:
        FatalError(1, "No element order is defined for p level %d", p_cycle);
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

// The scatter of one element and the figures of the pass, in the program-wide critical
// section. Nothing may leave the section by an exception: a failure is rethrown after it.
void ScatterElement(element_loop_t& loop, const element_scatter_t& s, elem_t* e, Vec3d* loads, Vec6d* loads6,
                    ElementIntegrator& integrator, int32_t index)
{
    const double ratio = integrator.storedJacobianRatio();
    std::exception_ptr failure;
#pragma omp critical
    {
        const double t = GetTime(0);
        try {
            if (loop.full)
                AssembleMatrix(s);
            else if (p_stage == -1)
                AssembleHierarchicBlocks(s);
            else
                AssembleVertexSystem(s);
            if (ScatteredLoads())
                AssembleElementLoads(loads, loads6, e, &integrator, loop.full);
        } catch (...) {
            failure = std::current_exception();
        }
        if (ratio > loop.max_jacobian_ratio) {
            loop.max_jacobian_ratio = ratio;
            loop.max_ratio_index = index;
        }
        loop.critical_time += GetTime(0) - t;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void AssembleStiffnessLoop(element_loop_t& loop, int32_t index, int32_t thread)
{
    const listed_element_t& item = (*loop.list)[index];
    elem_t* e = item.element;
    if (e->type >= ET_NODE_NODE)
        FatalError(12, "Contact-pair element %d cannot be assembled: spring contact elements are not available",
                   item.number);
    if (e->type == ET_SHELL_TRIANGLE)
        FatalError(12, "Shell element %d cannot be assembled: shell elements are not available", item.number);

    if (p_cycle < 2)
        e->face_load_mark = 0;
    element_order_t o;
    if (!ElementOrder(e, loop.full, &o))
        return;

    ElementIntegrator& integrator = (*loop.integrators)[thread];
    integrator.setupElement(e, item.number, o.order, o.n);

    const size_t n_body = body_loads.size();
    std::vector<Vec3d> internal(MAX_ELEMENT_FUNCTIONS, Vec3d{0.0, 0.0, 0.0});
    std::vector<Vec3d> body(n_body * MAX_ELEMENT_FUNCTIONS, Vec3d{0.0, 0.0, 0.0});
    std::vector<Vec3d*> body_vectors(n_body);
    for (size_t b = 0; b < n_body; ++b)
        body_vectors[b] = &body[b * MAX_ELEMENT_FUNCTIONS];

    thread_buffers_t& buffers = *loop.buffers;
    Mat3d* blocks = buffers.blocks[thread];
    Mat3d* second = buffers.second ? buffers.second[thread] : nullptr;
    Vec3d* loads = buffers.loads[thread];
    const int32_t n_blocks = o.n_integrated * (o.n_integrated + 1) / 2;
    ZeroArrayMat3d(blocks, n_blocks);
    if (second)
        ZeroArrayMat3d(second, n_blocks);
    ZeroArrayVec3d(loads, o.n_integrated);

    integrator.solidMatrices(blocks, loads, internal.data(), *loop.state, body_vectors.data());
    if (o.n_integrated > o.n) {
        DropInteriorColumn(blocks, o.n_integrated);
        if (second)
            DropInteriorColumn(second, o.n_integrated);
    }
    e->aspect_ratio = StoredAspectRatio(integrator.aspectRatio());

    element_scatter_t s;
    s.n = o.n;
    s.element = e;
    s.blocks = blocks;
    s.second = second;
    s.loads = loads;
    s.internal_force = internal.data();
    s.internal_force_target = loop.state->internal_force;
    s.n_body_loads = static_cast<int32_t>(n_body);
    s.body_loads = body_vectors.data();
    s.first_body_load_case = static_cast<int32_t>(press_bcs.size());
    ScatterElement(loop, s, e, loads, buffers.loads6[thread], integrator, index);
}

} // namespace

void RunElementLoop(int32_t count, int32_t threads, const std::function<void(int32_t, int32_t)>& body,
                    const std::function<int32_t(int32_t)>& number_of)
{
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    int32_t failed_index = -1;
    std::exception_ptr failure;
    std::string failure_text;
    auto record = [&](int32_t i, std::exception_ptr error, const char* text) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (failed_index < 0 || i < failed_index) {
            failed_index = i;
            failure = error;
            failure_text = text;
        }
        stop.store(true, std::memory_order_relaxed);
    };

#pragma omp parallel num_threads(std::max(threads, 1))
    {
        const int32_t thread = omp_get_thread_num();
#pragma omp single nowait
        solver_log.num_threads = omp_get_num_threads();
#pragma omp for schedule(static)
        for (int32_t i = 0; i < count; ++i) {
            if (stop.load(std::memory_order_relaxed))
                continue;
            try {
                body(i, thread);
            } catch (const Error&) {
                record(i, std::current_exception(), "");
            } catch (const std::exception& x) {
                record(i, nullptr, x.what());
            } catch (...) {
                record(i, nullptr, "unknown exception");
            }
        }
    }

    if (failed_index < 0)
        return;
    if (failure)
        std::rethrow_exception(failure);
    FatalError(1, "Evaluation of element %d failed: %s", number_of(failed_index), failure_text.c_str());
}

void AssembleStiffness(uint8_t full, assembly_state_t* state, int32_t pass)
{
    Message("Enter AssembleStiffness\n\n");
    // The temperature table of the thermal load file is not read into the model.
    if (thermal)
        FatalError(1, "Thermal loads cannot be assembled: the temperatures of the thermal load file are not read");
    const int32_t threads = std::max<int32_t>(omp, 1);
    thread_buffers_t buffers(threads);
    const std::vector<listed_element_t> list = BuildElementList(pass);
    std::vector<ElementIntegrator> integrators(static_cast<size_t>(threads),
                                               ElementIntegrator(ET_TETRAHEDRON, 0, 1, 4, 4));

    element_loop_t loop{full, state, &list, &buffers, &integrators};
    const double t0 = GetTime(0);
    RunElementLoop(
        static_cast<int32_t>(list.size()), threads,
        [&loop](int32_t index, int32_t thread) { AssembleStiffnessLoop(loop, index, thread); },
        [&list](int32_t index) { return list[index].number; });
    solver_log.calculate_matrix.add(GetTime(0) - t0 - loop.critical_time);
    solver_log.assembly_time.add(loop.critical_time);

    Message("maxJacRatio = %.4g is reached at element %d\n", loop.max_jacobian_ratio, loop.max_ratio_index);
    Message("Exit AssembleStiffness\n\n");
}
