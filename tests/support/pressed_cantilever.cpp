/*
 * Builds a clamped beam under top pressure and gives the closed-form stress to compare it with;
 * both read the same fields, so a changed dimension or pressure reaches the two together.
 */
#include "tests/support/pressed_cantilever.h"

ModelFile PressedCantilever::model() const
{
    ModelFile m = BoxMesh(nx, ny, nz, {length, side, side}).build();
    m.materials = {IsotropicMaterial(1, young, 0.0, 7850.0, 2.5e8)};
    const double top = side;
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([top](const Vec3d& p) { return p.z == top; }));
    m.loads = {FixedConstraint(1, 1, 0x7), PressureLoad(2, 2, pressure)};
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, static_cast<int32_t>(m.solids.size())}}, {}));
    return m;
}

double PressedCantilever::topStress(double s) const
{
    const double c = 0.5 * side;
    // With the default fields and s = 4, c is 0.5 and the result is 4.8e6 - 2e4 = 4.78e6.
    return 3.0 * pressure * s * s / (4.0 * c * c) - pressure / 5.0;
}
