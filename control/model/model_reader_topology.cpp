#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/model_read_state.h"

namespace {

constexpr double LARGEST_COORDINATE = 1e18;

const char* const model_type_names[6] = {"MT_PSTRESS", "MT_AXISYM", "MT_PSTRAIN", "MT_3D", "MT_6D", "MT_MIXED"};

// The model arrays are plain blocks; a failure reports no function name.
void* AllocateModelArray(size_t bytes)
{
    void* block = std::malloc(bytes);
    if (!block && bytes > 0)
        OutOfMemory(nullptr, bytes);
    return block;
}

bool InRange(int32_t v, int32_t first, int32_t last) { return v >= first && v <= last; }

// A signed 1-based reference into a table of n records: never 0, magnitude at most n.
bool SignedRefInRange(int32_t ref, int32_t n) { return ref != 0 && ref >= -n && ref <= n; }

void CheckCounts()
{
    for (int w = MH_NODES; w <= MH_SHELL_ELEMS; ++w)
        if (mesh_header[w] < 0)
            FatalError(FATAL_BAD_MODEL_DATA, "Negative count in the model header");
    const int64_t entities = static_cast<int64_t>(mesh_header[MH_NODES]) + mesh_header[MH_EDGES];
    // Element slots number faces from n_entities on; the edge-face ranges hold three
    // entries per face: both must stay within int32.
    const int64_t max = std::numeric_limits<int32_t>::max();
    if (entities + mesh_header[MH_FACES] > max ||
        static_cast<int64_t>(mesh_header[MH_NODES]) + mesh_header[MH_MID_NODES] > max ||
        static_cast<int64_t>(mesh_header[MH_SOLID_ELEMS]) + mesh_header[MH_SHELL_ELEMS] > max ||
        3 * static_cast<int64_t>(mesh_header[MH_FACES]) > max)
        FatalError(FATAL_BAD_MODEL_DATA, "Too many entities in the model header");
}

// The smallest record of each topology section, in bytes: a node, a straight edge, a face
// without its extra value, a tetrahedron, a shell.
constexpr int64_t NODE_BYTES = 28, EDGE_BYTES = 13, FACE_BYTES = 17, SOLID_BYTES = 20, SHELL_BYTES = 8;

// The topology sections follow the header: their records must all be in the file before
// the model arrays are sized by the counts.
void RequireTopologyBytes(FILE* f)
{
    const int64_t bytes = NODE_BYTES * (static_cast<int64_t>(mesh_header[MH_NODES]) + mesh_header[MH_MID_NODES]) +
                          EDGE_BYTES * mesh_header[MH_EDGES] + FACE_BYTES * mesh_header[MH_FACES] +
                          SOLID_BYTES * mesh_header[MH_SOLID_ELEMS] + SHELL_BYTES * mesh_header[MH_SHELL_ELEMS];
    RequireRecords(f, bytes, 1);
}

void SetModelType()
{
    const bool solids = mesh_header[MH_SOLID_ELEMS] > 0;
    const bool shells = mesh_header[MH_SHELL_ELEMS] > 0;
    if (m)
        model_type = MT_MIXED;
    else if (!shells)
        model_type = MT_3D;
    else
        model_type = solids ? MT_MIXED : MT_6D;
    six_dof_model = model_type == MT_6D;
}

void AllocateModelArrays()
{
    node_xyz = static_cast<Vec3f*>(AllocateModelArray(sizeof(Vec3f) * static_cast<size_t>(n_entities)));
    elems = static_cast<elem_t*>(AllocateModelArray(static_cast<size_t>(ELEM_MAX_BYTES) * n_elems));
    edge_nodes = static_cast<int32_t(*)[2]>(AllocateModelArray(sizeof(*edge_nodes) * static_cast<size_t>(n_edges)));
    face_edges = static_cast<int32_t(*)[4]>(AllocateModelArray(sizeof(*face_edges) * static_cast<size_t>(n_faces)));
    face_nodes = static_cast<int32_t(*)[4]>(AllocateModelArray(sizeof(*face_nodes) * static_cast<size_t>(n_faces)));
    edge_face_start = static_cast<int32_t*>(AllocateModelArray(sizeof(int32_t) * static_cast<size_t>(n_edges)));
    std::memset(edge_face_start, 0, sizeof(int32_t) * static_cast<size_t>(n_edges));
}

} // namespace

