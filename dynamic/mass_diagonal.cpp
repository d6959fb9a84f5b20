#include "dynamic/mass_diagonal.h"

#include <algorithm>

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "sparse/globals.h"

std::vector<SymMat3d> mass_diag;
std::vector<SymMat3d> mass_diag6;
int64_t mass_diag_pos = -1;

namespace {

// One mass per dof node, or per unknown of the level where it has more: a mixed model's p2
// level numbers the quadratic modes of the solid edges on shells too, which carry no dof node.
size_t MassCount() { return static_cast<size_t>(std::max({DofNodeCount(true), n_unknown_nodes, 0})); }
size_t stored_masses = 0; // entries of mass_diag in the work file
size_t InertiaCount() { return six_dof_model ? static_cast<size_t>(std::max(n_entities, 0)) : 0; }

} // namespace

void AllocMassDiagonal()
{
    if (MassCount() == 0 || (six_dof_model && InertiaCount() == 0))
        OutOfMemory(nullptr, static_cast<size_t>(-1));
    mass_diag.assign(MassCount(), SymMat3d{});
    mass_diag6.assign(InertiaCount(), SymMat3d{});
}

void FreeMassDiagonal()
{
    std::vector<SymMat3d>().swap(mass_diag);
    std::vector<SymMat3d>().swap(mass_diag6);
}

void StoreMassDiagonal()
{
    mass_diag_pos = work_file.seekStored(mass_diag_pos);
    work_file.write(mass_diag.data(), sizeof(SymMat3d), mass_diag.size());
    stored_masses = mass_diag.size();
    if (six_dof_model)
        work_file.write(mass_diag6.data(), sizeof(SymMat3d), mass_diag6.size());
}

void RestoreMassDiagonal()
{
    if (mass_diag_pos < 0)
        InternalError("The mass diagonal was never stored");
    // A level with more unknowns than the stored one starts its further entries from zero.
    mass_diag.assign(std::max(MassCount(), stored_masses), SymMat3d{});
    mass_diag6.resize(InertiaCount());
    work_file.seekStored(mass_diag_pos);
    work_file.read(mass_diag.data(), sizeof(SymMat3d), stored_masses);
    if (six_dof_model)
        work_file.read(mass_diag6.data(), sizeof(SymMat3d), mass_diag6.size());
}

void ClearMassDiagonal()
{
    if (p_stage >= 0) {
        std::fill(mass_diag.begin(), mass_diag.end(), SymMat3d{});
        std::fill(mass_diag6.begin(), mass_diag6.end(), SymMat3d{});
        return;
    }
    RestoreMassDiagonal();
    const size_t vertex = std::min(static_cast<size_t>(std::max(DofNodeCount(false), 0)), mass_diag.size());
    std::fill(mass_diag.begin() + static_cast<std::ptrdiff_t>(vertex), mass_diag.end(), SymMat3d{});
    if (six_dof_model) {
        const size_t first = std::min(static_cast<size_t>(n_vertex_nodes), mass_diag6.size());
        const size_t last = std::min(first + static_cast<size_t>(std::max(n_edges, 0)), mass_diag6.size());
        std::fill(mass_diag6.begin() + static_cast<std::ptrdiff_t>(first),
                  mass_diag6.begin() + static_cast<std::ptrdiff_t>(last), SymMat3d{});
    }
}
