/*
 * Loads sampled CFD points from the model file and interpolates the values held per dof at a point
 * of a face. Reading fills only the samples; interpolation relies on dof_map and dof_values, which
 * must be filled before it is called.
 */
#include "control/model/cfd_data.h"

#include <algorithm>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/model/loads.h"

std::vector<cfd_data_t> cfd_records;

void cfd_data_t::read(FILE* f)
{
    kind = static_cast<uint8_t>(ReadBool(f));
    if (kind == 1)
        extra = ReadInt(f);
    const int32_t n = ReadInt(f);
    if (n < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative count of CFD points");
    // A record takes 40 bytes: 4 + 12 + 12 + 4 of padding + 8.
    RequireRecords(f, n, 40);
    points.resize(static_cast<size_t>(n));
    for (cfd_sample_t& s : points) {
        s.face = ReadInt(f);
        Read12ByteRecords(f, s.coordinates, 1);
        Read12ByteRecords(f, s.xyz, 1);
        // The host writes the sample as a struct: the double is aligned to 8 bytes.
        int32_t padding = 0;
        ReadBytes(f, &padding, 4);
        s.value = ReadDouble(f);
    }
}

double CfdValueAtFacePoint(const cfd_data_t& data, const load_site_t& site)
{
    if (site.n_functions < 3 || !site.entities || !site.coordinates)
        FatalError(FATAL_INTERNAL, "Error processing the CFD data");
    const double* l = site.coordinates;
    // The corner weights stay linear, so entries 3 to 5 are edge corrections added to the corner
    // average, not midside values: at (0.5, 0.5, 0) the weights are 0.5, 0.5, 0, 1, 0, 0.
    const double weights[6] = {l[0], l[1], l[2], 4.0 * l[0] * l[1], 4.0 * l[0] * l[2], 4.0 * l[1] * l[2]};
    double value = 0.0;
    // Three functions use the corners alone; functions beyond the sixth are ignored.
    for (int32_t i = 0; i < std::min(site.n_functions, 6); ++i) {
        const int32_t entity = site.entities[i];
        const bool mapped = entity >= 0 && static_cast<size_t>(entity) < data.dof_map.size() &&
                            data.dof_map[entity] >= 0 &&
                            static_cast<size_t>(data.dof_map[entity]) < data.dof_values.size();
        if (!mapped)
            FatalError(FATAL_INTERNAL, "Error processing the CFD data, missing node");
        value += data.dof_values[data.dof_map[entity]].second * weights[i];
    }
    return value;
}
