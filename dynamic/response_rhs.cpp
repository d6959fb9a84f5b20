#include "dynamic/response_rhs.h"

#include <algorithm>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "dynamic/edge_transforms.h"
#include "dynamic/mass_diagonal.h"
#include "dynamic/modal_path.h"
#include "elements/block_scatter.h"

std::vector<WorkFileArray<Vec3f>> response_rhs;
std::vector<WorkFileArray<Vec6f>> response_rhs6;
const BaseExcitations* base_excitations = nullptr;

namespace {

// -(M v + c) in float, M the mass block and c the concentrated masses' share at the row.
Vec3f MinusMassTimes(const SymMat3d& mass, const Vec3d& v, const Vec3d& c = Vec3d{0.0, 0.0, 0.0})
{
    const Vec3d f = MulSymMat3dVec3d(mass, v);
    return Vec3f{static_cast<float>(-(f.x + c.x)), static_cast<float>(-(f.y + c.y)), static_cast<float>(-(f.z + c.z))};
}

// Mc u over a nodal field of n rows: the support motion carries the concentrated masses
// with it, and their inertia loads the model as the lumped mass's does.
template <class P, class V = typename P::value_t>
std::vector<V> ConcentratedMassTimes(const V* u, int32_t n)
{
    std::vector<V> y(static_cast<size_t>(n), V{});
    for (const ConcentratedMass& c : concentrated_masses)
        P::addConcentrated(c, y.data(), u);
    return y;
}

const SymMat3d& MassAt(const std::vector<SymMat3d>& masses, int32_t i)
{
    if (i < 0 || static_cast<size_t>(i) >= masses.size())
        FatalError(FATAL_INTERNAL, "Out of array size in the response right-hand sides");
    return masses[i];
}

int32_t BaseCount() { return base_excitations ? base_excitations->count() : 0; }

// The first force entries: copies of the per-load-case right-hand sides, parked.
template <class F>
void ParkForceRhs(std::vector<WorkFileArray<F>>& target, std::vector<std::vector<F>>& load_cases)
{
    const int32_t forces = static_cast<int32_t>(load_cases.size());
    const int32_t bases = BaseCount();
    target.resize(static_cast<size_t>(forces + bases));
    Message("%d right hand sides: %d forces, %d base excitations\n", forces + bases, forces, bases);
    for (int32_t f = 0; f < forces; ++f) {
        target[f].items = load_cases[f];
        target[f].store();
        std::vector<F>().swap(target[f].items);
    }
}

// The load lands on the free directions only: a held one carries no mass in the modes, and
// what the support's own mass asks of the support is a reaction, not a load.
template <class P, class F = typename P::float_t, class V = typename P::value_t>
void MaskHeldRows(std::vector<F>& rhs)
{
    const int32_t n = static_cast<int32_t>(rhs.size());
    std::vector<V> wide(rhs.size());
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < P::N; ++k)
            Components(&wide[i])[k] = Components(&rhs[i])[k];
    P::constraintMasks(n, wide.data());
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < P::N; ++k)
            Components(&rhs[i])[k] = static_cast<float>(Components(&wide[i])[k]);
}

void Park(std::vector<Vec3f>& items, WorkFileArray<Vec3f>& entry)
{
    entry.items.swap(items);
    entry.store();
    std::vector<Vec3f>().swap(entry.items);
}

void BuildShellRhs()
{
    ParkForceRhs(response_rhs6, load_case_rhs6);
    const int32_t forces = static_cast<int32_t>(load_case_rhs6.size());
    std::vector<Vec6d> motion;
    for (int32_t b = 0; b < BaseCount(); ++b) {
        base_excitations->motions6(b, &motion);
        if (motion.size() < static_cast<size_t>(n_vertex_nodes))
            FatalError(FATAL_INTERNAL, "The static field of base excitation %d is short", b + 1);
        WorkFileArray<Vec6f>& entry = response_rhs6[forces + b];
        entry.items.assign(static_cast<size_t>(n_vertex_nodes), Vec6f{});
        const std::vector<Vec6d> concentrated = ConcentratedMassTimes<modal_path<6>>(motion.data(), n_vertex_nodes);
        for (int32_t k = 0; k < n_vertex_nodes; ++k) {
            const Vec3f t = MinusMassTimes(MassAt(mass_diag, k), Vec3d{motion[k].tx, motion[k].ty, motion[k].tz},
                                           Vec3d{concentrated[k].tx, concentrated[k].ty, concentrated[k].tz});
            const Vec3f r = MinusMassTimes(MassAt(mass_diag6, k), Vec3d{motion[k].rx, motion[k].ry, motion[k].rz});
            entry.items[k] = Vec6f{t.x, t.y, t.z, r.x, r.y, r.z};
        }
        std::vector<Vec6d>().swap(motion);
        MaskHeldRows<modal_path<6>>(entry.items);
        entry.store();
        std::vector<Vec6f>().swap(entry.items);
    }
    std::vector<std::vector<Vec6f>>().swap(load_case_rhs6);
}

