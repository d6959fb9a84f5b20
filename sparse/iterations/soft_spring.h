#pragma once

#include <cstdint>
#include <limits>

#include "elements/vectors.h"

// The soft spring that holds an insufficiently supported model: a user value from the
// option "spring", or an escalation step raised whenever the coarse model fails.
class SoftSpring {
public:
    static constexpr int32_t MAX_STEP = 3;

    void setValue(double v);
    bool hasValue() const;
    bool canEscalate() const;
    void escalate();
    bool isOff() const;
    double value() const;
    int32_t step() const { return _step; }

private:
    double _value = std::numeric_limits<double>::quiet_NaN(); // user value; NaN = none
    int32_t _step = -1;                                        // -1 = no spring yet
};

extern SoftSpring spring; // the run's soft spring; set by the options, raised by the solvers

extern int32_t soft_spring_anchor; // dof node of the first free node that got a spring; -1 none
// First diagonal entry of the anchor right after the spring (or a rigid-mode shift) was
// added; NaN until then. A different value means k11 was assembled again.
extern double soft_spring_stamp;

// Adds the spring factor s, scaled by the RMS of k11's diagonal, to the diagonal of every
// vertex node without a fixed direction. On a refined level the spring holds the nodal
// values at the vertices and edge midpoints: it also couples the vertex pairs, the vertices
// with the p2 modes of their edges and the p2 modes of the free edges, so the hierarchic
// system stays symmetric and positive definite. A 3-dof run then keeps at most two levels.
void AddSoftSpring(double s);
bool SoftSpringNeedsReapply();

// The energy the springs of the current level's matrices take from the displacements x of
// a 3-dof or mixed model (all dof nodes of the level): sigma |u|^2 at the free vertex nodes
// and, on a refined level, at the free edge midpoints. 0 without a spring.
double SoftSpringEnergy(const Vec3d* x);

// A model in one piece without free rigid motions: nothing in it needs a spring.
bool ModelNeedsNoSpring();
// Such a model without a spring, so that a singular stiffness there is a fault of the model
// or of the numbers.
bool ModelIsSupported();

// A preconditioner that is not positive definite ends the run; the code says which solve.
[[noreturn]] void PreconditionerFailure();
// Raises the soft spring and returns 0x10000 when it still can and the model may need it
// (more than one supercomponent, free rigid motions, or a spring already in use); else
// fatal 16 "Diverging CGM" (43 in the prestress solves).
int32_t DivergingCGM();
