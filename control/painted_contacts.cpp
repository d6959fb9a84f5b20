/*
 * Turns contact painting into an ordinary results file: the contact manager fills a buffer sized
 * for vertices and edges, and the results writer for shells or solids stores it in mode 0, so
 * stresses and pressures come out as zeros.
 */
#include "control/painted_contacts.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model/model.h"
#include "control/results_file.h"

bool PaintsContacts(bool after_solution)
{
    // For a run that paints, result_mode decides the moment: 2 or more answers true only after the
    // solution, 0 or 1 only before it.
    return ModelHasContacts(false) && paintcontacts > -2 && (result_mode >= 2) == after_solution;
}

void WritePaintedContacts()
{
    const bool processed = result_mode > 0;
    const size_t n = static_cast<size_t>(n_vertex_nodes) + static_cast<size_t>(n_edges);
    if (six_dof_model) {
        std::vector<Vec6d> values(n);
        lib6::contactManager->paintDisplacements(values.data(), paintcontacts, processed);
        // The shell writer takes the vertex values and puts every edge at the mean of its ends.
        values.resize(static_cast<size_t>(n_vertex_nodes));
        WriteResults6(values, 0);
        return;
    }
    level_solution_t painted;
    painted.n = static_cast<int32_t>(n);
    painted.values = static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * n, nullptr));
    lib3::contactManager->paintDisplacements(painted.values, paintcontacts, processed);
    WriteResults(&painted, 0);
    std::free(painted.values);
}