// The row of an entity's translation in the level's fields: a vertex's dof node, an edge's
// quadratic mode (-1 for none).
int32_t TranslationRow(int32_t entity)
{
    return entity < n_vertex_nodes ? EntityToDofNode(entity, false) : lib3::EdgeModeRow(entity - n_vertex_nodes);
}

void BuildSolidRhs()
{
    ParkForceRhs(response_rhs, load_case_rhs);
    const int32_t forces = static_cast<int32_t>(load_case_rhs.size());
    const int32_t all = LevelFieldLength();
    std::vector<Vec3d> displacement;
    std::vector<Vec6d> motion;
    std::vector<Vec3f> rhs;
    std::vector<Vec3d> field; // the static field in the rows, for the concentrated masses
    auto set = [&](int32_t d, const Vec3d& v) {
        if (d >= all)
            FatalError(FATAL_INTERNAL, "Out of array size in the response right-hand sides");
        if (d >= 0) {
            rhs[d] = MinusMassTimes(MassAt(mass_diag, d), v);
            field[d] = v;
        }
    };
    for (int32_t b = 0; b < BaseCount(); ++b) {
        rhs.assign(static_cast<size_t>(all), Vec3f{0.0f, 0.0f, 0.0f});
        field.assign(static_cast<size_t>(all), Vec3d{0.0, 0.0, 0.0});
        // The static fields hold every entity's value at its point, edges at their mid-points.
        base_excitations->displacements3(b, &displacement);
        // Without the class lists every entity is of the 3-dof class.
        const size_t three = class3_entities.empty() ? std::min(displacement.size(), static_cast<size_t>(n_entities))
                                                     : std::min(displacement.size(), class3_entities.size());
        for (size_t i = 0; i < three; ++i)
            set(TranslationRow(EntityOfClassIndex(static_cast<int32_t>(i), false)), displacement[i]);
        std::vector<Vec3d>().swap(displacement);
        base_excitations->motions6(b, &motion);
        const size_t six = std::min(motion.size(), class6_entities.size());
        for (size_t i = 0; i < six; ++i) {
            const int32_t e = EntityOfClassIndex(static_cast<int32_t>(i), true);
            set(TranslationRow(e), Vec3d{motion[i].tx, motion[i].ty, motion[i].tz});
            // The solid edges under shells have a quadratic mode, but no rotation.
            if (e < n_vertex_nodes)
                set(EntityToDofNode(e, true), Vec3d{motion[i].rx, motion[i].ry, motion[i].rz});
        }
        std::vector<Vec6d>().swap(motion);
        if (!concentrated_masses.empty()) {
            const std::vector<Vec3d> concentrated = ConcentratedMassTimes<modal_path<3>>(field.data(), all);
            for (int32_t d = 0; d < all; ++d)
                rhs[d] = Vec3f{static_cast<float>(rhs[d].x - concentrated[d].x),
                               static_cast<float>(rhs[d].y - concentrated[d].y),
                               static_cast<float>(rhs[d].z - concentrated[d].z)};
        }
        // The edge rows carry mid-edge forces; the unknowns there are edge-mode amplitudes.
        if (all > DofNodeCount(false))
            lib3::NodalToHierarchicEdgesF(rhs.data());
        MaskHeldRows<modal_path<3>>(rhs);
        Park(rhs, response_rhs[forces + b]);
    }
    std::vector<std::vector<Vec3f>>().swap(load_case_rhs);
}

} // namespace

void BuildResponseRhs()
{
    if (six_dof_model)
        BuildShellRhs();
    else if (p_stage == -1 || num3Dnodes == 0)
        BuildSolidRhs();
}
