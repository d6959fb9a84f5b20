/*
 * Writes the modes of the level just solved to the results file, in one template that serves both
 * the 3-dof and the shell-only path. WriteModal takes the mode table, checks it, puts the mode
 * block and the trailer, and between them leaves the steps to WriteModeSteps. Two small structs
 * with the same static names supply the table and turn a mode vector into nodal results, either as
 * a scaled shape or as stresses. The table, its vectors and the level's numbering are globals that
 * must still be alive here.
 */
#include "dynamic/modal_results.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "control/result_writer.h"
#include "control/results_file.h"
#include "control/staging/level_staging.h"
#include "dynamic/eigen_driver.h"
#include "dynamic/eigen_state.h"
#include "dynamic/response_rhs.h"
#include "elements/shell/shell_stress_recovery.h"
#include "elements/stress/nodal_results.h"
#include "elements/stress/stress_recovery.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/topology_storage.h"

namespace {

constexpr double SHAPE_SCALE = 0.05;

struct results3 {
    using row_t = lib3::mode_summary_t;
    static const row_t* rows() { return output_modes; }
    static void shape(NodalResults& r, const Vec3d* x)
    {
        // Zeroed first, so an entity that the expansion does not reach shows no motion.
        r.displacements.assign(static_cast<size_t>(num3Dnodes + num3Dedges), Vec3d{0, 0, 0});
        r.displacements6.assign(static_cast<size_t>(num6Dnodes + num6Dedges), Vec6d{});
        ExpandNodalDisplacements(r.displacements, r.displacements6, x, LevelFieldLength());
    }
    static void stresses(NodalResults& r, const Vec3d* x)
    {
        // Required by the call; the value is dropped here.
        double energy = 0.0;
        CalculateStress(r, x, LevelFieldLength(), &energy, 0.0);
    }
};

// Vectors here have n_vertex_nodes entries, the field length of the shell-only path.
struct results6 {
    using row_t = lib6::mode_summary_t;
    static const row_t* rows() { return output_modes6; }
    static void shape(NodalResults& r, const Vec6d* x) { ExpandShellDisplacements(r.displacements6, x, n_vertex_nodes); }
    static void stresses(NodalResults& r, const Vec6d* x)
    {
        // The pass may change its input.
        const std::vector<Vec6d> copy(x, x + n_vertex_nodes);
        CalculateShellStress(r, copy.data(), n_vertex_nodes);
    }
};

double Length(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// Every component times the factor that makes the largest translation 5 % of the
// bounding-box diagonal; a zero shape stays zero.
void ScaleShape(NodalResults& r)
{
    // One maximum over both arrays, so the 3-dof and 6-dof parts of a mixed model keep their
    // proportion. Rotations do not count towards it but take the same factor.
    double largest = 0.0;
    for (const Vec3d& d : r.displacements)
        largest = std::max(largest, Length(d.x, d.y, d.z));
    for (const Vec6d& d : r.displacements6)
        largest = std::max(largest, Length(d.tx, d.ty, d.tz));
    const double diagonal = Length(model_extent.x, model_extent.y, model_extent.z);
    // With a diagonal of 200 and a largest translation of 4, the factor is 0.05 * 200 / 4 = 2.5
    // and the largest becomes 10. The test avoids a division by zero.
    const double scale = largest > 0.0 ? SHAPE_SCALE * diagonal / largest : 0.0;
    for (Vec3d& d : r.displacements)
        d = Vec3d{d.x * scale, d.y * scale, d.z * scale};
    for (Vec6d& d : r.displacements6)
        d = Vec6d{d.tx * scale, d.ty * scale, d.tz * scale, d.rx * scale, d.ry * scale, d.rz * scale};
}

template <class R>
void WriteModeSteps(ResultWriter& w)
{
    const typename R::row_t* rows = R::rows();
    if (solution_type != ST_FREQUENCY_RESPONSE) {
        for (int32_t m = 0; m < nModesOutput; ++m) {
            NodalResults r;
            R::shape(r, rows[m].x);
            ScaleShape(r);
            WriteResultsBody(w, r);
        }
        return;
    }
    // One object serves all the modes, between a single prepare and release; the shapes above take
    // a new one per mode.
    NodalResults r;
    PrepareStressResults(r);
    for (int32_t m = 0; m < nModesOutput; ++m) {
        R::stresses(r, rows[m].x);
        WriteResultsBody(w, r);
    }
    // A null pointer gives no steps, matching the count of 0 that WriteModal puts in the mode
    // block.
    for (int32_t b = 0; base_excitations && b < base_excitations->count(); ++b) {
        NodalResults s;
        base_excitations->results(b, &s);
        WriteResultsBody(w, s);
    }
    ReleaseStressResults(r);
    w.putInt(static_cast<int32_t>(rhs_projections.size()));
    // The first row sets the width: after a row of 3 values, a row of 2 gets 0.0 as its third, and
    // a row of 4 loses its last.
    const size_t columns = rhs_projections.empty() ? 0 : rhs_projections.front().size();
    for (const std::vector<double>& row : rhs_projections) {
        for (size_t k = 0; k < columns; ++k)
            w.putDouble(k < row.size() ? row[k] : 0.0);
        w.endLine();
    }
}

template <class R>
void WriteModal()
{
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    // The edge modes of the shapes follow the numbering of the level solved.
    const Resident<entity_dofs_t> numbering(entity_dofs);
    ResultWriter w;
    WriteResultsHeader(w);
    const typename R::row_t* rows = R::rows();
    // A null table is accepted with zero modes, since no loop then reads it.
    if (nModesOutput > 0 && !rows)
        InternalError("No mode table to write");
    // All modes are checked before the mode block is begun. Participation factors are checked in
    // every analysis kind, though only ST_DYNAMIC writes them.
    for (int32_t m = 0; m < nModesOutput; ++m)
        if (!std::isfinite(rows[m].value) || !AllFinite(rows[m].participation, std::size(rows[m].participation)))
            FatalError(FATAL_INTERNAL, "The value of mode %d is not a finite number", m);
    w.putInt(nModesOutput);
    if (solution_type == ST_FREQUENCY_RESPONSE)
        w.putInt(base_excitations ? base_excitations->count() : 0);
    w.endLine();
    for (int32_t m = 0; m < nModesOutput; ++m) {
        w.putFloat(rows[m].value);
        if (solution_type == ST_DYNAMIC)
            w.putFloat(rows[m].participation[0]).putFloat(rows[m].participation[1]).putFloat(rows[m].participation[2]);
    }
    w.endLine();
    WriteModeSteps<R>(w);
    w.putInt(1).putInt(nModesOutput).endLine();
    // The same values as in the mode block, here through putDouble instead of putFloat.
    for (int32_t m = 0; m < nModesOutput; ++m)
        w.putDouble(rows[m].value);
    w.endLine();
    w.close();
}

} // namespace

// WriteResultsOfLevel calls these through a pointer, after restoring the model arrays and before
// freeing entity_dofs.
void WriteModalResults() { WriteModal<results3>(); }
void WriteModalResults6() { WriteModal<results6>(); }
