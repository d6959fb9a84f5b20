/*
 * Fills the solver's global mesh, fix and mass tables from vectors that a ModalModel object owns,
 * so the globals are valid only while that object lives, and two such objects must not overlap.
 * Its destructor sets idle values rather than the ones found before. RandomField and Dot supply
 * test vectors and their plain inner product; both treat a vector of small structs as one flat run
 * of doubles.
 */
#pragma once

// A small model put straight into the globals for the modal vector operations: a chain of
// vertex nodes along x with optional edges between neighbours (their mid-points as edge
// entities), lumped masses per dof node, no fixes, no contacts. Restores what it changed.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "control/globals.h"
#include "control/model/concentrated_mass.h"
#include "control/model/dof_classes.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "dynamic/found_modes.h"
#include "dynamic/mass_diagonal.h"
#include "dynamic/modal_vectors.h"
#include "sparse/globals.h"

struct ModalModel {
    std::vector<Vec3f> points;
    std::vector<int32_t> ends;   // two per edge
    std::vector<node_fix_t> fixes;

    // nodes vertex nodes at x = 0, 1, ...; with_edges: an edge between each neighbouring pair.
    ModalModel(int32_t nodes, bool with_edges, int32_t type = MT_3D)
    {
        const int32_t edges = with_edges ? nodes - 1 : 0;
        for (int32_t i = 0; i < nodes; ++i)
            points.push_back(Vec3f{static_cast<float>(i), 0.1f * static_cast<float>(i * i), 0.2f * static_cast<float>(i % 2)});
        for (int32_t e = 0; e < edges; ++e) {
            ends.push_back(e);
            ends.push_back(e + 1);
            // Pushed after all the vertex nodes, so edge e is entity nodes + e: with 3 nodes, edge
            // 1 is entity 4.
            points.push_back(Vec3f{e + 0.5f, 0.1f * (e + 0.5f) * (e + 0.5f) + 0.05f, 0.1f});
        }
        fixes.assign(points.size(), node_fix_t{0, Vec3d{0.0, 0.0, 0.0}});
        n_vertex_nodes = nodes;
        n_edges = edges;
        n_entities = nodes + edges;
        n_unknown_nodes = n_entities;
        // Taken only after the last push_back: the globals keep raw pointers, which a later
        // reallocation would leave dangling.
        node_xyz = points.data();
        edge_nodes = edges > 0 ? reinterpret_cast<int32_t(*)[2]>(ends.data()) : nullptr;
        node_fixes = fixes.data();
        n_node_fixes = n_entities;
        model_type = type;
        six_dof_model = type == MT_6D;
        solution_type = ST_DYNAMIC;
        p_cycle = edges > 0 ? 1 : 0;
        p_stage = edges > 0 ? -1 : 1;
        coord_systems.assign(1, coord_sys_t{CS_CARTESIAN});
        concentrated_masses.clear();
        mass_diag.assign(static_cast<size_t>(n_entities), SymMat3d{});
        mass_diag6.assign(six_dof_model ? static_cast<size_t>(n_entities) : 0, SymMat3d{});
        for (int32_t i = 0; i < n_entities; ++i) {
            // Entities get different masses, 1.0, 1.5, 2.0 and so on, so a result that mixes up
            // two of them shows.
            const double m = 1.0 + 0.5 * i;
            mass_diag[i] = SymMat3d{m, m, m, 0.0, 0.0, 0.0};
            if (six_dof_model)
                mass_diag6[i] = SymMat3d{0.1 * m, 0.2 * m, 0.05 * m, 0.01 * m, 0.0, -0.02 * m};
        }
    }

    ~ModalModel()
    {
        lib3::FreeModeList();
        lib6::FreeModeList();
        mass_diag.clear();
        mass_diag6.clear();
        concentrated_masses.clear();
        node_xyz = nullptr;
        edge_nodes = nullptr;
        node_fixes = nullptr;
        n_node_fixes = 0;
        n_vertex_nodes = n_edges = n_entities = n_unknown_nodes = 0;
        p_cycle = 0;
        p_stage = 1;
        model_type = -1;
        six_dof_model = false;
        coord_systems.clear();
    }
};

// V must hold nothing but doubles, since its components are written through a double pointer. A
// seed repeats its field within one standard library; uniform_real_distribution may give other
// values in another.
template <class V>
std::vector<V> RandomField(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<V> v(n);
    for (V& x : v) {
        double* c = reinterpret_cast<double*>(&x);
        for (size_t k = 0; k < sizeof(V) / sizeof(double); ++k)
            c[k] = u(rng);
    }
    return v;
}

// The length comes from a, so b needs at least as many elements; no mass weighting enters.
template <class V>
double Dot(const std::vector<V>& a, const std::vector<V>& b)
{
    double s = 0.0;
    const double* x = reinterpret_cast<const double*>(a.data());
    const double* y = reinterpret_cast<const double*>(b.data());
    for (size_t i = 0; i < a.size() * sizeof(V) / sizeof(double); ++i)
        s += x[i] * y[i];
    return s;
}
