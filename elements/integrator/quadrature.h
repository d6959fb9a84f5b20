#pragma once

// Quadrature rules on the reference elements, the output and nodal points of stress
// recovery, and the extrapolation from the four Gauss points of a tetrahedron.
//
// Reference tetrahedron: edge 2, vertices (-1,0,0), (1,0,0), (0,sqrt 3,0),
// (0,1/sqrt 3,sqrt(8/3)), volume 2 sqrt 2/3. Reference triangle: (-1,0), (1,0),
// (0,sqrt 3), area sqrt 3. Edge: [-1, 1]. Rule points are barycentric; tetrahedral and
// triangle weights sum to 1 (an integral is the sum of weight x reference measure x
// det J x integrand), the Gauss weights to 2.
//
// The tables are constants built at compile time, so no start-up order matters.

#include <cstdint>

#include "elements/integrator/shape_functions.h"

constexpr double TET_VOLUME = 0.94280904158206336587;   // 2 sqrt 2 / 3
constexpr double TRIANGLE_AREA = 1.7320508075688772935; // sqrt 3
constexpr double TET_HEIGHT = 1.6329931618554520655;    // sqrt(8/3), the z of vertex 3

template <int N, int D>
struct quadrature_rule_t {
    static constexpr int32_t n_points = N;
    double points[N][D]; // barycentric coordinates
    double weights[N];
};

struct gauss_rule_t {
    static constexpr int32_t n_points = 4;
    double points[4]; // on [-1, 1]
    double weights[4];
};

struct quadrature_tables_t {
    quadrature_rule_t<4, 4> tet4;    // degree 2
    quadrature_rule_t<15, 4> tet15;  // degree 5
    quadrature_rule_t<45, 4> tet45;  // degree 8
    quadrature_rule_t<3, 3> tri3;    // shell membrane and bending points, weights 1/3
    quadrature_rule_t<6, 3> tri6;    // degree 4
    quadrature_rule_t<12, 3> tri12;  // degree 6
    gauss_rule_t gauss4;             // degree 7
    double tet_output_points[35][4]; // centroid, vertices 0-3, five points per edge
    double tet_nodal_points[11][3];  // reference coordinates: centroid, vertices, edge midpoints
    double tri_nodal_points[6][3];   // area coordinates: vertices, midpoints of 0-1, 0-2, 1-2
};

namespace quadrature_detail {


// Every ordering the rules use for a (two values twice) or (one value twice, two once)
// pattern, by the index of the value in each coordinate.
constexpr int32_t PAIRS[6][4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0},
                                 {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 1, 0}};
constexpr int32_t TRIPLES[12][4] = {{0, 0, 1, 2}, {0, 0, 2, 1}, {0, 1, 0, 2}, {0, 2, 0, 1},
                                    {0, 1, 2, 0}, {0, 2, 1, 0}, {1, 0, 2, 0}, {2, 0, 1, 0},
                                    {1, 2, 0, 0}, {2, 1, 0, 0}, {1, 0, 0, 2}, {2, 0, 0, 1}};
