#pragma once

// The steel plate 1 x 1 x h in one layer of hexahedra split into tetrahedra, as thin-walled
// parts are meshed as solids, clamped on its four side faces, and the exact frequencies of
// the solver's own p2 pencil on it: quadratic Lagrange tetrahedra span the p2 space, with the
// solver's lumped mass (tests/support/lagrange_tets.h).

#include <cstdint>
#include <vector>

#include "tests/support/lagrange_tets.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

constexpr int32_t THIN_PLATE_DIVISIONS = 10;

inline bool OnPlateSide(const Vec3d& x) { return x.x == 0.0 || x.x == 1.0 || x.y == 0.0 || x.y == 1.0; }

struct ClampedThinPlate {
    ModelBuilder mesh;
    ModelFile model;
};

inline ClampedThinPlate MakeClampedThinPlate(double h)
{
    ClampedThinPlate p{BoxMesh(THIN_PLATE_DIVISIONS, THIN_PLATE_DIVISIONS, 1, {1.0, 1.0, h}), ModelFile()};
    p.model = p.mesh.build();
    p.model.materials = {IsotropicMaterial(1, STEEL_YOUNG, STEEL_POISSON, STEEL_DENSITY, 2.5e8)};
    // Face by face: a corner triangle of the top face has all three corners on the sides.
    std::vector<int32_t> sides;
    for (const auto& on_side : {+[](const Vec3d& x) { return x.x == 0.0; }, +[](const Vec3d& x) { return x.x == 1.0; },
                                +[](const Vec3d& x) { return x.y == 0.0; }, +[](const Vec3d& x) { return x.y == 1.0; }})
        for (int32_t f : p.model.facesWhere(on_side))
            sides.push_back(f);
    p.model.addFaceGroup(1, sides);
    p.model.loads = {FixedConstraint(1, 1, 0x7)};
    return p;
}

inline std::vector<double> ClampedThinPlateFrequencies(const ClampedThinPlate& p, int32_t count)
{
    LagrangeProblem problem;
    problem.order = 2;
    problem.young = STEEL_YOUNG;
    problem.poisson = STEEL_POISSON;
    problem.clamped = OnPlateSide;
    return LagrangeTetFrequencies(p.mesh, problem, STEEL_DENSITY, count);
}

// The same plate with Poisson's ratio 0, pressed in its plane by sigma on its face x = 1:
// held in x on x = 0, in y on y = 0 and out of its plane on all four side faces, so that its
// static stress is exactly the uniform sigma_xx = -sigma, and its buckling pencil is the
// stiffness against minus the geometric stiffness of that stress.
struct PressedThinPlate {
    ModelBuilder mesh;
    ModelFile model;
    double sigma;
};

inline int PressedPlateHeld(const Vec3d& x)
{
    return (x.x == 0.0 ? 1 : 0) | (x.y == 0.0 ? 2 : 0) | (OnPlateSide(x) ? 4 : 0);
}

inline PressedThinPlate MakePressedThinPlate(double h, double sigma)
{
    PressedThinPlate p{BoxMesh(THIN_PLATE_DIVISIONS, THIN_PLATE_DIVISIONS, 1, {1.0, 1.0, h}), ModelFile(), sigma};
    p.model = p.mesh.build();
    p.model.materials = {IsotropicMaterial(1, STEEL_YOUNG, 0.0, STEEL_DENSITY, 2.5e8)};
    auto faces = [&](bool (*on)(const Vec3d&)) { return p.model.facesWhere(on); };
    std::vector<int32_t> sides;
    for (bool (*on)(const Vec3d&) : {+[](const Vec3d& x) { return x.x == 0.0; }, +[](const Vec3d& x) { return x.x == 1.0; },
                                     +[](const Vec3d& x) { return x.y == 0.0; }, +[](const Vec3d& x) { return x.y == 1.0; }})
        for (int32_t f : faces(on))
            sides.push_back(f);
    p.model.addFaceGroup(1, faces(+[](const Vec3d& x) { return x.x == 0.0; }));
    p.model.addFaceGroup(2, faces(+[](const Vec3d& x) { return x.y == 0.0; }));
    p.model.addFaceGroup(3, sides);
    p.model.addFaceGroup(4, faces(+[](const Vec3d& x) { return x.x == 1.0; }));
    p.model.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(2, 2, 0x2), FixedConstraint(3, 3, 0x4),
                     ForceLoad(4, 4, {-sigma * h, 0.0, 0.0}, true)};
    return p;
}

inline std::vector<double> PressedThinPlateLoadFactors(const PressedThinPlate& p, int32_t count)
{
    LagrangeProblem problem;
    problem.order = 2;
    problem.young = STEEL_YOUNG;
    problem.poisson = 0.0;
    problem.held = PressedPlateHeld;
    return LagrangeTetLoadFactors(p.mesh, problem, SymMat3d{-p.sigma, 0.0, 0.0, 0.0, 0.0, 0.0}, count);
}
