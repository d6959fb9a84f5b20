/*
 * Reads a run of optional model records, each led by a one-byte tag, until the end tag. Body
 * loads, concentrated masses and CFD data sets pile up, one list entry per record, and are checked
 * for usable numbers as soon as they are read; the other records overwrite global settings, so the
 * last one wins. The entity and element counts must be set beforehand, because the adaptivity
 * ranges are clamped against them.
 */
#include "control/model/tagged_records.h"

#include <limits>

#include "contact/contact_library.h"
#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/globals.h"
#include "control/model/body_loads.h"
#include "control/model/cfd_data.h"
#include "control/model/concentrated_mass.h"
#include "control/model/model.h"

// NaN until a variable load record is read, so a result computed from unset parameters comes out
// as NaN, not as a plausible number.
double variable_load_params[4] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};

namespace {

// A template because the type of the active manager is known only inside WithActiveManager.
template <typename Manager>
void ReadPinContacts(FILE* f, Manager& manager)
{
    const int32_t n = ReadInt(f);
    if (n < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative count of pin contacts");
    // A second record replaces the contacts of the first.
    manager.pinContacts.clear();
    // One by one: a damaged count ends at the end of the file, not in a huge allocation.
    for (int32_t i = 0; i < n; ++i) {
        manager.pinContacts.emplace_back();
        manager.pinContacts.back().read(f);
    }
}

void CheckBodyLoad(const body_load_t& b, size_t index)
{
    // AllFinite gets the address of x and a length of 3, so x, y and z must stay adjacent in
    // Vec3d.
    for (const Vec3d* v : {&b.acceleration, &b.omega, &b.alpha, &b.centre})
        if (!AllFinite(&v->x, 3))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad value in body load %d", static_cast<int32_t>(index));
}

void CheckCfdSamples(const cfd_data_t& d, size_t index)
{
    for (size_t k = 0; k < d.points.size(); ++k) {
        const cfd_sample_t& s = d.points[k];
        if (!AllFinite(s.coordinates, 3) || !AllFinite(s.xyz, 3) || !std::isfinite(s.value))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad value in sample %d of CFD data set %d", static_cast<int32_t>(k),
                       static_cast<int32_t>(index));
    }
}

// A mass that is not finite and positive makes the mass operator indefinite or NaN (three 0 Hz
// modes for a negative one), and a point that is not finite poisons the moments.
void CheckConcentratedMass(const ConcentratedMass& mass, size_t index)
{
    const double point[3] = {mass.point.x, mass.point.y, mass.point.z};
    if (!AllFinite(point, 3))
        FatalError(FATAL_BAD_MODEL_DATA, "Concentrated mass %d: its point is not finite", static_cast<int32_t>(index));
    // The finiteness test is there for plus infinity, which would pass the comparison with zero;
    // NaN fails both.
    if (!(std::isfinite(mass.mass) && mass.mass > 0.0))
        FatalError(FATAL_BAD_MODEL_DATA, "Concentrated mass %d: the mass %g is not finite and positive",
                   static_cast<int32_t>(index), mass.mass);
}

} // namespace

// Reads pairs of 1-based inclusive ends into 0-based ranges; max is the last valid 0-based index.
// An end outside the table opens the range on its side: with max = 9, the pair (3, 20) gives 2 to
// 9 and (0, 0) gives 0 to 9. A zero count leaves the list empty.
int32_t ReadRangeList(FILE* f, std::vector<index_range_t>& ranges, int32_t max)
{
    const int32_t n = ReadInt(f);
    if (n < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative count in a range list");
    ranges.clear();
    for (int32_t i = 0; i < n; ++i) {
        int32_t pair[2];
        ReadInts(f, pair, 2);
        // 1-based ends may be any int32: made 0-based in 64 bits before they are clamped.
        const int64_t first = static_cast<int64_t>(pair[0]) - 1, last = static_cast<int64_t>(pair[1]) - 1;
        index_range_t r;
        r.first = first < 0 || first > max ? 0 : static_cast<int32_t>(first);
        r.last = last < 0 || last > max ? max : static_cast<int32_t>(last);
        ranges.push_back(r);
    }
    return n;
}

void ReadAdaptivitySettings(FILE* f)
{
    ObservableTable& t = observable_table;
    t.mask = static_cast<uint32_t>(ReadInt(f));
    t.setting = ReadDouble(f);
    std::vector<index_range_t> nodes, edges;
    ReadRangeList(f, nodes, n_vertex_nodes - 1);
    ReadRangeList(f, edges, n_edges - 1);
    t.observed_entities = nodes;
    // Edges are numbered after the vertex nodes: with 10 nodes, edges 1 to 2 become entities 10 to
    // 11.
    for (const index_range_t& e : edges)
        t.observed_entities.push_back({e.first + n_vertex_nodes, e.last + n_vertex_nodes});
    // Only when both lists are empty is the whole model observed; edges alone leave the nodes out.
    if (t.observed_entities.empty())
        t.observed_entities.push_back({0, n_entities - 1});
    ReadRangeList(f, t.observed_elements, n_elems - 1);
    ReadRangeList(f, t.excluded_elements, n_elems - 1);
}

void ReadUniformField(FILE* f)
{
    // The record asks for the field of the whole model, whatever the option said.
    uniform = 1;
    ReadDoubles(f, uniform_field, 3);
}

void ReadVariableLoadParams(FILE* f) { ReadDoubles(f, variable_load_params, 4); }

void ReadTaggedRecords(FILE* f)
{
    for (;;) {
        // The byte is used as a tag number, not as a truth value.
        switch (static_cast<uint8_t>(ReadBool(f))) {
        case TAG_END:
            return;
        case TAG_BODY_LOAD:
            body_loads.emplace_back();
            body_loads.back().read(f);
            CheckBodyLoad(body_loads.back(), body_loads.size() - 1);
            break;
        case TAG_ADAPTIVITY:
            ReadAdaptivitySettings(f);
            break;
        case TAG_UNIFORM_FIELD:
            ReadUniformField(f);
            break;
        case TAG_PIN_CONTACTS:
            WithActiveManager([&](auto& manager) { ReadPinContacts(f, manager); });
            break;
        case TAG_VARIABLE_LOAD:
            ReadVariableLoadParams(f);
            break;
        case TAG_CONCENTRATED_MASS:
            concentrated_masses.emplace_back();
            concentrated_masses.back().read(f);
            CheckConcentratedMass(concentrated_masses.back(), concentrated_masses.size() - 1);
            break;
        case TAG_CFD_DATA:
            cfd_records.emplace_back();
            cfd_records.back().read(f);
            CheckCfdSamples(cfd_records.back(), cfd_records.size() - 1);
            break;
        // A tag without a case consumes just its own byte and the next byte is taken as a tag, so
        // a new record type needs a case that reads its whole payload.
        default:
            break;
        }
    }
}
