/*
 * Tests the hierarchical shape functions of tetrahedra, triangles and edges up to order 4. The 35
 * tetrahedral functions lie in blocks that the tests address by index: 4 vertex functions, 6
 * quadratic edge modes, 6 cubic edge and 4 cubic face modes, then 6 quartic edge modes, 8 quartic
 * face modes and one interior mode. The first tests check values, polynomial completeness and
 * gradients on a single element with made-up orientations. The later ones build two tetrahedra
 * with a common face, let the production code derive edge flags and face orders from the global
 * tables, and check that the functions match across the face and on lower-dimensional elements.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/model.h"
#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"
#include "elements/integrator/shape_functions_edge.h"
#include "elements/integrator/shape_functions_tet.h"
#include "elements/integrator/shape_functions_tri.h"
#include "elements/integrator/shape_orientation.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"

namespace {

// The fixed seed makes runs repeatable, but the generator is shared: a test run alone draws other
// points than it does after the tests before it.
std::mt19937 shape_rng(99);

double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(shape_rng); }

// A random point inside the simplex with d + 1 barycentric coordinates.
template <int N>
std::array<double, N> RandomBarycentric()
{
    // Exponential samples divided by their sum are spread evenly over the simplex; normalising
    // plain uniform samples would crowd the middle. The 1e-12 keeps the logarithm away from 0.
    std::array<double, N> l;
    double sum = 0.0;
    for (double& x : l)
        sum += (x = -std::log(Uniform() + 1e-12));
    for (double& x : l)
        x /= sum;
    return l;
}

// One direction flag per edge, and for each of the four faces a triple of local vertices. The
// triples leave out vertex 3, 2, 0 and 1 in turn, and mix even and odd orders.
const int32_t SOME_FLAGS[6] = {0, 1, 1, 0, 1, 0};
const int32_t SOME_ORDERS[12] = {1, 0, 2, 3, 1, 0, 2, 3, 1, 0, 3, 2};

TEST(ShapeFunctions, ConstantsAreTheRoundedRoots)
{
    // Compared bit for bit, so a shortened literal fails. Only the quotient below is allowed a few
    // units in the last place, as its two roundings can differ.
    EXPECT_EQ(edge_mode_mid, -std::sqrt(6.0) / 4.0);
    EXPECT_EQ(edge_mode_mid, -0.6123724356957945);
    EXPECT_EQ(SQRT6, std::sqrt(6.0));
    EXPECT_EQ(SQRT10, std::sqrt(10.0));
    EXPECT_DOUBLE_EQ(SQRT10_SQRT6, std::sqrt(10.0) / std::sqrt(6.0));
    EXPECT_NEAR(INV_SQRT8, 1.0 / std::sqrt(8.0), 1e-16);
}

TEST(ShapeFunctions, VertexFunctionsInterpolateAndModesVanishAtVertices)
{
    double n[35];
    for (int v = 0; v < 4; ++v) {
        double l[4] = {0, 0, 0, 0};
        l[v] = 1.0;
        // At a vertex the other three coordinates are 0, so each mode has to come out as exactly 0
        // and not merely small. This is what lets the first four coefficients be the vertex
        // values.
        EvaluateTetFunctions(l, 35, SOME_FLAGS, SOME_ORDERS, n, nullptr);
        for (int i = 0; i < 35; ++i)
            EXPECT_EQ(n[i], i == v ? 1.0 : 0.0) << "vertex " << v << " function " << i;
    }
}

TEST(ShapeFunctions, EdgeModesAtTheirMidpoints)
{
    double n[35];
    double l[4] = {0.5, 0.0, 0.5, 0.0}; // midpoint of local edge 1 = (0,2)
    EvaluateTetFunctions(l, 35, SOME_FLAGS, SOME_ORDERS, n, nullptr);
    EXPECT_DOUBLE_EQ(n[4 + 1], edge_mode_mid);
    EXPECT_DOUBLE_EQ(n[4 + 1], -0.6123724356957945);
    // The cubic mode is odd along its edge and vanishes at the midpoint whatever its flag. The
    // quadratic mode of edge 0 = (0,1) is 0 here because L1 is 0.
    EXPECT_EQ(n[10 + 1], 0.0);
    EXPECT_DOUBLE_EQ(n[20 + 1], std::sqrt(7.0 / 8.0) / 4.0);
    EXPECT_NEAR(n[20 + 1], 0.23385358667337133, 1e-16);
    EXPECT_EQ(n[4 + 0], 0.0);
}

TEST(ShapeFunctions, ReversingAnEdgeFlipsOnlyItsCubicMode)
{
    const int32_t flipped[6] = {1, 0, 0, 1, 0, 1};
    for (int trial = 0; trial < 10; ++trial) {
        const auto l = RandomBarycentric<4>();
        double a[35], b[35];
        EvaluateTetFunctions(l.data(), 35, SOME_FLAGS, SOME_ORDERS, a, nullptr);
        EvaluateTetFunctions(l.data(), 35, flipped, SOME_ORDERS, b, nullptr);
        // The two flag sets differ on all six edges. Indices 10 to 15 are the cubic edge modes,
        // odd in the edge direction; the quadratic and quartic ones are even and must not change
        // in a single bit.
        for (int i = 0; i < 35; ++i) {
            if (i >= 10 && i < 16)
                EXPECT_EQ(b[i], -a[i]);
            else
                EXPECT_EQ(b[i], a[i]);
        }
    }
}

TEST(ShapeFunctions, CentroidValues)
{
    double n[35];
    const double l[4] = {0.25, 0.25, 0.25, 0.25};
    EvaluateTetFunctions(l, 35, SOME_FLAGS, SOME_ORDERS, n, nullptr);
    // The interior mode is the product of all four coordinates, (1/4)^4, and a cubic face mode the
    // product of its three, (1/4)^3. On the triangle the same product is (1/3)^3.
    EXPECT_DOUBLE_EQ(n[34], 1.0 / 256.0);
    for (int f = 16; f < 20; ++f)
        EXPECT_DOUBLE_EQ(n[f], 1.0 / 64.0);
    double t[15];
    const double c[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    const int32_t order[3] = {2, 0, 1};
    EvaluateTriangleFunctions(c, 15, 0, SOME_FLAGS, order, t, nullptr);
    EXPECT_DOUBLE_EQ(t[9], 1.0 / 27.0);
}

// Solves a c = b in place of b; returns the smallest pivot magnitude.
double SolveInPlace(const dense_reference::Dense& a, std::vector<double>& b)
{
    double smallest = 0.0;
    b = dense_reference::Solve(a, b, &smallest);
    return smallest;
}

class Completeness : public ::testing::TestWithParam<int> {};

// The functions of order p interpolate every monomial of degree <= p in the reference
// coordinates on the principal lattice of order p, and the interpolant then equals the
// monomial everywhere: the span is exactly the polynomials of degree p.
TEST_P(Completeness, OrderPReproducesEveryPolynomialOfDegreeP)
{
    // The lattice of order p has (p + 1)(p + 2)(p + 3) / 6 points, 35 for p = 4, as many as there
    // are functions. Only then is the system below square.
    const int p = GetParam();
    const int n = TET_FUNCTIONS[p];
    std::vector<std::array<double, 4>> lattice;
    for (int i = 0; i <= p; ++i)
        for (int j = 0; i + j <= p; ++j)
            for (int k = 0; i + j + k <= p; ++k)
                lattice.push_back({double(i) / p, double(j) / p, double(k) / p, double(p - i - j - k) / p});
    ASSERT_EQ(static_cast<int>(lattice.size()), n);

    // Row r holds all functions at lattice point r. The evaluation writes n values from &a(r, 0)
    // on, so the matrix has to store its rows contiguously.
    dense_reference::Dense a(n, n);
    for (int r = 0; r < n; ++r)
        EvaluateTetFunctions(lattice[r].data(), n, SOME_FLAGS, SOME_ORDERS, &a(r, 0), nullptr);

    // At the lattice points the interpolant matches by construction; only points elsewhere show
    // that it is the monomial itself.
    std::vector<std::array<double, 4>> probes;
    for (int t = 0; t < 20; ++t)
        probes.push_back(RandomBarycentric<4>());
    for (int ex = 0; ex <= p; ++ex)
        for (int ey = 0; ex + ey <= p; ++ey)
            for (int ez = 0; ex + ey + ez <= p; ++ez) {
                auto monomial = [&](const double* l) {
                    double x[3];
                    TetReferencePoint(l, x);
                    return std::pow(x[0], ex) * std::pow(x[1], ey) * std::pow(x[2], ez);
                };
                std::vector<double> c(n);
                for (int r = 0; r < n; ++r)
                    c[r] = monomial(lattice[r].data());
                // Turns c from monomial values into coefficients. The bound on the pivot shows
                // that the functions are independent on the lattice; a is left as it was for the
                // next monomial.
                EXPECT_GT(SolveInPlace(a, c), 1e-6);
                for (const auto& l : probes) {
                    double values[35];
                    EvaluateTetFunctions(l.data(), n, SOME_FLAGS, SOME_ORDERS, values, nullptr);
                    double s = 0.0;
                    for (int i = 0; i < n; ++i)
                        s += c[i] * values[i];
                    EXPECT_NEAR(s, monomial(l.data()), 1e-10) << ex << ey << ez;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Orders, Completeness, ::testing::Values(1, 2, 3, 4));

TEST(ShapeFunctions, TetGradientsAgreeWithFiniteDifferences)
{
    // Central differences err by the order of h^2 = 1e-10 from truncation and 1e-16 / h = 1e-11
    // from rounding, so 1e-9 leaves room; a much smaller h would let the rounding dominate. The
    // step is taken in reference coordinates because the gradients refer to those and not to the
    // barycentric ones.
    const double h = 1e-5;
    for (int trial = 0; trial < 20; ++trial) {
        const auto l = RandomBarycentric<4>();
        double x[3];
        TetReferencePoint(l.data(), x);
        double values[35];
        Vec3d gradients[35];
        EvaluateTetFunctions(l.data(), 35, SOME_FLAGS, SOME_ORDERS, values, gradients);
        double fd[3][35];
        for (int k = 0; k < 3; ++k) {
            double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
            xp[k] += h;
            xm[k] -= h;
            double lp[4], lm[4], vp[35], vm[35];
            TetBarycentric(xp[0], xp[1], xp[2], lp);
            TetBarycentric(xm[0], xm[1], xm[2], lm);
            EvaluateTetFunctions(lp, 35, SOME_FLAGS, SOME_ORDERS, vp, nullptr);
            EvaluateTetFunctions(lm, 35, SOME_FLAGS, SOME_ORDERS, vm, nullptr);
            for (int i = 0; i < 35; ++i)
                fd[k][i] = (vp[i] - vm[i]) / (2 * h);
        }
        for (int i = 0; i < 35; ++i) {
            EXPECT_NEAR(gradients[i].x, fd[0][i], 1e-9) << "function " << i;
            EXPECT_NEAR(gradients[i].y, fd[1][i], 1e-9) << "function " << i;
            EXPECT_NEAR(gradients[i].z, fd[2][i], 1e-9) << "function " << i;
        }
    }
}

// Inverse of xi = l1 - l0, eta = sqrt 3 l2, for the triangle with corners (-1, 0), (1, 0) and (0,
// sqrt 3).
void TriangleBarycentric(double xi, double eta, double* l)
{
    l[0] = (1.0 - xi - eta * INV_SQRT3) / 2.0;
    l[1] = (1.0 + xi - eta * INV_SQRT3) / 2.0;
    l[2] = eta * INV_SQRT3;
}

TEST(ShapeFunctions, TriangleAndEdgeGradientsAgreeWithFiniteDifferences)
{
    const double h = 1e-5;
    const int32_t order[3] = {1, 2, 0};
    for (int trial = 0; trial < 20; ++trial) {
        const auto l = RandomBarycentric<3>();
        const double xi = l[1] - l[0], eta = SQRT3 * l[2];
        double values[15];
        Vec3d gradients[15];
        EvaluateTriangleFunctions(l.data(), 15, 15, SOME_FLAGS, order, values, gradients);
        for (int k = 0; k < 2; ++k) {
            double lp[3], lm[3], vp[15], vm[15];
            TriangleBarycentric(xi + (k == 0 ? h : 0), eta + (k == 1 ? h : 0), lp);
            TriangleBarycentric(xi - (k == 0 ? h : 0), eta - (k == 1 ? h : 0), lm);
            EvaluateTriangleFunctions(lp, 15, 0, SOME_FLAGS, order, vp, nullptr);
            EvaluateTriangleFunctions(lm, 15, 0, SOME_FLAGS, order, vm, nullptr);
            for (int i = 0; i < 15; ++i)
                EXPECT_NEAR(k == 0 ? gradients[i].x : gradients[i].y, (vp[i] - vm[i]) / (2 * h), 1e-9)
                    << "function " << i;
        }
        // The triangle lies in the plane of xi and eta, yet the third component has to be written,
        // as 0.
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(gradients[i].z, 0.0);

        const double x = 2.0 * Uniform() - 1.0;
        // Four values but room for three derivatives: the two end functions and the quadratic
        // mode. The slope of the cubic mode is not compared.
        double v[4], d[3], vp[4], vm[4], unused[3];
        EvaluateEdgeFunctions(x, 1, v, d);
        EvaluateEdgeFunctions(x + h, 1, vp, unused);
        EvaluateEdgeFunctions(x - h, 1, vm, unused);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(d[i], (vp[i] - vm[i]) / (2 * h), 1e-9);
    }
}

// Two tetrahedra sharing the face of global nodes 0, 1, 2, built as the model reader
// leaves them: global edges with a direction and faces with a node order of their own.
struct TwoTets {
    // Slots number the entities in separate ranges: nodes 0 to 4 as they are, edge e as 5 + e,
    // face f as 100 + f. The two tetrahedra have 9 distinct edges and 7 distinct faces, so the
    // ranges cannot meet.
    std::vector<std::array<int32_t, 2>> edges;
    std::vector<std::array<int32_t, 4>> faces;
    elem_t a, b;
    int32_t a_flags[6], b_flags[6], a_orders[12], b_orders[12];

    // Finds the edge in either direction and appends it if it is new. The first element to use an
    // edge fixes its direction, so the second may run against it.
    int32_t edgeOf(int32_t p, int32_t q)
    {
        for (size_t e = 0; e < edges.size(); ++e)
            if ((edges[e][0] == p && edges[e][1] == q) || (edges[e][0] == q && edges[e][1] == p))
                return static_cast<int32_t>(e);
        // Directions alternate so that both kinds occur.
        edges.push_back(edges.size() % 2 ? std::array<int32_t, 2>{q, p} : std::array<int32_t, 2>{p, q});
        return static_cast<int32_t>(edges.size() - 1);
    }

    int32_t faceOf(int32_t p, int32_t q, int32_t r)
    {
        std::array<int32_t, 3> key{p, q, r};
        std::sort(key.begin(), key.end());
        for (size_t f = 0; f < faces.size(); ++f) {
            std::array<int32_t, 3> k{faces[f][0], faces[f][1], faces[f][2]};
            std::sort(k.begin(), k.end());
            if (k == key)
                return static_cast<int32_t>(f);
        }
        // Rotate the node order so that the global order differs from the elements'.
        const int shift = static_cast<int>(faces.size() % 3);
        // With one face stored the shift is 1, and the sorted key {0, 1, 2} becomes {1, 0, 2}.
        // Lookups sort again, so the stored order does not affect them; the fourth entry is not
        // used in them.
        faces.push_back({key[shift], key[(shift + 2) % 3], key[(shift + 1) % 3], 0});
        return static_cast<int32_t>(faces.size() - 1);
    }

    void build(elem_t& e, const std::array<int32_t, 4>& nodes)
    {
        const elem_type_t& t = elem_types[ET_TETRAHEDRON];
        e.type = ET_TETRAHEDRON;
        for (int v = 0; v < 4; ++v)
            e.slots[v] = nodes[v];
        // The local numbering of edges and faces comes from the element type table, the same one
        // the trace test below reads.
        for (int k = 0; k < 6; ++k)
            e.slots[4 + k] = 5 + edgeOf(nodes[t.edge_vertex[k][0]], nodes[t.edge_vertex[k][1]]);
        for (int f = 0; f < 4; ++f) {
            const int8_t* v = t.faces[f].vertex;
            e.slots[10 + f] = 100 + faceOf(nodes[v[0]], nodes[v[1]], nodes[v[2]]);
        }
        e.n_slots = 14;
    }

    TwoTets(const std::array<int32_t, 4>& a_nodes, const std::array<int32_t, 4>& b_nodes)
    {
        build(a, a_nodes);
        build(b, b_nodes);
        // These counts have to equal the offsets 5 and 100 that build added to the slots, since
        // they are what turns a slot back into an edge or face index.
        n_vertex_nodes = 5;
        n_entities = 100;
        // The tables are published only after both elements are built, because a push_back may
        // move the vectors. The pointers are cleared below so that they do not outlast this
        // object.
        edge_nodes = reinterpret_cast<int32_t(*)[2]>(edges.data());
        face_nodes = reinterpret_cast<int32_t(*)[4]>(faces.data());
        ComputeEdgeFlags(&a, a_flags);
        ComputeEdgeFlags(&b, b_flags);
        ComputeFaceVertexOrders(&a, a_orders);
        ComputeFaceVertexOrders(&b, b_orders);
        edge_nodes = nullptr;
        face_nodes = nullptr;
    }
};

// Local edge / face of an element that holds the given global entity slot.
int LocalSlot(const elem_t& e, int32_t slot, int from, int count)
{
    // The result counts from the start of the block, not from slot 0; -1 means that the element
    // lacks the entity.
    for (int k = 0; k < count; ++k)
        if (e.slots[from + k] == slot)
            return k;
    return -1;
}

class SharedFace : public ::testing::TestWithParam<int> {};

// Functions of the shared edges and face agree on the face for every local numbering of
// the second element; all other functions vanish there.
TEST_P(SharedFace, FunctionsAgreeAlongSharedEntities)
{
    // Node 4 belongs to the second element alone, node 3 to the first. The list starts sorted, so
    // 0 to 23 steps of next_permutation reach each of the 4! = 24 numberings once.
    std::array<int32_t, 4> b_nodes{0, 1, 2, 3 + 1};
    for (int k = 0; k < GetParam(); ++k)
        std::next_permutation(b_nodes.begin(), b_nodes.end());
    TwoTets m({2, 0, 3, 1}, b_nodes);

    int shared_face_a = -1, shared_face_b = -1;
    for (int f = 0; f < 4; ++f) {
        const int other = LocalSlot(m.b, m.a.slots[10 + f], 10, 4);
        if (other >= 0) {
            shared_face_a = f;
            shared_face_b = other;
        }
    }
    ASSERT_GE(shared_face_a, 0);

    for (int trial = 0; trial < 8; ++trial) {
        const auto w = RandomBarycentric<3>(); // over global nodes 0, 1, 2
        // Gives both elements the same physical point: the weights follow the global nodes, and
        // the node opposite the face, 3 or 4, gets 0.
        auto local = [&](const elem_t& e, double* l) {
            for (int v = 0; v < 4; ++v)
                l[v] = e.slots[v] <= 2 ? w[e.slots[v]] : 0.0;
        };
        double la[4], lb[4], na[35], nb[35];
        local(m.a, la);
        local(m.b, lb);
        EvaluateTetFunctions(la, 35, m.a_flags, m.a_orders, na, nullptr);
        EvaluateTetFunctions(lb, 35, m.b_flags, m.b_orders, nb, nullptr);

        // Functions within a block follow the order of their slots, so position k serves for both.
        // A function whose entity the second element lacks belongs to a vertex, edge or face off
        // the shared face and has to vanish on it.
        auto compare = [&](int first_a, int first_b, int count, int slot_from) {
            for (int k = 0; k < count; ++k) {
                const int kb = LocalSlot(m.b, m.a.slots[slot_from + k], slot_from, count);
                if (kb < 0) {
                    EXPECT_NEAR(na[first_a + k], 0.0, 1e-15);
                    continue;
                }
                EXPECT_NEAR(na[first_a + k], nb[first_b + kb], 1e-15) << "function " << first_a + k;
            }
        };
        compare(0, 0, 4, 0);    // vertices
        compare(4, 4, 6, 4);    // quadratic edge modes
        compare(10, 10, 6, 4);  // cubic edge modes
        compare(20, 20, 6, 4);  // quartic edge modes
        compare(16, 16, 4, 10); // cubic face modes
        compare(26, 26, 4, 10); // first quartic face modes
        compare(30, 30, 4, 10); // second quartic face modes
        EXPECT_NEAR(na[34], 0.0, 1e-15);
        EXPECT_NEAR(na[26 + shared_face_a], nb[26 + shared_face_b], 1e-15);
    }
}

INSTANTIATE_TEST_SUITE_P(LocalNumberings, SharedFace, ::testing::Range(0, 24));

// The triangle functions of a tetrahedron's face, oriented as the face, are the
// tetrahedron's own functions on that face; the edge functions likewise on an edge.
TEST(ShapeFunctions, FaceAndEdgeFunctionsAreTracesOfTheTetrahedron)
{
    TwoTets m({3, 1, 0, 2}, {0, 1, 2, 4});
    const elem_type_t& t = elem_types[ET_TETRAHEDRON];
    for (int f = 0; f < 4; ++f) {
        const face_record_t& face = t.faces[f];
        const std::array<int32_t, 4>& global = m.faces[m.a.slots[10 + f] - 100];
        int32_t tri_flags[3], tri_order[3];
        for (int e = 0; e < 3; ++e) {
            // Triangle edges (0,1), (0,2), (1,2) start at face vertex 0, 0, 1.
            const int32_t start = m.a.slots[face.vertex[e < 2 ? 0 : 1]];
            const int32_t global_edge = m.a.slots[4 + face.edge[e]] - 5;
            // Flag 0 means that the global edge starts where the triangle's own edge does.
            tri_flags[e] = m.edges[global_edge][0] == start ? 0 : 1;
        }
        // For each place s in the global node order of the face, finds the position k of that node
        // on the triangle.
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < 3; ++k)
                if (m.a.slots[face.vertex[k]] == global[s])
                    tri_order[s] = k;
        for (int trial = 0; trial < 5; ++trial) {
            const auto w = RandomBarycentric<3>();
            double l[4] = {0, 0, 0, 0};
            for (int k = 0; k < 3; ++k)
                l[face.vertex[k]] = w[k];
            double n[35], tri[15];
            EvaluateTetFunctions(l, 35, m.a_flags, m.a_orders, n, nullptr);
            EvaluateTriangleFunctions(w.data(), 15, 0, tri_flags, tri_order, tri, nullptr);
            // The triangle has its own blocks: vertices 0 to 2, quadratic edges 3 to 5, cubic
            // edges 6 to 8, cubic face 9, quartic edges 10 to 12, quartic face 13 and 14.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(tri[k], n[face.vertex[k]], 1e-15);
            for (int e = 0; e < 3; ++e) {
                EXPECT_NEAR(tri[3 + e], n[4 + face.edge[e]], 1e-15);
                EXPECT_NEAR(tri[6 + e], n[10 + face.edge[e]], 1e-15);
                EXPECT_NEAR(tri[10 + e], n[20 + face.edge[e]], 1e-15);
            }
            EXPECT_NEAR(tri[9], n[16 + f], 1e-15);
            EXPECT_NEAR(tri[13], n[26 + f], 1e-15);
            EXPECT_NEAR(tri[14], n[30 + f], 1e-15);
        }
    }
    for (int e = 0; e < 6; ++e) {
        // A point off the middle, with coordinates 0.35 and 0.65: at x = 0 the cubic mode is 0 and
        // a wrong flag would go unnoticed.
        const double x = 0.3;
        double l[4] = {0, 0, 0, 0};
        l[t.edge_vertex[e][0]] = 0.5 * (1 - x);
        l[t.edge_vertex[e][1]] = 0.5 * (1 + x);
        double n[35], v[4], d[3];
        EvaluateTetFunctions(l, 35, m.a_flags, m.a_orders, n, nullptr);
        EvaluateEdgeFunctions(x, m.a_flags[e], v, d);
        EXPECT_NEAR(v[2], n[4 + e], 1e-15);
        EXPECT_NEAR(v[3], n[10 + e], 1e-15);
    }
}

// Slot 6 holds 10 = n_entities + 0 and so refers to face 0, whose nodes are 0, 1 and 7. The
// element has 0, 1 and 2, so node 7 finds no local vertex.
void OrderFaceWithAForeignVertex()
{
    std::vector<std::array<int32_t, 4>> faces(1, {0, 1, 7, 0});
    n_entities = 10;
    face_nodes = reinterpret_cast<int32_t(*)[4]>(faces.data());
    elem_t e;
    e.type = ET_SHELL_TRIANGLE;
    e.slots[0] = 0;
    e.slots[1] = 1;
    e.slots[2] = 2;
    e.slots[6] = 10;
    int32_t orders[3];
    ComputeFaceVertexOrders(&e, orders);
}

TEST(ShapeOrientation, MissingFaceVertexIsFatal)
{
    // In this style the child process runs the test program afresh, and the globals the function
    // sets change only there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OrderFaceWithAForeignVertex(), ::testing::ExitedWithCode(FatalStatus(12)), "");
}

} // namespace