void ReadModelHeader(FILE* f)
{
    ReadInts(f, mesh_header, 7);
    CheckCounts();
    const int32_t n_solids = mesh_header[MH_SOLID_ELEMS];
    const int32_t n_shells = mesh_header[MH_SHELL_ELEMS];
    if (mesh_header[MH_NODES] == 0 || mesh_header[MH_EDGES] == 0 || n_solids + n_shells == 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Zero nodes, edges or elems");

    n_vertex_nodes = mesh_header[MH_NODES];
    n_edges = mesh_header[MH_EDGES];
    n_faces = mesh_header[MH_FACES];
    n_elems = n_solids + n_shells;
    n_entities = n_vertex_nodes + n_edges;

    SetModelType();
    Message("model_type = %s   nNodes = %d   nMidNodes = %d   nEdges = %d   nFaces = %d   nSolidElems = %d   "
            "nShellElems = %d\n",
            model_type_names[model_type], n_vertex_nodes, mesh_header[MH_MID_NODES], n_edges, n_faces, n_solids,
            n_shells);
    RequireTopologyBytes(f);
    AllocateModelArrays();
}

void ReadNodes(FILE* f, model_read_t& r)
{
    const int32_t n = n_vertex_nodes + mesh_header[MH_MID_NODES];
    r.points.resize(static_cast<size_t>(n));
    node_file_ids.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        Vec3d& pt = r.points[i];
        ReadVec3dArray(f, &pt, 1);
        node_file_ids[i] = ReadInt(f);
        // Kept as floats, whose squares (lengths, areas) must stay within their range too.
        if (!(std::fabs(pt.x) <= LARGEST_COORDINATE && std::fabs(pt.y) <= LARGEST_COORDINATE &&
              std::fabs(pt.z) <= LARGEST_COORDINATE))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad coordinate for node %d", i);
    }
}

void ReadEdges(FILE* f, model_read_t& r)
{
    const int32_t n_points = n_vertex_nodes + mesh_header[MH_MID_NODES];
    r.edge_mid_nodes.assign(static_cast<size_t>(n_edges), -1);
    edge_file_ids.resize(static_cast<size_t>(n_edges));
    for (int32_t e = 0; e < n_edges; ++e) {
        const bool curved = ReadBool(f) != 0;
        int32_t ends[2];
        ReadInts(f, ends, 2);
        if (!InRange(ends[0], 1, n_vertex_nodes) || !InRange(ends[1], 1, n_vertex_nodes))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad node reference in edge %d", e);
        edge_nodes[e][0] = ends[0] - 1;
        edge_nodes[e][1] = ends[1] - 1;
        if (curved) {
            // Only the second curve value is used: the mid-side point, 0 = none.
            int32_t curve[3];
            ReadInts(f, curve, 3);
            if (!InRange(curve[1], 0, n_points))
                FatalError(FATAL_BAD_MODEL_DATA, "Bad mid-side node reference in edge %d", e);
            r.edge_mid_nodes[e] = curve[1] - 1;
        }
        edge_file_ids[e] = ReadInt(f);
    }
}

int32_t RunTail(int32_t r) { return r > 0 ? edge_nodes[r - 1][0] : edge_nodes[-r - 1][1]; }
int32_t RunHead(int32_t r) { return r > 0 ? edge_nodes[r - 1][1] : edge_nodes[-r - 1][0]; }

namespace {

// Each edge of a face must start where the one before ends, the last where the first starts:
// the element records take a face's corners from its run, and a run that does not close
// gives an element one node short. A run that names one edge twice is a degenerate element,
// which the element records report with its nodes.
bool RunCloses(const std::array<int32_t, 3>& run)
{
    const auto edge = [&](int j) { return std::abs(run[j]); };
    if (edge(0) == edge(1) || edge(1) == edge(2) || edge(0) == edge(2))
        return true;
    for (int j = 0; j < 3; ++j)
        if (RunHead(run[j]) != RunTail(run[(j + 1) % 3]))
            return false;
    return true;
}

} // namespace

