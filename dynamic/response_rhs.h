#pragma once

// The right-hand sides of a frequency-response run: one per force load (the per-load-case
// right-hand sides of the assembly, in their order), then one per base excitation, minus
// the lumped mass times the static field the support motion produces. Each is parked in
// the work file as soon as it is built.

#include <cstdint>
#include <vector>

#include "control/base/work_file.h"
#include "elements/stress/nodal_results.h"
#include "elements/vectors.h"

// Per dof node (3-dof and mixed models), per vertex node (shell-only models).
extern std::vector<WorkFileArray<Vec3f>> response_rhs;
extern std::vector<WorkFileArray<Vec6f>> response_rhs6;

// The static fields of the base excitations, brought into memory one at a time; the
// child-run link provides them. Each fills its vector and the caller releases it.
class BaseExcitations {
public:
    virtual ~BaseExcitations() = default;
    virtual int32_t count() const = 0;
    // Displacements of the 3-dof entities in class order (vertices, then edges).
    virtual void displacements3(int32_t b, std::vector<Vec3d>* out) const = 0;
    // Translation and rotation of the 6-dof vertex nodes in class order.
    virtual void motions6(int32_t b, std::vector<Vec6d>* out) const = 0;
    // The static solution's result step: displacements and stresses of both classes,
    // sized as a stress pass sizes them.
    virtual void results(int32_t b, NodalResults* out) const = 0;
};

// null: the run has no base excitation.
extern const BaseExcitations* base_excitations;

// Builds and parks the right-hand sides of the level being assembled and empties the
// per-load-case right-hand sides; a 3-dof or mixed model builds them only on the level
// that carries every mass (the p-cycle, or a model without 3-dof nodes).
void BuildResponseRhs();
