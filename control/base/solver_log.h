#pragma once

#include "control/base/clocks.h"

// The figures of the XML solver log; each phase adds its own.
struct SolverLog {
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
    int32_t num_iterations = 0;     // NumIterations: conjugate-gradient iterations of all solves
};

extern SolverLog solver_log; // the run's log figures; written out at the end of the run
