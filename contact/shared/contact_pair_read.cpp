#include <algorithm>
#include <cmath>

#include "contact/contact.h"
#include "contact/contact_pair.h"
#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/model/model.h"

namespace {

// The table that a side's entries index, by the side's dimension: nodes, edges, faces.
int32_t SideTableSize(int32_t dim)
{
    switch (dim) {
    case 0:
        return n_vertex_nodes;
    case 1:
        return n_edges;
    case 2:
        return n_faces;
    default:
        FatalError(FATAL_BAD_MODEL_DATA, "Bad side dimension in the contacts data");
    }
}

} // namespace

bool ContactPair::read(FILE* f)
{
    extLabel = ReadInt(f);
    type = ReadBool(f);
    // The type decides how the rest of the record reads: an unknown one cannot be skipped.
    CheckContactType(type, extLabel);
    for (int side = 0; side < 2; ++side) {
        dim[side] = ReadBool(f);
        nFaces[side] = ReadInt(f);
    }
    const bool bad = dim[0] < 0 || dim[1] < 0 || (nFaces[0] <= 0 && nFaces[1] <= 0);
    flipNormals = static_cast<uint8_t>(ReadBool(f));

    for (int side = 0; side < 2; ++side) {
        const size_t n = nFaces[side] > 0 ? static_cast<size_t>(nFaces[side]) : 0;
        const bool detailed = dim[side] == 2 && type != 0;
        // A dropped pair is only consumed; the entries of a kept one must lie in their tables.
        const int32_t table = !bad && n > 0 ? SideTableSize(dim[side]) : 0;
        // Entry, then six (dof, normal, gap) triples when detailed: all in the file before
        // the side is sized by its count.
        RequireRecords(f, static_cast<int64_t>(n), detailed ? 4 + 6 * 20 : 4);
        faces[side].assign(n, -1);
        if (detailed) {
            preferNormal[side] = ReadBool(f) == 1;
            normals[side].assign(6 * n, Vec3d{0.0, 0.0, 0.0});
            dofs[side].assign(6 * n, -1);
            gaps[side].assign(6 * n, 0.0);
        }
        const bool flip = (flipNormals >> side) & 1;
        for (size_t j = 0; j < n; ++j) {
            const int32_t entry = ReadInt(f);
            if (!bad)
                CheckContactEntity(static_cast<int64_t>(entry) - 1, table);
            // A dropped pair's entries are only consumed: they may be any int32.
            faces[side][j] = bad ? -1 : entry - 1;
            if (!detailed)
                continue;
            // Corner nodes come first, then the face's edges, each group in any order.
            for (size_t k = 0; k < 6; ++k) {
                const int32_t d = ReadInt(f);
                if (!bad)
                    CheckContactEntity(static_cast<int64_t>(d) - 1, k < 3 ? n_vertex_nodes : n_edges);
                dofs[side][6 * j + k] = bad ? -1 : d - 1 + (k >= 3 ? n_vertex_nodes : 0);
                float v[3];
                Read12ByteRecords(f, v, 1);
                Vec3d normal{v[0], v[1], v[2]};
                const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
                if (length > 0.0) {
                    normal.x /= length;
                    normal.y /= length;
                    normal.z /= length;
                }
                if (flip)
                    normal = Vec3d{-normal.x, -normal.y, -normal.z};
                normals[side][6 * j + k] = normal;
                float g;
                ReadBytes(f, &g, 4);
                gaps[side][6 * j + k] = g;
            }
        }
    }

    if (type == 0) {
        readPoints(points[0], f, !bad);
        readPoints(points[1], f, !bad);
    }
    distance = ReadDouble(f);
    if (type == 6) {
        ReadDoubles(f, stiffness, 2);
        CheckSpringStiffness(stiffness, extLabel);
    }
    if (type == 1 || type == 3)
        distance = -std::fabs(distance);
    return !bad;
}

void ContactPair::readPoints(std::vector<ContactPoint>& list, FILE* f, bool check_entities)
{
    const int32_t n = ReadInt(f);
    if (n < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative count in the contacts data");
    // Two bytes, two entities, three ignored doubles and the point per record.
    RequireRecords(f, n, 2 + 8 + 48);
    list.assign(static_cast<size_t>(n), ContactPoint());
    for (ContactPoint& p : list) {
        const bool edge_slave = ReadBool(f) == 1;
        p.tDim = static_cast<uint8_t>(ReadBool(f));
        const int32_t s = ReadInt(f);
        const int32_t t = ReadInt(f);
        if (check_entities) {
            CheckContactEntity(static_cast<int64_t>(s) - 1, edge_slave ? n_edges : n_vertex_nodes);
            if (p.tDim != 1 && p.tDim != 2)
                FatalError(FATAL_BAD_MODEL_DATA, "Bad target dimension in the contacts data");
            CheckContactEntity(static_cast<int64_t>(t) - 1, p.tDim == 1 ? n_edges : n_faces);
        }
        if (check_entities) {
            p.sEntity = s - 1 + (edge_slave ? n_vertex_nodes : 0);
            p.tEntity = t - 1;
        }
        double ignored[3];
        ReadDoubles(f, ignored, 3);
        ReadVec3dArray(f, &p.point, 1);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const ContactPoint& a, const ContactPoint& b) { return a.sEntity < b.sEntity; });
}
