#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lagrange_tets.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr int32_t PLATE_DIVISIONS = 10;
constexpr double PLATE_SHEAR = 27.0;

// The plate 1 x 1 x h in one layer of hexahedra split into tetrahedra, clamped on its edge
// x = 0 and carrying an end shear on its edge x = 1, as thin-walled parts are meshed as
// solids; E scaled by young_factor.
struct ThinPlate {
    ModelBuilder mesh;
    ModelFile model;
};

ThinPlate MakeThinPlate(double h, double young_factor = 1.0)
{
    ThinPlate p{BoxMesh(PLATE_DIVISIONS, PLATE_DIVISIONS, 1, {1.0, 1.0, h}), ModelFile()};
    p.model = p.mesh.build();
    p.model.materials = {IsotropicMaterial(1, STEEL_YOUNG * young_factor, STEEL_POISSON, STEEL_DENSITY, 2.5e8)};
    p.model.addFaceGroup(1, p.model.facesWhere([](const Vec3d& x) { return x.x == 0.0; }));
    p.model.addFaceGroup(2, p.model.facesWhere([](const Vec3d& x) { return x.x == 1.0; }));
    p.model.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -PLATE_SHEAR}, true)};
    return p;
}

std::vector<Vec3d> ReferenceDisplacements(const ThinPlate& p, int32_t order, double young_factor = 1.0)
{
    LagrangeProblem problem;
    problem.order = order;
    problem.young = STEEL_YOUNG * young_factor;
    problem.poisson = STEEL_POISSON;
    problem.clamped = [](const Vec3d& x) { return x.x == 0.0; };
    problem.loaded = [](const Vec3d& x) { return x.x == 1.0; };
    problem.total_force = {0.0, 0.0, -PLATE_SHEAR};
    return LagrangeTetDisplacements(p.mesh, problem);
}

// The mean deflection of the loaded edge's vertex nodes.
double TipDeflection(const ThinPlate& p, const std::vector<Vec3d>& u)
{
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < p.mesh.nodeCount(); ++i)
        if (p.mesh.node(i).x == 1.0) {
            sum += u[static_cast<size_t>(i)].z;
            ++count;
        }
    return sum / count;
}

std::vector<Vec3d> Solved(const ThinPlate& p, int32_t levels, std::string* output = nullptr)
{
    const SolvedRun r = Solve(p.model, {"/p:" + std::to_string(levels)});
    if (output)
        *output = r.child.output;
    return EntityDisplacements(r.results, p.model.nodes.size());
}

// The largest difference of a vertex node's displacement from the reference, relative to
// the reference's largest deflection.
double LargestDeviation(const std::vector<Vec3d>& u, const std::vector<Vec3d>& reference, double scale = 1.0)
{
    double largest = 0.0, deviation = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        largest = std::max(largest, std::fabs(reference[i].z));
        deviation = std::max({deviation, std::fabs(scale * u[i].x - reference[i].x), std::fabs(scale * u[i].y - reference[i].y),
                              std::fabs(scale * u[i].z - reference[i].z)});
    }
    return deviation / largest;
}

struct ThinPlateCase {
    double h;
    int32_t levels; // the highest p the series runs to
};

class ThinPlates : public ::testing::TestWithParam<ThinPlateCase> {};

// The first two levels are the linear and quadratic Lagrange tetrahedra of the same mesh:
// they give the reference's displacements, at p2 its tip deflection to the iteration's
// tolerance, however thin the plate. (The cancellation in the condensed operator of a thin
// part once took the bending stiffness with it: p2 was 1 % too flexible at h = 0.01, 12 % at
// 0.005, and at 0.003 a diverging iteration ended on a soft spring that carried the load.
// At 0.001 a reference solved in double was itself 2e-3 off.) Every higher level adds
// freedom: the tip goes down further at each.
TEST_P(ThinPlates, LevelsMatchLagrangeTetrahedraAndConvergeMonotonically)
{
    const double h = GetParam().h;
    const ThinPlate plate = MakeThinPlate(h);
    std::vector<double> tips;
    for (int32_t levels = 1; levels <= GetParam().levels; ++levels) {
        std::string output;
        const std::vector<Vec3d> u = Solved(plate, levels, &output);
        ASSERT_EQ(u.size(), static_cast<size_t>(plate.mesh.nodeCount())) << output;
        EXPECT_EQ(output.find("soft spring"), std::string::npos) << output;
        tips.push_back(TipDeflection(plate, u));
        if (levels == 1) {
            EXPECT_LT(LargestDeviation(u, ReferenceDisplacements(plate, 1)), 1e-5) << "h = " << h;
        } else if (levels == 2) {
            EXPECT_NEAR(tips.back(), TipDeflection(plate, ReferenceDisplacements(plate, 2)), 1e-4 * std::fabs(tips.back()))
                << "h = " << h;
        }
    }
    for (size_t i = 1; i < tips.size(); ++i)
        EXPECT_LT(tips[i], tips[i - 1]) << "p" << i + 1 << " at h = " << h;
}

