#pragma once

#include <cstdint>

#include "control/base/clocks.h"

// The figures of the XML solver log; each phase adds its own.
struct SolverLog {
    // The run driver's phases and sizes:
    TimeStat pre_process;         // PreProcess: start-up and model read
    TimeStat solution;            // Solution: the levels' assembly and solves
    TimeStat post_process;        // PostProcess: stress passes and results
    TimeStat total_time;          // TotalTime: the whole run
    int32_t polynomial_order = 0; // PolynomialOrder: the number of p levels
    uint32_t num_dof = 0;         // NumDOF
    // The model's sizes (MeshData, ContactsData), taken when the log is written:
    uint32_t num3d_nodes = 0, num3d_edges = 0, num6d_nodes = 0, num6d_edges = 0;
    uint32_t num_solid_elems = 0, num_shell_elems = 0;
    uint32_t num_contacts = 0, num_super_components = 0;
    TimeStat build_constraints_matrix_time;    // BuildConstraintsMatrixTime (the calls are not written)
    TimeStat build_constrained_real_part_time; // BuildConstrainedRealPartTime (the calls are not written)
    // SparseSolveData of the coarse model and the level blocks:
    int32_t sparse_ratio = 0;       // SparseRatio: factor blocks per vertex row (integer division)
    uint32_t sparse_non_zeros = 0;  // SparseNonZeros: off-diagonal blocks of the coarse factor
    uint32_t k12_non_zeros = 0, k22_non_zeros = 0;
    TimeStat fill_b1b2_time;        // FillB1B2Time: the coarse model handed to its factorisation
    TimeStat factor_b1b2_time;      // FactorB1B2Time: its factorisations with the spring retries
    TimeStat solve_sparse_time;     // SolveSparseTime: the coarse solves with a factor
    TimeStat wf_write_time; // WFWriteTime, WFWriteTimeCalls: every work-file write
    TimeStat wf_read_time;  // WFReadTime, WFReadTimeCalls: every work-file read
    // MatrixMultiplicationData of the constrained product y = Ct A C x:
    TimeStat mul_cm;              // MulCM: the whole product
    TimeStat multiply_col;        // MultiplyCol: the C product
    TimeStat mul_a;               // MulA: the stiffness product
    TimeStat transp_multiply_col; // TranspMultiplyCol: the Ct product
    // MatrixAssembly of the system assembly:
    TimeStat matrix_assembly;     // Time, NumCalls: wall-clock time of whole assemblies
    TimeStat assemble_stiffness;  // AssembleStiffness: the element-loop passes
    TimeStat calculate_matrix;    // CalculateMatrix: the element loop less its scatter
    TimeStat assembly_time;       // AssemblyTime, AssemblyTimeCalls: the scatter, the mean over the threads
    // StressComputation of the stress recovery:
    TimeStat stress_computation;  // Time, NumCalls: wall-clock time of the stress passes
    TimeStat reaction_force_time; // ReactionForceTime: the reaction forces after them
    int32_t num_threads = 0;      // NumThreads of OpenMPData: threads of the last element loop
    // The solvers of the refined levels:
    TimeStat matrix_vector_mul_rm;  // MatrixVectorMulRM: the whole-matrix product
    TimeStat mul_rm_in_subspace;    // MatrixVectorMulRMinSubspace: the condensed product
    TimeStat refined_model_solve;   // RefinedModelSolveData: the solves of refined levels
    TimeStat solve;                 // SolveData: every solve step
    TimeStat solve_coarse_model;    // SolveCourseModelData: the coarse-model solves
    // The block kernels of the whole-matrix product, under MulA:
    TimeStat mul_2a_p_od12, mul_2a_p_od12_right, mul_2a_p_22, mul_2b_p_22;
    int32_t num_iterations = 0;     // NumIterations: conjugate-gradient iterations of all solves
    // Stagnation of CGIterationsData, written when it happened: whole-system solves that
    // stopped on stagnation above their tolerance, and the largest relative residual left.
    int32_t stagnation_stops = 0;   // NumStops
    double stagnation_residual = 0.0; // LargestRelativeResidual
    // MemoryConsumptionData, in MB:
    double working_set = 0.0, peak_working_set = 0.0, virtual_memory = 0.0, peak_virtual_memory = 0.0;
};

extern SolverLog solver_log; // the run's log figures; written out at the end of the run
