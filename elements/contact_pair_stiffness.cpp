/*
 * Builds the matrix and load vector of a contact pair from a single spring matrix: LocalFunctions
 * gives each local function a signed weight, and every block is the spring matrix scaled by the
 * two weights it couples. ContactPairStiffness finds the contact through the record's material_set
 * and passes it to ContactPairMatrices. SubtractElementKu works on the finished K and f, so it has
 * to run after them and with the same n.
 */
#include "elements/contact_pair_stiffness.h"

#include "contact/contact_blocks.h"
#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "elements/integrator/shape_functions.h"

namespace {

// The target dimension a record type pairs its source with.
constexpr int8_t TARGET_OF_TYPE[10] = {-1, -1, -1, -1, -1, TARGET_NODE, TARGET_EDGE, TARGET_FACE, TARGET_EDGE,
                                       TARGET_FACE};

struct local_functions_t {
    int32_t n = 0;
    double w[MAX_CONTACT_PAIR_FUNCTIONS] = {}; // signed weights: + source, - target
};

// The source entries are weighted to give the source point, the target entries to give the
// target point; the element acts on their difference.
local_functions_t LocalFunctions(uint32_t type, const Contact& c, int32_t level)
{
    // The range test comes first, so the table is indexed only with pair types.
    if (type < ET_NODE_NODE || type > ET_EDGE_TRIANGLE || c.tDim != TARGET_OF_TYPE[type])
        FatalError(FATAL_INTERNAL, "Contact-pair element of type %u does not match its contact", type);
    const bool edges = level >= 2;
    const bool edge_source = type == ET_EDGE_EDGE || type == ET_EDGE_TRIANGLE;
    const int32_t n_vertices = c.tDim + 1; // of the target
    const int32_t n_targets = c.nTargetNodes(edges);
    double tw[6];
    c.targetWeights(tw, false);

    local_functions_t l;
    auto add = [&l](double w) { l.w[l.n++] = w; };
    // Half of each end vertex puts the source point at the middle of its edge.
    if (edge_source) {
        add(0.5);
        add(0.5);
    } else {
        add(1.0);
    }
    for (int32_t i = 0; i < n_vertices; ++i)
        add(-tw[i]);
    // The source's edge mode goes after the target's vertices, because local functions list all
    // vertices before the edge modes.
    if (edges && edge_source)
        add(edge_mode_mid);
    for (int32_t i = n_vertices; i < n_targets; ++i)
        add(-tw[i]);
    return l;
}

// Needs i <= j. With n = 4, row 1 starts at block 4, so (1, 2) gives 4 - 0 + 1 = 5.
int32_t PackedBlockIndex(int32_t n, int32_t i, int32_t j) { return i * n - i * (i - 1) / 2 + (j - i); }

template <typename Manager>
const Contact& SpringContactIn(const Manager& manager, int32_t spring)
{
    if (spring < 0 || spring >= static_cast<int32_t>(manager.springContacts.size()))
        InternalError("A contact-pair element names the missing spring contact %d", spring);
    return manager.springContacts[spring];
}

} // namespace

int32_t ContactPairMatrices(Mat3d* K, Vec3d* f, uint32_t type, const Contact& c, int32_t level)
{
    const local_functions_t l = LocalFunctions(type, c, level);
    // A switchable contact that is off carries nothing.
    const bool active = !c.isSwitchable() || c.isOn();
    // An inactive contact still fills all its blocks and loads, with zeros, and returns the full
    // n.
    const double kn = active ? c.stiffness[0] : 0.0;
    const double kt = active ? c.stiffness[1] : 0.0;
    const Mat3d spring_matrix = SpringMatrix(kn, kt, c.direction);
    const double preload = active && c.isSwitchable() ? c.distance * kn : 0.0;
    int32_t k = 0;
    for (int32_t a = 0; a < l.n; ++a) {
        f[a] = Vec3d{l.w[a] * preload * c.direction.x, l.w[a] * preload * c.direction.y,
                     l.w[a] * preload * c.direction.z};
        // Weights 1 and -0.5 give a coupling block of -0.5 times the spring matrix and a target
        // diagonal of 0.25 times it.
        for (int32_t b = a; b < l.n; ++b, ++k)
            for (int i = 0; i < 9; ++i)
                K[k].a[i] = l.w[a] * l.w[b] * spring_matrix.a[i];
    }
    return l.n;
}

int32_t ContactPairStiffness(Mat3d* K, Vec3d* f, const elem_t* record, int32_t level)
{
    const int32_t spring = static_cast<int32_t>(record->material_set);
    // Without the explicit reference return type the lambda would return a copy of the contact.
    const Contact& c = WithActiveManager([&](const auto& manager) -> const Contact& {
        return SpringContactIn(manager, spring);
    });
    return ContactPairMatrices(K, f, record->type, c, level);
}

namespace {

Vec3d TranslationOf(const Vec3d& u) { return u; }
// Rotations are dropped, since the blocks are 3x3.
Vec3d TranslationOf(const Vec6d& u) { return Vec3d{u.tx, u.ty, u.tz}; }

template <class V>
void SubtractKu(const Mat3d* K, Vec3d* f, const V* u, int32_t n, const int32_t* dofs)
{
    if (solve_mode != 3 || !u)
        return;
    // K holds only the upper triangle, but the product needs all n * n pairs.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            // Every block is a multiple of the symmetric spring matrix: (j, i) is (i, j).
            const Mat3d& b = K[i <= j ? PackedBlockIndex(n, i, j) : PackedBlockIndex(n, j, i)];
            // Each dof indexes u directly, so it must be a valid row of u, not -1.
            const Vec3d x = TranslationOf(u[dofs[j]]);
            f[i].x -= b.a[0] * x.x + b.a[1] * x.y + b.a[2] * x.z;
            f[i].y -= b.a[3] * x.x + b.a[4] * x.y + b.a[5] * x.z;
            f[i].z -= b.a[6] * x.x + b.a[7] * x.y + b.a[8] * x.z;
        }
}

} // namespace

void SubtractElementKu(const Mat3d* K, Vec3d* f, const Vec3d* u, int32_t n, const int32_t* dofs)
{
    SubtractKu(K, f, u, n, dofs);
}

void SubtractElementKu(const Mat3d* K, Vec3d* f, const Vec6d* u, int32_t n, const int32_t* dofs)
{
    SubtractKu(K, f, u, n, dofs);
}
