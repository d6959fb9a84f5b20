#pragma once

// What the eigen iterations see of the model: the stiffness product, the second operator
// (the lumped mass in modal runs, minus the geometric stiffness in buckling runs) as a
// product and as an inner product, the preconditioner and the deflation against the modes
// found so far. The iterations know nothing else, so they run on any small pencil as well
// as on the assembled level. V is Vec3d (3-dof and mixed models) or Vec6d (shell-only).

#include <array>
#include <cstdint>

#include "elements/vectors.h"

template <class V>
class EigenOperators {
public:
    virtual ~EigenOperators() = default;

    // Entries of every vector of the iteration.
    virtual int32_t size() const = 0;
    // Entries that carry the second operator in the gradient; the rest (the dofs of levels
    // the model does not hold, none at the eigen solve) get the stiffness term alone.
    virtual int32_t massEntries() const { return size(); }
    // y = K x; work is scratch of size() entries.
    virtual void stiffness(V* y, const V* x, V* work) = 0;
    // y = M x (modal) or G x (buckling); work is scratch of size() entries.
    virtual void second(V* y, const V* x, V* work) = 0;
    // a' M b or a' G b.
    virtual double secondProduct(const V* a, const V* b) = 0;
    // y = M x with x' M x (G in buckling runs); the level's operators form both in one pass.
    virtual double secondImage(V* y, const V* x, V* work)
    {
        const double xMx = secondProduct(x, x);
        second(y, x, work);
        return xMx;
    }
    // x' M d and d' M d (G in buckling runs), in one pass on the level.
    virtual std::array<double, 2> secondProducts(const V* x, const V* d)
    {
        return {secondProduct(x, d), secondProduct(d, d)};
    }
    // z = P^-1 r; z and r are distinct.
    virtual void precondition(V* z, const V* r) = 0;
    // x made orthogonal to every found mode (through the constraints first, with contacts).
    virtual void deflate(V* x, V* work) = 0;
    // A residual (or gradient) without its part along the found modes' images, r -= (r . x_j)
    // M x_j (K x_j in buckling runs): that part is out of reach of a deflated iteration.
    virtual void deflateResidual(V* r) = 0;
    // Around one mode's iteration: the block factors the preconditioner needs, and their release.
    virtual void beginMode() {}
    virtual void endMode() {}
};