void ReadFaces(FILE* f, model_read_t& r)
{
    r.face_runs.resize(static_cast<size_t>(n_faces));
    face_file_ids.resize(static_cast<size_t>(n_faces));
    for (int32_t i = 0; i < n_faces; ++i) {
        const bool flagged = ReadBool(f) != 0;
        std::array<int32_t, 3>& run = r.face_runs[i];
        ReadInts(f, run.data(), 3);
        for (int32_t ref : run) {
            if (!SignedRefInRange(ref, n_edges))
                FatalError(FATAL_BAD_MODEL_DATA, "Bad edge reference in face %d", i);
            ++edge_face_start[std::abs(ref) - 1];
        }
        if (!RunCloses(run))
            FatalError(FATAL_BAD_MODEL_DATA, "The edges of face %d do not close", i);
        if (flagged)
            ReadInt(f);
        face_file_ids[i] = ReadInt(f);
    }
}

void BuildEdgeFaceAdjacency(const model_read_t& r)
{
    int32_t total = 0;
    for (int32_t e = 0; e < n_edges; ++e) {
        total += edge_face_start[e];
        edge_face_start[e] = total;
    }
    edge_faces = static_cast<int32_t*>(AllocateModelArray(sizeof(int32_t) * static_cast<size_t>(total)));
    std::fill(edge_faces, edge_faces + total, -1);
    for (int32_t i = 0; i < n_faces; ++i) {
        for (int32_t ref : r.face_runs[i]) {
            const int32_t e = std::abs(ref) - 1;
            int32_t slot = e == 0 ? 0 : edge_face_start[e - 1];
            while (edge_faces[slot] != -1)
                ++slot;
            edge_faces[slot] = i;
        }
    }
}

void ReadElementReferences(FILE* f, model_read_t& r)
{
    const int32_t n_solids = mesh_header[MH_SOLID_ELEMS];
    const int32_t n_shells = mesh_header[MH_SHELL_ELEMS];
    r.solid_faces.resize(static_cast<size_t>(n_solids));
    solid_file_ids.resize(static_cast<size_t>(n_solids));
    for (int32_t k = 0; k < n_solids; ++k) {
        int32_t record[5];
        ReadInts(f, record, 5);
        for (int j = 0; j < 4; ++j) {
            if (!SignedRefInRange(record[j], n_faces))
                FatalError(FATAL_BAD_MODEL_DATA, "Bad face reference in solid element %d", k);
            r.solid_faces[k][j] = record[j];
        }
        solid_file_ids[k] = record[4];
    }
    r.shell_faces.resize(static_cast<size_t>(n_shells));
    shell_file_ids.resize(static_cast<size_t>(n_shells));
    for (int32_t k = 0; k < n_shells; ++k) {
        int32_t record[2];
        ReadInts(f, record, 2);
        if (!SignedRefInRange(record[0], n_faces))
            FatalError(FATAL_BAD_MODEL_DATA, "Bad face reference in shell element %d", k);
        r.shell_faces[k] = record[0];
        shell_file_ids[k] = record[1];
    }
}

void ReadCountsBlock(FILE* f)
{
    ReadInts(f, mesh_header + MH_GROUP_NODES, MESH_HEADER_WORDS - MH_GROUP_NODES);
    for (int w = MH_GROUP_NODES; w < MESH_HEADER_WORDS; ++w)
        if (mesh_header[w] < 0)
            FatalError(FATAL_BAD_MODEL_DATA, "Negative count in the counts block");
    // Smallest records: a node pair, a range, a load record (label, id, type and the
    // shortest constraint or force head), a material (label, id, nineteen constants).
    constexpr int64_t PAIR_BYTES = 8, RANGE_BYTES = 12, LOAD_BYTES = 19, MATERIAL_BYTES = 8 + 19 * 9;
    const int64_t ranges = static_cast<int64_t>(mesh_header[MH_GROUP_EDGES]) + mesh_header[MH_GROUP_FACES] +
                           mesh_header[MH_MATERIAL_RANGES];
    const int64_t loads =
        static_cast<int64_t>(mesh_header[MH_LOADS_A]) + mesh_header[MH_LOADS_B] + mesh_header[MH_LOADS_C];
    RequireRecords(f,
                   PAIR_BYTES * mesh_header[MH_GROUP_NODES] + RANGE_BYTES * ranges + LOAD_BYTES * loads +
                       MATERIAL_BYTES * mesh_header[MH_MATERIALS],
                   1);
}
