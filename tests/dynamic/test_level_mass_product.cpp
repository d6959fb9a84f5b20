#include "dynamic/level_mass_product.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/concentrated_mass.h"
#include "control/model/model_queries.h"
#include "dynamic/modal_vectors.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/skinned_box.h"
#include "tests/support/model_writer.h"

namespace {

struct mass_case_t {
    const char* name;
    bool skinned;   // a shell skin on the top face: a mixed model with rotational dof nodes
    int32_t threads;
};

class LevelMassProductTest : public ::testing::TestWithParam<mass_case_t> {
protected:
    void TearDown() override
    {
        omp = 1;
        omp_auto = 0;
        ReleaseModalRun();
    }
};

// The p2 level of a clamped box of 16 x 4 x 4 boxes, or of a skinned one of 110 x 1 x 1 (more
// entries than a region is opened for), assembled and not solved.
void AssembleLevel(bool skinned)
{
    ModelFile f = skinned ? SkinnedBox(110, {27.5, 0.25, 0.25}) : BoxMesh(16, 4, 4, {4.0, 1.0, 1.0}).build();
    f.addFaceGroup(1, f.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    f.loads.push_back(FixedConstraint(1, 1, 0x7));
    modal_settings_t s;
    s.solve = false;
    RunModal(f, s);
}

std::vector<Vec3d> Field(int32_t n, double a, double b)
{
    std::vector<Vec3d> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        v[i] = {std::sin(a * i + 0.2), std::cos(b * i), std::sin((a + b) * i + 1.0)};
    return v;
}

// The shared-out product is the modal vector operation's, with the transforms' bits; its
// inner products are the serial sums up to their order; and a thread count gives the same
// bits every time.
TEST_P(LevelMassProductTest, MatchesTheModalVectorOperations)
{
    AssembleLevel(GetParam().skinned);
    omp = GetParam().threads;
    omp_auto = omp > 1;
    LevelMassProduct<3> mass;
    mass.build();
    ASSERT_TRUE(mass.serves());
    const int32_t n = LevelFieldLength();
    ASSERT_GT(n, 2048);
    const std::vector<Vec3d> x = Field(n, 1.3, 0.7), d = Field(n, 0.4, 2.3);
    std::vector<Vec3d> y(n), expected(n), work(n);

    lib3::ApplyMassOperator(expected.data(), x.data(), work.data());
    const double xMx = mass.image(y.data(), x.data(), work.data());
    EXPECT_EQ(std::memcmp(y.data(), expected.data(), sizeof(Vec3d) * static_cast<size_t>(n)), 0);
    const double serial_xMx = lib3::MassInnerProduct(x.data(), x.data());
    EXPECT_NEAR(xMx, serial_xMx, 1e-13 * std::fabs(serial_xMx));

    const std::array<double, 2> p = mass.products(x.data(), d.data());
    const double xMd = lib3::MassInnerProduct(x.data(), d.data()), dMd = lib3::MassInnerProduct(d.data(), d.data());
    EXPECT_NEAR(p[0], xMd, 1e-13 * std::sqrt(serial_xMx * dMd));
    EXPECT_NEAR(p[1], dMd, 1e-13 * dMd);

    for (int repeat = 0; repeat < 3; ++repeat) {
        std::vector<Vec3d> again(n);
        EXPECT_EQ(mass.image(again.data(), x.data(), work.data()), xMx);
        EXPECT_EQ(mass.products(x.data(), d.data()), p);
    }
}

const mass_case_t MASS_CASES[] = {
    {"solid_one_thread", false, 1},
    {"solid_three_threads", false, 3},
    {"mixed_one_thread", true, 1},
    {"mixed_three_threads", true, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, LevelMassProductTest, ::testing::ValuesIn(MASS_CASES),
                         [](const ::testing::TestParamInfo<mass_case_t>& i) { return std::string(i.param.name); });

// Models whose mass the general operations must take: the product stays out of them.
TEST(LevelMassProductScope, ConcentratedMassesAndBucklingTakeTheGeneralOperations)
{
    AssembleLevel(false);
    const int32_t saved = solution_type;
    solution_type = ST_BUCKLING;
    LevelMassProduct<3> mass;
    mass.build();
    EXPECT_FALSE(mass.serves());
    solution_type = saved;
    concentrated_masses.emplace_back();
    mass.build();
    EXPECT_FALSE(mass.serves());
    concentrated_masses.clear();
    mass.build();
    EXPECT_TRUE(mass.serves());
    ReleaseModalRun();
}

} // namespace
