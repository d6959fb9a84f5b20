/*
 * Finds the rigid motions that the constraints of each graph component leave free and takes them
 * out of solver vectors. Constraint directions are collected per component as orthonormal
 * 6-vectors, and the free modes are whatever completes that basis. storeVectors expands the modes
 * to nodal vectors in the work file; LoadRigidModeVectors reads them back and orthonormalises them
 * into a global list, which the projection functions subtract. Call init before adding
 * constraints, store before loading, and empty the list before loading again.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/array_dumps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "elements/vector_ops.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"

namespace LIBNS {

RigidModes rigidModes;
RigidModeVectorList rigidModeVectors;

namespace {

constexpr int N = LIB_NDOF;

// Dof nodes of a stored vector.
int32_t StoredLength()
{
#if LIB_NDOF == 3
    return DofNodeCount(true);
#else
    return n_vertex_nodes;
#endif
}

// The dof nodes a projection covers.
int32_t ProjectedLength(int32_t n) { return std::max(0, std::min(StoredLength(), n)); }

// Rounds a length of 0 up to one entry, so the request is never for zero bytes; the caller
// releases the result with std::free.
NodalValue* AllocVector(int32_t length)
{
    return static_cast<NodalValue*>(Allocate(sizeof(NodalValue) * static_cast<size_t>(std::max(length, 1)), nullptr));
}

double RotationNorm2(const Vec6d& v) { return v.rx * v.rx + v.ry * v.ry + v.rz * v.rz; }

// The displacement t + w x x of the point.
Vec3d RigidDisplacement(const Vec6d& mode, const Vec3f& point)
{
    const Vec3d t{mode.tx, mode.ty, mode.tz};
    const Vec3d w{mode.rx, mode.ry, mode.rz};
    Vec3d u = *CrossVec3dVec3fTmp(&w, &point);
    return *AddAssignVec3d(&u, &t);
}

bool SeveralSupercomponents() { return node_components.componentCount() > 1; }

// The graph component of a vertex node, or of an edge through its first end.
int32_t PartOfEntity(int32_t entity)
{
    if (entity >= n_vertex_nodes)
        entity = edge_nodes[entity - n_vertex_nodes][0];
    return node_components.component[entity];
}

} // namespace

void RigidModes::init(int32_t* count)
{
    nModes = -1;
    // The pointer is kept, not the number: countModes reads through it later, so the variable must
    // stay alive, while the records keep the size set here.
    graphComponents = count;
    components.resize(static_cast<size_t>(count ? std::max(*count, 0) : 0));
    const Vec3d origin{0.0, 0.0, 0.0};
    for (int32_t i = 0; i < static_cast<int32_t>(components.size()); ++i) {
        components[i].count = 0;
        // Bit i of the mask fixes component i in the order tx, ty, tz, rx, ry, rz. 28 = 4 + 8 + 16
        // fixes tz, rx and ry and leaves three modes; 61 fixes all but ty and leaves one.
        if (model_type == MT_PSTRESS || model_type == MT_PSTRAIN)
            addConstraints(i, 28, nullptr, origin);
        else if (model_type == MT_AXISYM)
            addConstraints(i, 61, nullptr, origin);
    }
}

void RigidModes::addConstraints(int32_t component, uint32_t mask, const Mat3d* frame, Vec3d point)
{
    if (component < 0 || component >= static_cast<int32_t>(components.size()))
        InternalError("Rigid modes of component %d are not set up", component);
    // The cached count no longer holds once a direction is added.
    nModes = -1;
    components[component].addConstraints(mask, frame, point);
}

int32_t RigidModes::countModes()
{
    if (nModes >= 0)
        return nModes;
    nModes = 0;
    const int32_t n = std::min(graphComponents ? *graphComponents : 0, static_cast<int32_t>(components.size()));
    if (n <= 0)
        return 0;
    // With one supercomponent every fix went into every component: component 0 stands for all.
    const int32_t counted = SeveralSupercomponents() ? n : 1;
    for (int32_t i = 0; i < counted; ++i) {
        // Six motions less the independent constraints: a plane stress component with nothing else
        // fixed has count 3 and so 3 free modes.
        const int32_t free = 6 - components[i].count;
        Message("Component %d, found %d rigid body modes\n", i, free);
        nModes += free;
        if (info > 0)
            PrintDoubleArray(nullptr, &modes(i)->tx, 6 * free, 6);
    }
    return nModes;
}

// More than a query: it may switch the soft spring on. The spring's state is read again
// afterwards, so the answer is 0 once the spring is on. A set rbm takes this route even when no
// free mode is counted.
int32_t RigidModes::activeCount()
{
    if (solution_type == ST_BUCKLING)
        return 0;
    const bool pins = contactManager && !contactManager->pinContacts.empty();
    if ((countModes() > 0 || rbm) && (SeveralSupercomponents() || pins) && spring.isOff())
        spring.escalate();
    return spring.isOff() ? countModes() : 0;
}

int32_t RigidModes::storedCount()
{
    if (solution_type == ST_BUCKLING)
        return countModes();
    return activeCount();
}

// Completes the constraint basis by Gram-Schmidt: each unit vector loses its part along the
// vectors already held and is kept if something remains. count is left alone, so the modes sit in
// the unused tail of vectors, are rebuilt on each call and can be overwritten by a later
// addConstraints. With tz, rx and ry held, the unit vectors tx, ty and rz survive.
Vec6d* RigidModes::modes(int32_t component)
{
    ComponentModes& c = components[component];
    int32_t k = c.count;
    for (int e = 0; e < 6 && k < 6; ++e) {
        Vec6d& v = c.vectors[k];
        v = Vec6d{};
        Components(&v)[e] = 1.0;
        for (int32_t j = 0; j < k; ++j) {
            const double along = DotVec6d(&v, &c.vectors[j]);
            SubAssignVec6d(&v, ScaleVec6dTmp(&c.vectors[j], along));
        }
        const double norm2 = DotVec6d(&v, &v);
        if (norm2 > 1e-12) {
            DivideAssignVec6d(&v, std::sqrt(norm2));
            ++k;
        }
    }
    // The sort starts at count because the entries before it are the constraints, which must stay
    // in front.
    std::stable_sort(c.vectors + c.count, c.vectors + 6,
                     [](const Vec6d& a, const Vec6d& b) { return RotationNorm2(a) < RotationNorm2(b); });
    return &c.vectors[c.count];
}

void RigidModes::storeVectors()
{
    if (storedCount() <= 0)
        return;
    const int32_t length = StoredLength();
    NodalValue* v = AllocVector(length);
    // The start is noted before the first write, as LoadRigidModeVectors seeks back to it and
    // reads the vectors in the order written here.
    rigidModesPos = work_file.seekStored(-1);
    // A buckling run of several parts deflates the rigid motions of each part: its modes,
    // zero beside it (a motion of all parts together left each part's own free, and the
    // quotient along them unbounded). Otherwise component 0 stands for the model.
    const bool per_part = solution_type == ST_BUCKLING && SeveralSupercomponents();
    if (per_part && (!node_components.component || (LIB_NDOF == 3 && length > n_vertex_nodes && !edge_nodes)))
        InternalError("The node components or the edge nodes are not in memory for the rigid body modes");
    const int32_t parts = per_part ? static_cast<int32_t>(components.size()) : 1;
    // Every entry on its own: a large free model fills its vectors on every thread at each
    // assembly.
    const int32_t threads = std::max<int32_t>(omp, 1);
    for (int32_t part = 0; part < parts; ++part) {
        const Vec6d* mode = modes(part);
        for (int32_t k = 0; k < 6 - components[part].count; ++k) {
            const Vec3d w{mode[k].rx, mode[k].ry, mode[k].rz};
#if LIB_NDOF == 3
#pragma omp parallel for num_threads(threads) schedule(static)
            for (int32_t s = 0; s < length; ++s) {
                const dof_node_owner_t owner = DofNodeToEntity(s);
                v[s] = owner.rotational ? w : RigidDisplacement(mode[k], node_xyz[owner.entity]);
                if (per_part && PartOfEntity(owner.entity) != part)
                    v[s] = Vec3d{0.0, 0.0, 0.0};
            }
            MidNodesToEdgeModes(v);
#else
#pragma omp parallel for num_threads(threads) schedule(static)
            for (int32_t j = 0; j < length; ++j) {
                const Vec3d t = RigidDisplacement(mode[k], node_xyz[j]);
                v[j].setHalves(&t, &w);
                if (per_part && PartOfEntity(j) != part)
                    v[j] = NodalValue{};
            }
#endif
            work_file.write(v, sizeof(NodalValue), static_cast<uint64_t>(length));
        }
    }
    std::free(v);
}

// Adds to the list without clearing it: vectors left from an earlier load would take part in the
// projection, and reloaded copies of them would be dropped as repeats. In a buckling run
// activeCount is 0 and nothing is loaded.
void LoadRigidModeVectors()
{
    const int32_t length = StoredLength();
#if LIB_NDOF == 3
    // The first level works on the vertex rows alone.
    const int32_t used = DofNodeCount(p_cycle != 0);
#else
    const int32_t used = length;
#endif
    NodalValue* v = AllocVector(length);
    work_file.seekStored(rigidModesPos);
    const int32_t count = rigidModes.activeCount();
    for (int32_t k = 0; k < count; ++k) {
        work_file.read(v, sizeof(NodalValue), static_cast<uint64_t>(length));
        const double before = NodalDot(v, v, used);
        // The list so far is orthonormal over the first used nodes, so the rest of v is orthogonal
        // to it. Entries past used are neither projected nor scaled, which ties the list to the
        // level it was loaded for.
        ProjectOutRigidModes(v, used);
        // The test below is relative to the squared length before projection, and its negated form
        // also skips a zero vector and a NaN.
        const double norm2 = NodalDot(v, v, used);
        // A mode that moves none of the dof nodes, or repeats the motion of those before it,
        // has no direction of its own.
        if (!(norm2 > 1e-12 * before))
            continue;
        const double scale = 1.0 / std::sqrt(norm2);
        for (int32_t i = 0; i < used; ++i) {
            double* vi = Components(&v[i]);
            for (int c = 0; c < N; ++c)
                vi[c] *= scale;
        }
        AppendRigidModeVector(v);
    }
    std::free(v);
}

void AppendRigidModeVector(const NodalValue* v)
{
    const int32_t length = StoredLength();
    RigidModeVector* node = static_cast<RigidModeVector*>(Allocate(sizeof(RigidModeVector), nullptr));
    node->next = nullptr;
    node->data = AllocVector(length);
    if (length > 0)
        std::memcpy(node->data, v, sizeof(NodalValue) * static_cast<size_t>(length));
    if (rigidModeVectors.tail)
        rigidModeVectors.tail->next = node;
    else
        rigidModeVectors.head = node;
    rigidModeVectors.tail = node;
}

void FreeRigidModeVectors()
{
    RigidModeVector* node = rigidModeVectors.head;
    while (node) {
        RigidModeVector* next = node->next;
        std::free(node->data);
        std::free(node);
        node = next;
    }
    rigidModeVectors.head = rigidModeVectors.tail = nullptr;
}

// Takes the vectors one after another, each coefficient from v as already reduced. Since the set
// is orthonormal, a coefficient of 3 removes 3 s and leaves a product of 0 with s. n is cut to the
// stored length, and a negative n changes nothing.
void ProjectOutRigidModes(NodalValue* v, int32_t n)
{
    const int32_t length = ProjectedLength(n);
    for (RigidModeVector* s = rigidModeVectors.head; s; s = s->next) {
        const double c = NodalDot(v, s->data, length);
        for (int32_t i = 0; i < length; ++i) {
            double* vi = Components(&v[i]);
            const double* si = Components(&s->data[i]);
            for (int k = 0; k < N; ++k)
                vi[k] -= c * si[k];
        }
    }
}

void ProjectOutRigidModesFloat(NodalValueF* v, int32_t n)
{
    const int32_t length = ProjectedLength(n);
    for (RigidModeVector* s = rigidModeVectors.head; s; s = s->next) {
        // The coefficient and its product with s stay in double; rounding to float comes just
        // before the subtraction.
        const double c = DotArrayFloatDouble(v, s->data, length);
        for (int32_t i = 0; i < length; ++i) {
            float* vi = Components(&v[i]);
            const double* si = Components(&s->data[i]);
            for (int k = 0; k < N; ++k)
                vi[k] = vi[k] - static_cast<float>(c * si[k]);
        }
    }
}

} // namespace LIBNS
