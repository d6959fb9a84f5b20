// The pending equations of C of one namespace (see contact/contact_library.h) while it is
// built: one per dependent dof node and source, gathered from the contacts, then resolved
// so that no dependent unknown is used by another equation.
namespace CONTACT_NS {

// Dependent dof node -> its equations, equal keys in insertion order.
using ConstraintEquations = std::multimap<int32_t, ConstraintEquation>;

// Adds the contact equation u = S u + targets + distance of dofNode for the components of
// mask (nothing for mask 0; without the option dup nothing when dofNode already has one).
// An edge slave (isEdge: dofNode is the edge's hierarchic dof node) constrains the edge
// midpoint; its equation is solved for the edge mode, through the first equation of each end
// node that has the same mask.
void AddConstraintEquation(ConstraintEquations& eqs, int32_t mask, const Block& S, const ConstraintsRow& targets,
                           const double distance[CONTACT_NDOF], int32_t source, int32_t dofNode, bool isEdge);

// Rewrites eqs so that each dependent unknown has one equation over independent unknowns
// only: chains are substituted, duplicates and conflicts eliminated (Gauss-Jordan with
// threshold pivoting; dependent or contradictory equations are dropped). rotationEquations:
// the shell rotations of a mixed model take part; second: the pass after the Dirichlet
// substitution, which also cuts coefficients at rounding level.
void ResolveMixedConstraints(ConstraintEquations& eqs, bool rotationEquations, bool second);

// C from resolved equations over n dof nodes: a later equation of a key replaces an earlier
// one; a dependent component that uses a dependent component is fatal 35.
void FillConstraintsMatrix(ConstraintsMatrix& C, int32_t n, const ConstraintEquations& eqs);

// The relative error with which C meets the equations as first built, on a random field
// (meeting every fix withDirichlet); Warning 6 above 1e-5.
double CheckConflictResolution(const ConstraintsMatrix& C, const ConstraintEquations& reference, bool withDirichlet);

} // namespace CONTACT_NS
