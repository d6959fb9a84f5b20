/*
 * Turns scattered samples into one value per vertex node and edge of the faces involved. CFDData
 * passes each sample to Place, which brings its coordinates into face-row order, snaps it to a
 * nearby vertex or edge and gives the entity it is filed under. FitDof then gathers the samples
 * around each dof, and DofFit solves a small least-squares problem for that dof alone. Dofs are
 * fitted in ascending entity order because an edge may need the values already fitted at its
 * vertices. The results go into the record, which AttachLoad links to the faces.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/cfd_data.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "elements/svd.h"

namespace {

// Absolute slack on area coordinates: 0.993 counts as 1 and -0.008 as 0.
constexpr double PLACE_TOLERANCE = 0.01;
constexpr double FAR_FROM_FACE = 0.1;   // times the shortest side of the face
constexpr double SVD_CUTOFF = 1e-6;

// One term of a sample's row: the entity and its nodal function's value at the sample.
struct row_term_t {
    int32_t entity;
    double weight;
};

// A sample placed on its entity: its row over the entities of that entity, its point on
// the quadratic face and its value.
struct placed_sample_t {
    int32_t entity;
    std::vector<row_term_t> row;
    Vec3d point;
    double value;
};

Vec3d Add(const Vec3d& a, const Vec3d& b) { return Vec3d{a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d Scale(const Vec3d& a, double s) { return Vec3d{a.x * s, a.y * s, a.z * s}; }
// Measured with hypot, unlike Distance.
double HypotDistance(const Vec3d& a, const Vec3d& b)
{
    const Vec3d d = a - b;
    return std::hypot(d.x, d.y, d.z);
}

// A positive reference runs along the edge from its first node, a negative one backwards from its
// second: -5 gives edge_nodes[4][1]. Zero is not a valid reference, as it would index edge -1.
int32_t Tail(int32_t ref) { return ref > 0 ? edge_nodes[ref - 1][0] : edge_nodes[-ref - 1][1]; }

// The entities of face f: its three vertices, then its edges 0-1, 0-2, 1-2.
std::array<int32_t, 6> FaceEntities(int32_t f)
{
    return {face_nodes[f][0], face_nodes[f][1], face_nodes[f][2], n_vertex_nodes + face_edges[f][0],
            n_vertex_nodes + face_edges[f][1], n_vertex_nodes + face_edges[f][2]};
}

// The quadratic nodal functions of the triangle at area coordinates l.
std::array<double, 6> FaceFunctions(const double* l)
{
    return {l[0], l[1], l[2], 4 * l[0] * l[1], 4 * l[0] * l[2], 4 * l[1] * l[2]};
}

// The point of the quadratic face: the vertices, bent by each edge point's offset from the
// middle of its ends.
Vec3d FacePoint(int32_t f, const double* l)
{
    const std::array<int32_t, 6> e = FaceEntities(f);
    const std::array<double, 6> n = FaceFunctions(l);
    static const int ENDS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    Vec3d x{0, 0, 0};
    for (int i = 0; i < 3; ++i)
        x = Add(x, Scale(PointOf(e[i]), l[i]));
    for (int k = 0; k < 3; ++k) {
        const Vec3d mid = Scale(Add(PointOf(e[ENDS[k][0]]), PointOf(e[ENDS[k][1]])), 0.5);
        // The offset vanishes on a straight edge. At l = (0.5, 0.5, 0) the weight 4 * 0.5 * 0.5 is
        // 1, so the result is the point of edge 0-1.
        const Vec3d d = Add(PointOf(e[3 + k]), Scale(mid, -1.0));
        x = Add(x, Scale(d, n[3 + k]));
    }
    return x;
}

double ShortestSide(int32_t f)
{
    const Vec3d a = PointOf(face_nodes[f][0]), b = PointOf(face_nodes[f][1]), c = PointOf(face_nodes[f][2]);
    return std::min({HypotDistance(a, b), HypotDistance(a, c), HypotDistance(b, c)});
}

bool Near(double v, double target) { return std::fabs(v - target) <= PLACE_TOLERANCE; }
bool Inside(double v) { return v >= -PLACE_TOLERANCE && v <= 1.0 + PLACE_TOLERANCE; }

// The file's area coordinates belong to the tails of the face's edge run; the face row may
// list its vertices in another order.
void FaceRowCoordinates(const cfd_sample_t& s, uint32_t k, const std::array<int32_t, 3>& run, double* l)
{
    const int32_t tails[3] = {Tail(run[0]), Tail(run[1]), Tail(run[2])};
    const int32_t f = s.face;
    if (tails[0] == tails[1] || tails[0] == tails[2] || tails[1] == tails[2])
        FatalError(FATAL_INTERNAL, "CFDData: Bad inpNodes for point %u", k);
    for (int j = 0; j < 3; ++j) {
        const int32_t* at = std::find(tails, tails + 3, face_nodes[f][j]);
        if (at == tails + 3)
            FatalError(FATAL_INTERNAL, "CFDData: Bad inpNodes for point %u", k);
        // With tails (7, 9, 4) and a face row (4, 7, 9), l becomes coordinates 2, 0 and 1 of the
        // sample.
        l[j] = s.coordinates[at - tails];
    }
}

placed_sample_t Place(const cfd_sample_t& s, uint32_t k, const std::array<int32_t, 3>& run)
{
    const int32_t f = s.face;
    double l[3];
    FaceRowCoordinates(s, k, run, l);
    placed_sample_t placed{n_entities + f, {}, FacePoint(f, l), s.value};
    const double side = ShortestSide(f);
    const double dif = HypotDistance(placed.point, Vec3d{s.xyz[0], s.xyz[1], s.xyz[2]});
    // A mismatch is only reported, and the sample stays in use with its computed point. With a
    // shortest side of 2 the warning starts beyond 0.2; the printed dif is relative to that side.
    if (dif > FAR_FROM_FACE * side)
        Warning(9, "CFDData: Computed coordinates for point %u are different from the original, dif = %.2g", k,
                side > 0.0 ? dif / side : 0.0);
    const std::array<int32_t, 6> e = FaceEntities(f);
    static const int OPPOSITE_EDGE[3] = {2, 1, 0};
    // The other two vertices of vertex i, in face-row order.
    auto others = [](int i, int* a, int* b) {
        *a = i == 0 ? 1 : 0;
        *b = i == 2 ? 1 : 2;
    };
    for (int i = 0; i < 3; ++i) {
        int a, b;
        others(i, &a, &b);
        // The vertex test precedes the edge test because a point near a vertex also has a
        // coordinate near 0 and would be taken for an edge sample.
        if (Near(l[i], 1.0) && Near(l[a], 0.0) && Near(l[b], 0.0)) {
            placed.entity = e[i];
            placed.row = {{e[i], 1.0}};
            placed.point = PointOf(e[i]);
            return placed;
        }
    }
    for (int i = 0; i < 3; ++i) {
        int a, b;
        others(i, &a, &b);
        if (Near(l[i], 0.0) && Inside(l[a]) && Inside(l[b])) {
            // The small leftover l[i] is split evenly between the ends, so la + lb keeps the sum
            // of the three coordinates: (0.004, 0.5, 0.496) becomes 0.502 and 0.498 on edge 1-2.
            const double la = l[a] + l[i] / 2, lb = l[b] + l[i] / 2;
            const int32_t edge = e[3 + OPPOSITE_EDGE[i]];
            placed.entity = edge;
            placed.row = {{e[a], la}, {e[b], lb}, {edge, 4 * la * lb}};
            const Vec3d mid = Scale(Add(PointOf(e[a]), PointOf(e[b])), 0.5);
            placed.point = Add(Add(Scale(PointOf(e[a]), la), Scale(PointOf(e[b]), lb)),
                               Scale(Add(PointOf(edge), Scale(mid, -1.0)), 4 * la * lb));
            return placed;
        }
    }
    const std::array<double, 6> n = FaceFunctions(l);
    for (int i = 0; i < 6; ++i)
        placed.row.push_back({e[i], n[i]});
    return placed;
}

// FIT_VERTICES leaves out the edge values, so the field is linear on each face; FIT_LINEAR ignores
// the sample rows and uses only the points.
enum FitType { FIT_LINEAR = 1, FIT_VERTICES = 2, FIT_ALL = 3 };

// The least-squares fit of one dof over its samples; parameters: the patch values (all, or
// the vertex values only) or the linear form a + b (x - x_D) + c (y - y_D) + d (z - z_D).
class DofFit {
public:
    // Keeps references to patch and samples, which must outlive the object, and needs the patch in
    // ascending order for the binary searches.
    DofFit(int32_t dof, const std::vector<int32_t>& patch, const std::vector<const placed_sample_t*>& samples)
        : _dof(dof), _patch(patch), _samples(samples)
    {
        for (int32_t e : patch)
            if (e < n_vertex_nodes)
                _vertices.push_back(e);
    }

    int32_t vertexCount() const { return static_cast<int32_t>(_vertices.size()); }

    // Solves the normal equations of type t; returns the rank, value() the dof's value.
    int32_t solve(FitType t)
    {
        _type = t;
        const std::vector<int32_t>& unknowns = t == FIT_ALL ? _patch : _vertices;
        const int32_t params = parameterCount();
        // At least 4, so that the linear form has room; rows and columns past params stay zero and
        // cannot raise the rank.
        const int32_t n = std::max<int32_t>(static_cast<int32_t>(_patch.size()), 4);
        std::vector<double> storage(static_cast<size_t>(n) * n, 0.0);
        std::vector<double*> rows(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            rows[i] = &storage[static_cast<size_t>(i) * n];
        _x.assign(static_cast<size_t>(n), 0.0);
        std::vector<double> a(static_cast<size_t>(params));
        const Vec3d centre = PointOf(_dof);
        for (const placed_sample_t* s : _samples) {
            std::fill(a.begin(), a.end(), 0.0);
            if (t == FIT_LINEAR) {
                const Vec3d d = s->point - centre;
                // Coordinates are relative to the dof's own point, which makes the constant term
                // the fitted value there.
                a = {1.0, d.x, d.y, d.z};
            } else {
                for (const row_term_t& term : s->row) {
                    const auto at = std::lower_bound(unknowns.begin(), unknowns.end(), term.entity);
                    if (at != unknowns.end() && *at == term.entity)
                        a[at - unknowns.begin()] += term.weight;
                }
            }
            for (int32_t i = 0; i < params; ++i) {
                _x[i] += a[i] * s->value;
                for (int32_t j = 0; j < params; ++j)
                    rows[i][j] += a[i] * a[j];
            }
        }
        return SvdSolve(rows.data(), _x.data(), n, SVD_CUTOFF);
    }

    int32_t parameterCount() const
    {
        return _type == FIT_LINEAR ? 4 : static_cast<int32_t>(_type == FIT_ALL ? _patch.size() : _vertices.size());
    }

    // Valid only after solve(). The search expects _dof among the unknowns, which holds because
    // edges are fitted with FIT_ALL only and a vertex is in both lists.
    double value() const
    {
        if (_type == FIT_LINEAR)
            return _x[0];
        const std::vector<int32_t>& unknowns = _type == FIT_ALL ? _patch : _vertices;
        return _x[std::lower_bound(unknowns.begin(), unknowns.end(), _dof) - unknowns.begin()];
    }

private:
    int32_t _dof;
    const std::vector<int32_t>& _patch;
    std::vector<int32_t> _vertices;
    const std::vector<const placed_sample_t*>& _samples;
    FitType _type = FIT_ALL;
    std::vector<double> _x;
};

// The fitted value of dof d with the faces that contain it; earlier dofs (every vertex
// before any edge) have their values in fitted.
double FitDof(int32_t d, const std::vector<int32_t>& faces, const std::map<int32_t, std::vector<placed_sample_t>>& at,
              const std::map<int32_t, double>& fitted, std::vector<placed_sample_t>& extra)
{
    // Entities shared by several faces enter once, and the set's order gives the ascending patch
    // that DofFit searches.
    std::set<int32_t> patch_set;
    for (int32_t f : faces)
        for (int32_t e : FaceEntities(f))
            patch_set.insert(e);
    const std::vector<int32_t> patch(patch_set.begin(), patch_set.end());
    const bool edge = d >= n_vertex_nodes;
    std::vector<const placed_sample_t*> samples;
    auto take = [&](int32_t entity) {
        const auto it = at.find(entity);
        if (it != at.end())
            for (const placed_sample_t& s : it->second)
                samples.push_back(&s);
        return it != at.end() && !it->second.empty();
    };
    extra.clear();
    extra.reserve(patch.size());
    for (int32_t e : patch)
        if (!take(e) && edge && e < n_vertex_nodes) {
            // A vertex without samples enters an edge's fit as one sample carrying its fitted
            // value, so the edge value is found relative to known ends.
            const auto v = fitted.find(e);
            extra.push_back({e, {{e, 1.0}}, PointOf(e), v != fitted.end() ? v->second : 0.0});
        }
    // The pointers lead into extra, so it is filled completely first and must not change until the
    // fit is done.
    for (const placed_sample_t& s : extra)
        samples.push_back(&s);
    for (int32_t f : faces)
        take(n_entities + f);
    // Reached by a vertex whose faces have no samples around it but share a file id with a sampled
    // face. An edge never gets here, because its vertices bring in samples or substitutes.
    if (samples.empty())
        return 0.0;

    DofFit fit(d, patch, samples);
    const int32_t M = static_cast<int32_t>(samples.size()), P = static_cast<int32_t>(patch.size());
    const int32_t vertices = fit.vertexCount();
    // For a vertex on a single face P is 6 with 3 vertices: 6 samples try the full fit, 4 fit the
    // vertex values and 2 leave only the linear form. An edge needs FIT_ALL, the only type with
    // its own value among the unknowns.
    FitType type = M >= P || edge ? FIT_ALL : (M < vertices ? FIT_LINEAR : FIT_VERTICES);
    int32_t rank = fit.solve(type);
    // Enough samples may still be badly placed, for example all on one edge, so a deficient rank
    // steps down to a simpler type. FIT_LINEAR is accepted at whatever rank it has, which ends the
    // loop after two retries at most.
    while (rank < fit.parameterCount() && type != FIT_LINEAR && !edge) {
        type = rank < vertices ? FIT_LINEAR : FIT_VERTICES;
        rank = fit.solve(type);
    }
    const double value = fit.value();
    if (type == FIT_LINEAR)
        Warning(9, "CFDData: not enought data, using linear xyz approximation: dof = %d  nData = %zu  rank = %zu  value = %.4g",
                d, static_cast<size_t>(M), static_cast<size_t>(rank), value);
    return value;
}

// A new label on every involved face, with a default load of the record's kind linked to it.
void AttachLoad(cfd_data_t& record, LabelTable& labels, const std::vector<int32_t>& faces)
{
    const int32_t label = labels.largest_label++;
    uint32_t flags = 0;
    if (record.kind != 0) {
        thermal_bcs.emplace_back();
        thermal_bcs.back().id = 2;
        // The load keeps the record's address, so the record must neither move nor be destroyed
        // while the load is in use.
        thermal_bcs.back().cfd = &record;
        // The stored index is that of the load just appended: the third load gives 2, shifted
        // before the kind flag is joined.
        flags = LABEL_TEMPERATURE | static_cast<uint32_t>(thermal_bcs.size() - 1) << LABEL_INDEX_SHIFT;
    } else {
        press_bcs.emplace_back();
        press_bcs.back().cfd = &record;
        flags = LABEL_FORCE | static_cast<uint32_t>(press_bcs.size() - 1) << LABEL_INDEX_SHIFT;
    }
    labels.label_flags[label] = flags;
    for (int32_t f : faces)
        labels.face_groups.emplace(f, label);
}

} // namespace

void CFDData(cfd_data_t& record, LabelTable& labels, const std::vector<std::array<int32_t, 3>>& face_runs,
             const std::vector<int32_t>& face_ids)
{
    // Samples by the entity they are placed on (faces at n_entities + face).
    std::map<int32_t, std::vector<placed_sample_t>> at;
    std::set<int32_t> sampled_ids;
    std::vector<bool> involved(static_cast<size_t>(n_faces), false);
    for (size_t k = 0; k < record.points.size(); ++k) {
        const cfd_sample_t& s = record.points[k];
        if (s.face < 0 || s.face >= n_faces || static_cast<size_t>(s.face) >= face_runs.size() ||
            static_cast<size_t>(s.face) >= face_ids.size())
            FatalError(FATAL_BAD_MODEL_DATA, "Bad face %d of CFD point %zu", s.face, k);
        const placed_sample_t placed = Place(s, static_cast<uint32_t>(k), face_runs[s.face]);
        at[placed.entity].push_back(placed);
        involved[s.face] = true;
        sampled_ids.insert(face_ids[s.face]);
    }
    std::vector<int32_t> faces;
    // A face without samples joins when its file id was sampled, so the load covers the whole
    // geometric face and not just the mesh faces that were hit.
    for (int32_t f = 0; f < n_faces; ++f)
        if (involved[f] || (static_cast<size_t>(f) < face_ids.size() && sampled_ids.count(face_ids[f]) != 0))
            faces.push_back(f);
    Message("CFDData: %zu involved geometric faces, %d involved mesh faces\n", sampled_ids.size(),
            static_cast<int32_t>(faces.size()));

    // The dofs in entity order, each with the involved faces that contain it.
    std::map<int32_t, std::vector<int32_t>> dof_faces;
    for (int32_t f : faces)
        for (int32_t e : FaceEntities(f))
            dof_faces[e].push_back(f);

    record.dof_map.assign(static_cast<size_t>(n_entities), -1);
    record.dof_values.clear();
    std::map<int32_t, double> fitted;
    std::vector<placed_sample_t> extra;
    // The map runs in ascending order, so every vertex is in fitted before the first edge asks for
    // it.
    for (const auto& [d, d_faces] : dof_faces) {
        const double value = FitDof(d, d_faces, at, fitted, extra);
        fitted[d] = value;
        record.dof_map[d] = static_cast<int32_t>(record.dof_values.size());
        record.dof_values.emplace_back(d, value);
        if (info >= 2)
            Message("i = %zu   dof = %d   data = %.4g\n", record.dof_values.size() - 1, d, value);
    }
    AttachLoad(record, labels, faces);
}