constexpr int32_t TRI_PERMUTATIONS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                            {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// One coordinate `big` at position `at`, the others `small`.
template <int D>
constexpr void Star(double (&p)[D], int at, double big, double small)
{
    for (int k = 0; k < D; ++k)
        p[k] = k == at ? big : small;
}

template <int D>
constexpr void Pattern(double (&p)[D], const int32_t (&pattern)[D], const double (&values)[3])
{
    for (int k = 0; k < D; ++k)
        p[k] = values[pattern[k]];
}

constexpr quadrature_tables_t Build()
{
    quadrature_tables_t t{};

    for (int i = 0; i < 4; ++i) {
        Star(t.tet4.points[i], i, 0.5854102, 0.1381966);
        t.tet4.weights[i] = 0.25;
    }

    {
        auto& r = t.tet15;
        Star(r.points[0], 0, 0.25, 0.25);
        r.weights[0] = 0.18170206858253513;
        for (int i = 0; i < 4; ++i) {
            Star(r.points[1 + i], 3 - i, 0.0, 1.0 / 3.0);
            r.weights[1 + i] = 0.036160714285714296;
        }
        constexpr int32_t eight[4] = {0, 3, 1, 2}; // 8/11 in L1, L4, L2, L3
        for (int i = 0; i < 4; ++i) {
            Star(r.points[5 + i], eight[i], 8.0 / 11.0, 1.0 / 11.0);
            r.weights[5 + i] = 0.06987149451617385;
        }
        const double ab[3] = {0.4334498464263357, 0.06655015357366428, 0.0};
        for (int i = 0; i < 6; ++i) {
            Pattern(r.points[9 + i], PAIRS[i], ab);
            r.weights[9 + i] = 0.06569484936831872;
        }
    }

    {
        auto& r = t.tet45;
        Star(r.points[0], 0, 0.25, 0.25);
        r.weights[0] = -0.23596203984775568;
        for (int i = 0; i < 4; ++i) {
            Star(r.points[1 + i], 3 - i, 0.617587190300083, 0.12747093656663902);
            r.weights[1 + i] = 0.024487896356056228;
            Star(r.points[5 + i], 3 - i, 0.9037635088221031, 0.0320788303926323);
            r.weights[5 + i] = 0.003948520639826051;
        }
        const double ef[3] = {0.45022290435671897, 0.04977709564328102, 0.0};
        const double gh[3] = {0.31626955260145007, 0.18373044739854993, 0.0};
        for (int i = 0; i < 6; ++i) {
            Pattern(r.points[9 + i], PAIRS[i], ef);
            r.weights[9 + i] = 0.026305552950737082;
            Pattern(r.points[15 + i], PAIRS[i], gh);
            r.weights[15 + i] = 0.0829803830550589;
        }
        const double ijk[3] = {0.2319010893971509, 0.022917787844817118, 0.5132800333608811};
        const double lmn[3] = {0.03797004847182861, 0.7303134278075384, 0.1937464752488044};
        for (int i = 0; i < 12; ++i) {
            Pattern(r.points[21 + i], TRIPLES[i], ijk);
            r.weights[21 + i] = 0.025442624548102345;
            Pattern(r.points[33 + i], TRIPLES[i], lmn);
            r.weights[33 + i] = 0.013432438437685209;
        }
    }

    for (int i = 0; i < 3; ++i) {
        Star(t.tri3.points[i], i, 2.0 / 3.0, 1.0 / 6.0);
        t.tri3.weights[i] = 1.0 / 3.0;
        Star(t.tri6.points[i], i, 0.816847572980459, 0.091576213509771);
        t.tri6.weights[i] = 0.109951743655322;
        Star(t.tri6.points[3 + i], i, 0.10810301816807, 0.445948490915965);
        t.tri6.weights[3 + i] = 0.223381589678011;
        Star(t.tri12.points[i], i, 0.873821971016996, 0.063089014491502);
        t.tri12.weights[i] = 0.050844906370207;
        Star(t.tri12.points[3 + i], i, 0.501426509658179, 0.24928674517091);
        t.tri12.weights[3 + i] = 0.116786275726379;
    }
    const double pqr[3] = {0.636502499121399, 0.310352451033784, 0.053145049844817};
    for (int i = 0; i < 6; ++i) {
        Pattern(t.tri12.points[6 + i], TRI_PERMUTATIONS[i], pqr);
        t.tri12.weights[6 + i] = 0.082851075618374;
    }

    t.gauss4 = gauss_rule_t{{-0.861136311594053, -0.339981043584856, 0.339981043584856, 0.861136311594053},
                            {0.347854845137454, 0.652145154862546, 0.652145154862546, 0.347854845137454}};

    // Local edge order (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    constexpr int32_t edge_ends[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    Star(t.tet_output_points[0], 0, 0.25, 0.25);
    for (int v = 0; v < 4; ++v)
        Star(t.tet_output_points[1 + v], v, 1.0, 0.0);
    for (int e = 0; e < 6; ++e)
        for (int k = 1; k <= 5; ++k) {
            double(&p)[4] = t.tet_output_points[5 + 5 * e + k - 1];
            Star(p, 0, 0.0, 0.0);
            p[edge_ends[e][0]] = k / 6.0;
            p[edge_ends[e][1]] = 1.0 - k / 6.0;
        }

    constexpr double vertices[4][3] = {{-1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, SQRT3, 0.0},
                                       {0.0, INV_SQRT3, TET_HEIGHT}};
    for (int c = 0; c < 3; ++c) {
        t.tet_nodal_points[0][c] =
            0.25 * (vertices[0][c] + vertices[1][c] + vertices[2][c] + vertices[3][c]);
        for (int v = 0; v < 4; ++v)
            t.tet_nodal_points[1 + v][c] = vertices[v][c];
        for (int e = 0; e < 6; ++e)
            t.tet_nodal_points[5 + e][c] = 0.5 * (vertices[edge_ends[e][0]][c] + vertices[edge_ends[e][1]][c]);
    }

    constexpr int32_t tri_edge_ends[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int v = 0; v < 3; ++v)
        Star(t.tri_nodal_points[v], v, 1.0, 0.0);
    for (int e = 0; e < 3; ++e) {
        Star(t.tri_nodal_points[3 + e], 0, 0.0, 0.0);
        t.tri_nodal_points[3 + e][tri_edge_ends[e][0]] = 0.5;
        t.tri_nodal_points[3 + e][tri_edge_ends[e][1]] = 0.5;
    }
    return t;
}

} // namespace quadrature_detail

constexpr quadrature_tables_t InitQuadratureTables() { return quadrature_detail::Build(); }

inline constexpr quadrature_tables_t quadrature_tables = InitQuadratureTables();

// Barycentric coordinates L1..L4 of a point of the reference tetrahedron.
void TetBarycentric(double xi, double eta, double zeta, double* l);
// Reference coordinates of a point given by its barycentric coordinates.
void TetReferencePoint(const double* l, double* xi);

// Weights of the four Gauss-point values (4-point rule order) whose linear function
// gives the value at a reference point.
void GaussExtrapolationWeights(const double* xi, double* weights);
// The weights at a vertex: its nearest Gauss point and the other three.
constexpr double GAUSS_EXTRAPOLATION_NEAR = 1.927051;
constexpr double GAUSS_EXTRAPOLATION_FAR = -0.309017;

// Points of the rule for the stiffness and loads of a tetrahedron of the given order:
// 4, 15 or 45, or 0 for orders of 5 and more (not integrated). `levels` is the run's
// number of p levels.
int32_t TetRulePoints(int32_t order, bool curved, int32_t levels);
