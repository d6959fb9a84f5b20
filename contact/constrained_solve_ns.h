// The vector operations of the constrained solve and the constrained first-level solve of
// one namespace (see contact/contact_library.h). Nodal arrays hold one value per dof node,
// the k11 rows first.
namespace CONTACT_NS {

// y = A x: whole, the whole stiffness of the level (3-dof only); else k11.
void MatrixVectorMul(NodalValue* y, const NodalValue* x, bool whole);
// y = Ct A C x when contacts exist, else A x; t is scratch and keeps A C x.
void ConstrainedMatrixVectorMul(NodalValue* y, const NodalValue* x, NodalValue* t, bool whole);
// z = the coarse model's inverse applied to r over the k11 rows. Defined with the coarse
// model of the preconditioner.
void SolveCourseModel(NodalValue* z, const NodalValue* r);
#if CONTACT_NDOF == 3
// Edge mid-point values become edge-mode amplitudes; needs edge_nodes in memory.
void MidNodesToEdgeModes(NodalValue* v);
#endif
// The transpose, for force vectors given per edge mode; needs edge_nodes in memory.
void TranspMidNodesToEdgeModes(NodalValue* v);
// Sum of a[i] . b[i] over i < n, in double, sequentially.
double DotArrayFloatDouble(const NodalValueF* a, const NodalValue* b, int32_t n);

// b = Ct (b - A d) on the independent components of u = C v + d, its dependent ones 0; A the
// whole stiffness of the level (whole) or k11. d and q receive d and A d; scratch is scratch.
void ReduceRightHandSide(const ConstraintsMatrix& c, NodalValueF* b, NodalValue* d, NodalValue* q, NodalValueF* scratch,
                         bool whole, int32_t n);
// x (in: the independent v, which v receives) = C v + d.
void ExpandSolution(const ConstraintsMatrix& c, NodalValue* x, NodalValue* v, int32_t n);

// Conjugate gradients on the constrained k11 system: x (start in, full solution u = C v + d
// out), b (restored on return), relative tolerance eps. A converged one-level solve with
// contacts is followed by a switching pass, whose mask the result carries; a solve that
// diverged and raised the soft spring is not.
cg_result_t SolveConstrainedPCG(NodalValue* x, NodalValueF* b, double eps);

} // namespace CONTACT_NS
