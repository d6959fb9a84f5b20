/*
 * Runs the model read as one fixed sequence over a stream whose sections follow each other without
 * an index, so the order of calls is the file's layout. File data needed across steps gathers in a
 * local model_read_t, which FinishModelRead turns into the working model.
 */
#include "control/model/model_reader.h"

#include <new>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/label_table.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/model_read_state.h"
#include "control/model/shell_thickness.h"
#include "control/model/tagged_records.h"

bool ReadModel(FILE* f, const model_read_steps_t& steps)
{
    try {
        model_read_t r;
        ReadModelHeader(f);
        ReadNodes(f, r);
        ReadEdges(f, r);
        ReadFaces(f, r);
        BuildEdgeFaceAdjacency(r);
        ReadElementReferences(f, r);
        WithActiveManager([&](auto& manager) { manager.readContacts(f); });
        ReadCountsBlock(f);
        label_table->readGroups(f, mesh_header);
        material_table.readRanges(f, mesh_header[MH_MATERIAL_RANGES]);
        label_table->readLoads(f, mesh_header);
        const bool point_argument = material_table.read(f, mesh_header[MH_MATERIALS]);
        // Thickness data is read only when the header counts shells.
        if (mesh_header[MH_SHELL_ELEMS] > 0)
            shell_thickness.read(f, r.face_runs);
        ReadTaggedRecords(f);
        FinishModelRead(r, steps);
        return point_argument;
    } catch (const Error&) {
        // Rethrown unchanged, so the catch-all below cannot replace its specific error code.
        throw;
    } catch (const std::bad_alloc&) {
        OutOfMemory(nullptr, 0);
    } catch (...) {
        FatalErrorCode(FATAL_BAD_MODEL_DATA);
    }
}
