#pragma once

// The nonlinear load increments that follow the p-cycles of a nonlinear run: the load is
// applied again from zero in equal increments, with large deformation. The mesh moves with
// the accumulated displacement, the stresses of the current state are carried at the
// integration points (in the reference configuration) and enter the tangent as geometric
// stiffness and internal force, and each increment is iterated with damped corrections
// until the residual and the correction are small. Both drivers run at the level the
// p-cycles reached, with its dof numbering and solvers, and leave the solution, the nodal
// stresses on the deformed mesh and the observables for the results writer.

#include <cstdint>
#include <vector>

#include "elements/vectors.h"

struct level_solution_t;

// The state of the driver of 3-dof models and of models of solids and shells.
struct IncrementState {
    // n: the dof nodes of the level; the reference coordinates are taken from node_xyz.
    IncrementState(int32_t n, level_solution_t* solution);

    int32_t n;
    std::vector<Vec3d> u_total;          // per point entity: the accumulated displacement
    std::vector<Vec3d> u_trial;          // u_total + step x correction
    std::vector<SymMat3f> stress_total;  // 4 per solid: the accumulated stresses, reference configuration
    std::vector<SymMat3f> stress_trial;  // stress_total + step x the correction's stresses
    level_solution_t* solution;          // the run's level solution: the latest correction
    std::vector<Vec3f> x0;               // per point entity: the reference configuration
    double load_factor = 0.0;            // i / number of increments
    std::vector<Vec3f> internal_forces;  // per dof node: of the trial state
    double max_rhs = 0.0;                // the largest norm of the unscaled external load seen
    double max_u = 0.0;                  // the largest displacement norm seen
    double error_r = 0.0;                // relative residual of the last evaluation
    double error_u = 0.0;                // relative size of the last correction
    std::vector<Vec3f> rhs;              // per dof node: the residual of the last evaluation
    // Thermal runs only, 4 per solid: the thermal stresses of the full temperature on the
    // configuration of the last evaluation, brought to the reference configuration; and
    // their accumulation over the increments, each increment's share of them taken on the
    // configuration the increment starts from, so that the state's stress (the mechanical
    // part above plus this) is that of its own temperature and a free expansion stays free
    // of stress. The solids carry the accumulated part as stresses, not as a thermal load.
    std::vector<SymMat3f> thermal_trial, thermal_total;
    std::vector<double> free_strains;    // 4 per solid: the free thermal strain of the full temperature
    double thermal_factor = 0.0;         // the load factor whose heating thermal_total holds
    // Models of solids and shells: per point entity the accumulated rotation (zero at 3-dof
    // entities), and 4 per shell element the shells' accumulated states (membrane stress and
    // moment in the element's frame, as the shell-only driver keeps them).
    std::vector<Vec3d> rotation_total, rotation_trial;
    std::vector<SymMat3f> shell_total, shell_trial;
    // Thermal runs of such models, 4 per shell element: the shells' thermal states of the
    // trial state (the mechanical part is in shell_trial).
    std::vector<SymMat3f> shell_thermal_trial;
    // Per dof node of the level: the entity whose fix holds it, and whether it is that
    // entity's rotation row (a mixed model numbers its rows apart from its entities).
    struct owner_t {
        int32_t entity;
        bool rotation;
    };
    std::vector<owner_t> owners;
};

// The trial state at step length step along the latest correction (the solution's values):
// its displacement and stresses, the tangent system assembled on its configuration with its
// internal forces, the prescribed motion that remains to be applied, and the residual;
// returns the relative residual. The node fixes stay in memory for the solve.
double EvaluateIncrement(IncrementState* state, double step);

// 3-dof models and models of solids and shells.
void RunLoadIncrements(level_solution_t* solution, int32_t steps, double damping, double epsNL);
// Shell-only models: the state is the shells' membrane stresses and moments, which the
// elements keep in their own frames, and the internal forces are those of the states on the
// moved mesh (the balancing load).
void RunLoadIncrements6(int32_t steps, double damping, double epsNL);
