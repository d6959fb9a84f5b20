#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/thin_plate_pencil.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

// A steel column of 6 x 1 x 1 in 12 x 2 x 2 boxes clamped at x = 0 and pressed by 1 MN at
// x = 6, in a frame of its own: mirrored in y, its lengths scaled (the force with their
// square, so the load factor stays), or E scaled with the force. None of these changes the
// physics, so none may change the load factors beyond the tolerance.
struct ColumnFrame {
    const char* name;
    bool mirrored;
    double length_scale, young_scale;
    const char* tolerance; // an option, or "" for the default
};

void PrintTo(const ColumnFrame& c, std::ostream* os) { *os << c.name; }

ModelFile ColumnIn(const ColumnFrame& c)
{
    const ModelBuilder box = BoxMesh(12, 2, 2, {6.0, 1.0, 1.0});
    ModelBuilder b;
    for (int32_t i = 0; i < box.nodeCount(); ++i) {
        Vec3d p = box.node(i);
        if (c.mirrored)
            p.y = -p.y;
        b.addNode({p.x * c.length_scale, p.y * c.length_scale, p.z * c.length_scale});
    }
    // A mirror turns every tetrahedron inside out unless two of its corners swap.
    for (const auto& t : box.tets())
        if (c.mirrored)
            b.addTet(t[1], t[0], t[2], t[3]);
        else
            b.addTet(t[0], t[1], t[2], t[3]);
    ModelFile m = b.build();
    const double end = 6.0 * c.length_scale;
    m.materials = {IsotropicMaterial(1, STEEL_YOUNG * c.young_scale, STEEL_POISSON, STEEL_DENSITY, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([end](const Vec3d& p) { return p.x == end; }));
    const double force = 1.0e6 * c.young_scale * c.length_scale * c.length_scale;
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {-force, 0.0, 0.0}, true)};
    return m;
}

// The first two load factors of the column's buckling run; the run must succeed.
std::vector<double> ColumnLoadFactors(const ColumnFrame& c)
{
    ScratchDir dir;
    ColumnIn(c).write(dir.file("column.msh"));
    const ChildResult k = RunKorvath({"/in:column.msh", "/out:static.out"}, dir.path());
    EXPECT_EQ(k.status, 0) << k.output;
    std::vector<std::string> args = {"/in:column.msh", "/buckling:static.out", "/f:2", "/out:column.out"};
    if (*c.tolerance)
        args.push_back(c.tolerance);
    const ChildResult r = RunMarrun(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    return ResultModeValues(dir.file("column.out"));
}

class ColumnInAFrame : public ::testing::TestWithParam<ColumnFrame> {};

// With a fixed restart period and a residual judged on what the modes found first left in
// it, the mirrored, the scaled and the stiffer column ended with fatal 16 at the default
// tolerance (residuals of 0.0453, 0.0233 and 0.0123 for 0.01), as did the column itself at
// 1e-6 and 1e-7. Every frame gives the default run's factors within its tolerance of 1e-4.
TEST_P(ColumnInAFrame, BucklesAtTheDefaultRunsFactors)
{
    static const std::vector<double> plain = ColumnLoadFactors({"plain", false, 1.0, 1.0, ""});
    ASSERT_EQ(plain.size(), 2u);
    const std::vector<double> f = ColumnLoadFactors(GetParam());
    ASSERT_EQ(f.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NEAR(f[i] / plain[i], 1.0, 1e-4) << "mode " << i;
}

INSTANTIATE_TEST_SUITE_P(Marrun, ColumnInAFrame,
                         ::testing::Values(ColumnFrame{"Mirrored", true, 1.0, 1.0, ""},
                                           ColumnFrame{"Scaled", false, 3.1, 1.0, ""},
                                           ColumnFrame{"Stiffer", false, 1.0, 37.0, ""},
                                           ColumnFrame{"Tight", false, 1.0, 1.0, "/epsfreq:1e-7"}),
                         [](const ::testing::TestParamInfo<ColumnFrame>& i) { return i.param.name; });

// The plate 1 x 1 x 0.01 in one layer of tetrahedra pressed in its plane: with a fixed
// restart period it ended with fatal 16 after 5001 steps at the default tolerance and at
// 1e-7, naming the right value (1402.18; /restart:200 gave 1402.147). Both runs agree within
// the default's tolerance of 1e-4.
TEST(PressedPlateBuckling, TightAndDefaultRunsAgree)
{
    const PressedThinPlate plate = MakePressedThinPlate(0.01, 1.0e6);
    ScratchDir dir;
    plate.model.write(dir.file("plate.msh"));
    const ChildResult k = RunKorvath({"/in:plate.msh", "/out:static.out"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;
    std::vector<double> factors[2];
    const char* tolerances[2] = {"/epsfreq:0", "/epsfreq:1e-7"};
    for (int i = 0; i < 2; ++i) {
        const ChildResult r =
            RunMarrun({"/in:plate.msh", "/buckling:static.out", "/f:1", "/out:plate.out", tolerances[i]}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        factors[i] = ResultModeValues(dir.file("plate.out"));
        ASSERT_EQ(factors[i].size(), 1u);
    }
    EXPECT_NEAR(factors[1][0] / factors[0][0], 1.0, 1e-4) << factors[0][0] << " against " << factors[1][0];
}

} // namespace