// The higher levels of the thinnest plates take the condensed iteration thousands of steps
// (about 10,000 at p2 for 0.001).
INSTANTIATE_TEST_SUITE_P(Thicknesses, ThinPlates,
                         ::testing::Values(ThinPlateCase{0.1, 4}, ThinPlateCase{0.01, 4}, ThinPlateCase{0.003, 2},
                                           ThinPlateCase{0.001, 2}));

// The reference itself must not round: E times 1 + 1e-7 scales its answer on the thinnest
// plate to 1e-6 (assembled and solved in double it moved by 3e-3, more than the p2 level it
// checks was off).
TEST(ThinPlateReference, ScalesWithYoungsModulusOnTheThinnestPlate)
{
    const double factor = 1 + 1e-7;
    const ThinPlate plate = MakeThinPlate(0.001);
    const std::vector<Vec3d> u = ReferenceDisplacements(plate, 2), v = ReferenceDisplacements(plate, 2, factor);
    EXPECT_LT(LargestDeviation(v, u, factor), 1e-6);
}

class ThinPlateYoungScaling : public ::testing::TestWithParam<int32_t> {};

// E times 1 + 1e-7 scales the exact answer of the discrete system by 1 / (1 + 1e-7): solved
// tightly, the scaled displacements agree to 1e-6 (with float hierarchic blocks, whose
// rounding changed with E, they moved by 1.8 % at p2). The bound follows from the solve: at
// /epsCG:1e-10 (the levels stop at 1e-6) each p2 run is within 2e-7 of the exact p2 answer,
// checked here, so two runs differ by less than 1e-6 whatever way their iterations go. At
// /epsCG:1e-7 each run was 6e-6 off and the two agreed only as long as their iterations took
// the same steps (the sanitizer build's rounding parted them by 1.1e-6).
TEST_P(ThinPlateYoungScaling, ScalesTheDisplacements)
{
    const int32_t levels = GetParam();
    const double factor = 1 + 1e-7;
    const ThinPlate plate = MakeThinPlate(0.01), scaled = MakeThinPlate(0.01, factor);
    const std::vector<std::string> options = {"/p:" + std::to_string(levels), "/epsCG:1e-10"};
    const std::vector<Vec3d> u = EntityDisplacements(Solve(plate.model, options).results, plate.model.nodes.size());
    const std::vector<Vec3d> v = EntityDisplacements(Solve(scaled.model, options).results, plate.model.nodes.size());
    ASSERT_EQ(u.size(), v.size());
    if (levels == 2) {
        const std::vector<Vec3d> exact = ReferenceDisplacements(plate, 2);
        EXPECT_LT(LargestDeviation(u, exact), 5e-7);
        EXPECT_LT(LargestDeviation(v, exact, factor), 5e-7);
    }
    EXPECT_LT(LargestDeviation(v, u, factor), 1e-6) << "p" << levels;
}

INSTANTIATE_TEST_SUITE_P(Levels, ThinPlateYoungScaling, ::testing::Values(2, 3));

// The plate of 1/1000 asked for a tolerance its condensed iteration does not reach in 15000
// steps: the model is supported and in one piece, so a soft spring would only carry the
// load (it once did, with "Problem solved"); the run ends with the divergence instead.
TEST(ThinPlateDivergence, OfASupportedPlateEndsTheRunWithoutASpring)
{
    const ThinPlate plate = MakeThinPlate(0.001);
    const ChildResult r = RunModelBytes(plate.model.bytes(), {"/p:2", "/epsCG:1e-8"});
    EXPECT_EQ(r.status, FatalStatus(16)) << r.output;
    EXPECT_NE(r.output.find("Fatal error #16: 'Diverging CGM'"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("soft spring"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
}

} // namespace
