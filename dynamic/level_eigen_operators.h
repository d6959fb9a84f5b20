#pragma once

// The eigen iterations' operators on the assembled level: the stiffness product of every
// level (Ct K C with contacts), the mass operator (or G in buckling runs) with its inner
// product, deflation against the found modes, and the preconditioner: the coarse model of
// the vertex rows with the block-diagonal factors of the hierarchic dofs (3-dof path), the
// coarse model alone (shell-only path). The coarse model is the one the stiffness
// preparation factorised.

#include "dynamic/eigen_operators.h"
#include "dynamic/level_mass_product.h"
#include "elements/vectors.h"

// Fills factors (one per hierarchic dof of the level) with the LDLt factors of the diagonal
// blocks of k22, condensed through the constraints first when the model has contacts; at
// p_cycle 2 and 3 the face blocks follow. A block that is not positive definite is fatal
// 18 at p_cycle 1 (edges, later 19; faces 20), without text; other levels write nothing.
void FactorDiagonalBlocks(SymMat3f* factors);

class LevelOperators3 : public EigenOperators<Vec3d> {
public:
    int32_t size() const override;
    int32_t massEntries() const override;
    void stiffness(Vec3d* y, const Vec3d* x, Vec3d* work) override;
    void second(Vec3d* y, const Vec3d* x, Vec3d* work) override;
    double secondProduct(const Vec3d* a, const Vec3d* b) override;
    double secondImage(Vec3d* y, const Vec3d* x, Vec3d* work) override;
    std::array<double, 2> secondProducts(const Vec3d* x, const Vec3d* d) override;
    void precondition(Vec3d* z, const Vec3d* r) override;
    void deflate(Vec3d* x, Vec3d* work) override;
    void deflateResidual(Vec3d* r) override;
    // The hierarchic factors and the mass layout live for one mode's iteration.
    void beginMode() override;
    void endMode() override;

private:
    LevelMassProduct<3> _mass;
};

class LevelOperators6 : public EigenOperators<Vec6d> {
public:
    int32_t size() const override;
    void stiffness(Vec6d* y, const Vec6d* x, Vec6d* work) override;
    void second(Vec6d* y, const Vec6d* x, Vec6d* work) override;
    double secondProduct(const Vec6d* a, const Vec6d* b) override;
    double secondImage(Vec6d* y, const Vec6d* x, Vec6d* work) override;
    std::array<double, 2> secondProducts(const Vec6d* x, const Vec6d* d) override;
    void precondition(Vec6d* z, const Vec6d* r) override;
    void deflate(Vec6d* x, Vec6d* work) override;
    void deflateResidual(Vec6d* r) override;
    void beginMode() override;
    void endMode() override;

private:
    LevelMassProduct<6> _mass;
};
