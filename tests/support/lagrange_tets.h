#pragma once

// An independent reference for the solid levels: Lagrange tetrahedra of order k on the same
// mesh span the complete polynomials of degree k on every element, as the levels p1 to p4
// do when every element is refined, so with the same supports and loads they give the same
// displacements at the vertex nodes. Assembled in extended precision with quadrature exact
// for every integrand, solved by a banded Cholesky in the nodes' coordinate order and
// refined with extended residuals, with nothing shared with the solver under test.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "elements/vectors.h"
#include "tests/support/model_writer.h"

struct LagrangeProblem {
    int32_t order = 2;  // 1 to 4
    double young = 0.0, poisson = 0.0;
    std::function<bool(const Vec3d&)> clamped;  // nodes held in every direction
    std::function<int(const Vec3d&)> held;      // components held at a node (bit 0 x, 1 y, 2 z)
    std::function<bool(const Vec3d&)> loaded;   // boundary faces whose corners all hold it; null: none
    Vec3d total_force = {0.0, 0.0, 0.0};        // spread over the loaded faces by area
    std::vector<std::pair<int32_t, Vec3d>> point_loads; // a force at a vertex node (0-based)
    Vec3d body_force = {0.0, 0.0, 0.0};         // per unit volume (density times acceleration)
};

// The displacement of every vertex node of the mesh.
std::vector<Vec3d> LagrangeTetDisplacements(const ModelBuilder& mesh, const LagrangeProblem& problem);

// The lowest count frequencies (Hz) of the same stiffness with the lumped mass of the
// solver's tetrahedra: each element's consistent mass, by the 4-point rule, taken to its
// diagonal in the nodal basis (vertex and mid-edge values) and scaled to the element's mass.
std::vector<double> LagrangeTetFrequencies(const ModelBuilder& mesh, const LagrangeProblem& problem, double density,
                                           int32_t count);

// The share of the lumped mass above that the free unknowns carry (of three times the mass).
double LagrangeTetFreeMassShare(const ModelBuilder& mesh, const LagrangeProblem& problem, double density);

// The lowest count positive load factors of the same stiffness against minus the geometric
// stiffness of a uniform stress.
std::vector<double> LagrangeTetLoadFactors(const ModelBuilder& mesh, const LagrangeProblem& problem,
                                           const SymMat3d& stress, int32_t count);
