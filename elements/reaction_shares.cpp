/*
 * Splits the reaction at one node among the constrained entities that hold it. HeldDirections
 * turns a constraint record into a symmetric matrix, either from the normals of its entity or from
 * the record's direction bits. ShareNodeReaction adds the matrices of the entities meeting at the
 * node, breaks the sum into principal axes, solves for one common multiplier along the axes strong
 * enough to count, and passes it through each matrix to get that entity's share. The mesh is read
 * from global arrays, which must be filled before HeldDirections is called.
 */
#include "elements/reaction_shares.h"

#include <algorithm>
#include <cmath>

#include "control/globals.h"
#include "control/model/model.h"
#include "elements/face_geometry.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"
#include "sparse/dirichlet_fixes.h"

namespace {

// An upper bound only: the sweeps stop earlier once the off-diagonal part is negligible, and the
// bound ends the loop if NaN input keeps that test false.
constexpr int JACOBI_SWEEPS = 50;

SymMat3d Outer(const Vec3d& d) { return SymMat3d{d.x * d.x, d.y * d.y, d.z * d.z, d.x * d.y, d.x * d.z, d.y * d.z}; }

void Add(SymMat3d& a, const SymMat3d& b)
{
    a = SymMat3d{a.xx + b.xx, a.yy + b.yy, a.zz + b.zz, a.xy + b.xy, a.xz + b.xz, a.yz + b.yz};
}

// Identity minus a. For the outer product of a unit vector d this is the projector onto the plane
// perpendicular to d.
SymMat3d Complement(const SymMat3d& a) { return SymMat3d{1.0 - a.xx, 1.0 - a.yy, 1.0 - a.zz, -a.xy, -a.xz, -a.yz}; }

Vec3d Apply(const SymMat3d& s, const Vec3d& v)
{
    return Vec3d{s.xx * v.x + s.xy * v.y + s.xz * v.z, s.xy * v.x + s.yy * v.y + s.yz * v.z,
                 s.xz * v.x + s.yz * v.y + s.zz * v.z};
}

double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A normal-based face constraint holds each of its nodes along the face's normal there.
SymMat3d FaceNormalHeld(int32_t face, int32_t node, bool moments)
{
    if (moments)
        return SymMat3d{};
    // Local position on the face: 0 to 2 for a corner, 3 to 5 for the mid-node of an edge.
    // Mid-nodes are numbered after the vertex nodes, so node n_vertex_nodes + face_edges[face][1]
    // gives 4.
    int32_t at = -1;
    for (int k = 0; k < 3; ++k) {
        if (face_nodes[face][k] == node)
            at = k;
        else if (n_vertex_nodes + face_edges[face][k] == node)
            at = k + 3;
    }
    if (at < 0 || (six_dof_model && at >= 3))
        return SymMat3d{};
    Vec3d d;
    if (six_dof_model)
        d = FlatFaceNormal(face);
    else
        FaceNodeNormal(&d, face, at);
    return Outer(d);
}

// A normal-based edge constraint holds each end node across the edge within every face that
// holds the edge (and, for a shell, the rotations about the axes across that direction); the
// edge's own mid-node it leaves free.
SymMat3d EdgeNormalHeld(int32_t edge, int32_t node, bool moments)
{
    SymMat3d held{};
    if ((node != edge_nodes[edge][0] && node != edge_nodes[edge][1]) || !edge_faces || !edge_face_start)
        return held;
    const Vec3d mid = PointOf(n_vertex_nodes + edge), point = PointOf(node);
    // Neither length nor sign of t matters: the cross product is normalized below, and an outer
    // product is the same for d and -d.
    const Vec3d t = mid - point;
    // edge_face_start[e] is the end of edge e's slots, so they begin at the previous edge's entry.
    // With entries 2, 5, edge 1 covers slots 2 to 4.
    for (int32_t slot = edge == 0 ? 0 : edge_face_start[edge - 1]; slot < edge_face_start[edge]; ++slot) {
        const int32_t face = edge_faces[slot];
        const int32_t* corners = face_nodes[face];
        const int corner = static_cast<int>(std::find(corners, corners + 3, node) - corners);
        if (face < 0 || corner == 3)
            continue;
        Vec3d v, cross, d;
        FaceNodeNormal(&v, face, corner);
        CrossVec3d(&cross, &v, &t);
        UnitVec3d(&d, &cross);
        // Faces accumulate, so the result need not be a projector: two coplanar faces on either
        // side of the edge give twice the outer product of d.
        Add(held, moments ? Complement(Outer(d)) : Outer(d));
    }
    return held;
}

// The eigenvalues and unit eigenvectors (rows of v) of a symmetric 3x3 matrix by Jacobi
// rotations.
void SymmetricEigen(const SymMat3d& s, double e[3], Mat3d& v)
{
    double a[3][3] = {{s.xx, s.xy, s.xz}, {s.xy, s.yy, s.yz}, {s.xz, s.yz, s.zz}};
    double q[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    for (int sweep = 0; sweep < JACOBI_SWEEPS; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (off <= 1e-30 * diag || off == 0.0)
            break;
        for (int i = 0; i < 2; ++i)
            for (int j = i + 1; j < 3; ++j) {
                if (a[i][j] == 0.0)
                    continue;
                // Picks the smaller of the two rotations that zero a[i][j], at most 45 degrees.
                // For diagonal entries 2 and 2 with a[i][j] = 1, theta is 0 and t is 1, and the
                // diagonal becomes 1 and 3.
                const double theta = 0.5 * (a[j][j] - a[i][i]) / a[i][j];
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double aki = a[k][i], akj = a[k][j];
                    a[k][i] = c * aki - sn * akj;
                    a[k][j] = sn * aki + c * akj;
                }
                for (int k = 0; k < 3; ++k) {
                    const double aik = a[i][k], ajk = a[j][k];
                    a[i][k] = c * aik - sn * ajk;
                    a[j][k] = sn * aik + c * ajk;
                }
                // The same rotation is gathered in the rows of q, which keeps row i paired with
                // a[i][i]. The eigenvalues come out unsorted.
                for (int k = 0; k < 3; ++k) {
                    const double qik = q[i][k], qjk = q[j][k];
                    q[i][k] = c * qik - sn * qjk;
                    q[j][k] = sn * qik + c * qjk;
                }
            }
    }
    for (int i = 0; i < 3; ++i) {
        e[i] = a[i][i];
        for (int k = 0; k < 3; ++k)
            v.a[3 * i + k] = q[i][k];
    }
}

} // namespace

