#include "dynamic/prestress_input.h"

#include <cstdio>
#include <vector>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/results_readback.h"
#include "dynamic/marrun_options.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/level/topology_storage.h"

namespace {

constexpr int32_t STATIC_STRESS_KIND = 0;
constexpr int32_t THERMAL_SOLUTION_KIND = 2;          // temperatures, no stresses
constexpr int32_t THERMAL_LOAD_STEPS_KIND = 6;        // the same over load steps
constexpr int32_t STATIC_WITH_THERMAL_LOAD_KIND = 3;  // stresses of a static run with a thermal load

void ReadEdgeMarker(FILE* f)
{
    if (ReadInt(f) != RESULT_EDGE_MARKER)
        FatalErrorCode(FATAL_PRESTRESS_FILE_DATA);
}

// A NaN or infinite stress would make the geometric stiffness, and every buckling factor, NaN.
void CheckRecord(const float* values, size_t n, int32_t record)
{
    if (!AllFinite(values, n))
        FatalError(FATAL_PRESTRESS_FILE_DATA, "Bad value in record %d of the prestress file", record);
}

// The quadratic edge-mode coefficient of each component.
SymMat3f EdgeCoefficient(const SymMat3f& mid, const SymMat3f& a, const SymMat3f& b)
{
    const float* pm = &mid.xx;
    const float* pa = &a.xx;
    const float* pb = &b.xx;
    SymMat3f c;
    float* pc = &c.xx;
    for (int k = 0; k < 6; ++k)
        pc[k] = static_cast<float>((pm[k] - 0.5 * (static_cast<double>(pa[k]) + pb[k])) / edge_mode_mid);
    return c;
}

// The nodal stresses of the file's 3-dof records, as they stand.
void ReadStressState3(FILE* f, int32_t nodes, int32_t total)
{
    std::vector<SymMat3f>& s = stress_state3.items;
    s.assign(static_cast<size_t>(total), SymMat3f{});
    for (int32_t i = 0; i < total; ++i) {
        if (i >= nodes)
            ReadEdgeMarker(f);
        s[i] = ReadStressRecord(f);
        CheckRecord(&s[i].xx, 6, i);
        SkipRecordBytes(f, STATIC_RECORD3_BYTES - 24);
    }
}

// The motions of the 6-dof records and their first stress sets (what a mixed model's solids
// read where they meet the shells). Their records follow first_record 3-dof ones.
void ReadMotionState6(FILE* f, int32_t nodes, int32_t total, int32_t first_record)
{
    std::vector<Vec6f>& motion = motion_state6.items;
    std::vector<SymMat3f>& s = stress_state6.items;
    motion.assign(static_cast<size_t>(total), Vec6f{});
    s.assign(static_cast<size_t>(total), SymMat3f{});
    for (int32_t i = 0; i < total; ++i) {
        if (i >= nodes)
            ReadEdgeMarker(f);
        s[i] = ReadStressRecord(f);
        SkipRecordBytes(f, 24);
        ReadBytes(f, &motion[i], 24);
        CheckRecord(&s[i].xx, 6, first_record + i);
        CheckRecord(&motion[i].tx, 6, first_record + i);
        SkipRecordBytes(f, STATIC_RECORD6_BYTES - 72);
    }
}

// The vertex stress of record v of a class, within the class's vertex records.
const SymMat3f& VertexRecord(const std::vector<SymMat3f>& records, int32_t v, int32_t vertices)
{
    if (v < 0 || v >= vertices || static_cast<size_t>(v) >= records.size())
        FatalErrorCode(FATAL_PRESTRESS_FILE_DATA);
    return records[static_cast<size_t>(v)];
}

// Every edge entry of one class's stresses s (vertex records first) becomes the quadratic
// coefficient over the mean of its ends. A pure model's records follow the entity order of
// the file's split; a mixed model's the class order of the model, where an edge of either
// class may end at a vertex of the other.
void ToEdgeCoefficients(std::vector<SymMat3f>& s, bool six_dof, int32_t nodes3, int32_t nodes6)
{
    const bool mixed = model_type == MT_MIXED;
    auto vertex = [&](int32_t v) -> const SymMat3f& {
        if (!mixed)
            return VertexRecord(stress_state3.items, v, nodes3);
        const dof_class_t c = EntityDofClass(v);
        return c.six_dof ? VertexRecord(stress_state6.items, c.position, nodes6)
                         : VertexRecord(stress_state3.items, c.position, nodes3);
    };
    const int32_t nodes = six_dof ? nodes6 : nodes3;
    for (int32_t i = nodes; i < static_cast<int32_t>(s.size()); ++i) {
        const int32_t edge = mixed ? EntityOfClassIndex(i, six_dof) - n_vertex_nodes : i - nodes;
        if (edge < 0 || edge >= n_edges)
            FatalErrorCode(FATAL_PRESTRESS_FILE_DATA);
        const int32_t* ends = edge_nodes[edge];
        // The vertex entries ahead of the edges are never rewritten.
        s[i] = EdgeCoefficient(s[i], vertex(ends[0]), vertex(ends[1]));
    }
}

// Mixed models: each entity's place among the vertices or among the edges of its class.
void BuildClassIndexMap()
{
    class_index_map.assign(static_cast<size_t>(n_entities), -1);
    for (int32_t e = 0; e < n_entities; ++e) {
        const dof_class_t c = EntityDofClass(e);
        const int32_t vertices = c.six_dof ? num6Dnodes : num3Dnodes;
        class_index_map[e] = e < n_vertex_nodes ? c.position : c.position - vertices;
    }
}

void ReadPrestressFile()
{
    FILE* f = std::fopen(prestress_path.c_str(), "rb");
    if (!f)
        FatalError(FATAL_PRESTRESS_FILE_OPEN, "Can not open the prestress file");
    const results_header_t h = ReadResultsHeader(f);
    // What the file holds, said, rather than a code alone: only a linear static run's stresses
    // are a prestress.
    if (h.kind == THERMAL_SOLUTION_KIND || h.kind == THERMAL_LOAD_STEPS_KIND)
        FatalError(FATAL_PRESTRESS_FILE_DATA,
                   "The prestress file holds a thermal solution, temperatures and no stresses: give the results of "
                   "a linear static run");
    if (h.kind == STATIC_WITH_THERMAL_LOAD_KIND)
        FatalError(FATAL_PRESTRESS_FILE_DATA,
                   "The prestress file holds a static run with a thermal load: a prestress is taken from a linear "
                   "static run without one");
    if (h.kind != STATIC_STRESS_KIND)
        FatalError(FATAL_PRESTRESS_FILE_DATA,
                   "The prestress file holds results of analysis kind %d: give the results of a linear static run",
                   h.kind);
    if (!h.fitsModel())
        FatalErrorCode(FATAL_PRESTRESS_FILE_DATA);
    // The class order places a mixed model's records: another split would give every entity
    // the values of another.
    if (model_type == MT_MIXED && (h.num3Dnodes != num3Dnodes || h.num3Dedges != num3Dedges ||
                                   h.num6Dnodes != num6Dnodes || h.num6Dedges != num6Dedges))
        FatalErrorCode(FATAL_PRESTRESS_FILE_DATA);
    const int32_t total3 = h.num3Dnodes + h.num3Dedges;
    const int32_t total6 = h.num6Dnodes + h.num6Dedges;
    // The records must be in the file before anything is sized by the counts.
    RequireRecords(f, h.staticBodyBytes(), 1);
    prestress_n6_nodes = h.num6Dnodes;
    ReadStressState3(f, h.num3Dnodes, total3);
    ReadMotionState6(f, h.num6Dnodes, total6, total3);
    std::fclose(f);
    ToEdgeCoefficients(stress_state3.items, false, h.num3Dnodes, h.num6Dnodes);
    // Only a mixed model's solids meet 6-dof entities.
    if (model_type == MT_MIXED)
        ToEdgeCoefficients(stress_state6.items, true, h.num3Dnodes, h.num6Dnodes);
    else
        std::vector<SymMat3f>().swap(stress_state6.items);
    if (total3 > 0)
        stress_state3.park();
    if (total6 > 0)
        motion_state6.park();
    if (!stress_state6.items.empty())
        stress_state6.park();
}

} // namespace

void ReadPrestress()
{
    // A mixed model's records are placed by the entity classes, known after the read.
    if (prestress && model_type != MT_MIXED)
        ReadPrestressFile();
}

void ReadMixedPrestress()
{
    if (!prestress || model_type != MT_MIXED)
        return;
    BuildClassIndexMap();
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    ReadPrestressFile();
}