SymMat3d HeldDirections(const fix_bc_t& record, int32_t kind, int32_t item, int32_t node, bool moments)
{
    if (record.dof_mask == 0) {
        if (kind == 2)
            return FaceNormalHeld(item, node, moments);
        if (kind == 1)
            return EdgeNormalHeld(item, node, moments);
        // A vertex has no normal to follow, so its translation along the global x axis is held.
        return moments ? SymMat3d{} : Outer(Vec3d{1.0, 0.0, 0.0});
    }
    // The low three bits fix translations and the next three rotations: mask 10 gives 2 for
    // translations and 1 for moments.
    const uint32_t bits = (moments ? record.dof_mask >> 3 : record.dof_mask) & 7u;
    if (bits == 0)
        return SymMat3d{};
    const Vec3d x = PointOf(node);
    return DirectionProjector(*GetCoordinateSystemRotation(record.cs, &x), bits);
}

// Shares must have room for count entries. If two entities each hold x and r is (10, 4, 0), the
// sum has eigenvalue 2 along x, the multiplier is 5 there, and each share is (5, 0, 0); the 4 in y
// goes to neither.
void ShareNodeReaction(const Vec3d& r, const SymMat3d* held, int32_t count, Vec3d* shares)
{
    // tan^2 of half the merge angle: the smaller eigenvalue of the sum of two directions'
    // projectors over the larger one.
    static const double merged = std::pow(std::tan(4.5 * std::acos(-1.0) / 180.0), 2);
    SymMat3d sum{};
    for (int32_t j = 0; j < count; ++j)
        Add(sum, held[j]);
    double e[3];
    Mat3d v;
    SymmetricEigen(sum, e, v);
    const double largest = std::max({e[0], e[1], e[2]});
    // The multiplier whose images under each entity's directions are its share.
    Vec3d multiplier{0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i) {
        // Two unit directions 5 degrees apart give an eigenvalue ratio of about 0.0019, below the
        // limit of about 0.0062, so their weak axis is dropped. Dividing by so small an eigenvalue
        // would produce large shares that oppose each other. When nothing is held, the multiplier
        // stays zero.
        if (largest <= 0.0 || e[i] <= merged * largest)
            continue;
        const Vec3d axis{v.a[3 * i], v.a[3 * i + 1], v.a[3 * i + 2]};
        const double c = Dot(axis, r) / e[i];
        multiplier = Vec3d{multiplier.x + c * axis.x, multiplier.y + c * axis.y, multiplier.z + c * axis.z};
    }
    for (int32_t j = 0; j < count; ++j)
        shares[j] = Apply(held[j], multiplier);
}
