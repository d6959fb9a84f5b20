#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "sparse/globals.h"
#include "tests/contact/constraint_support.h"
#include "tests/contact/library_kinds.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

using constraint_support::Lib3;
using constraint_support::Lib6;

constexpr int32_t FRAME_NODES = 4;

// The "err = " values of the check lines of a build's output.
std::vector<double> CheckErrors(const std::string& out)
{
    std::vector<double> errs;
    const std::string key = "Check the resolution of the conflicts: err = ";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
        errs.push_back(std::atof(out.c_str() + at + key.size()));
    return errs;
}

// FRAME_NODES vertex nodes, none fixed, in a global and a tilted Cartesian system; the k11 row
// count and the dof numbering of a pure model. A manager of the library is in place.
template <class L>
class ConstraintsBuildingTest : public ::testing::Test {
protected:
    static constexpr int N = L::N;
    using Field = std::vector<std::array<double, L::N>>;

    void SetUp() override
    {
        saved_ = {coord_systems, model_type, six_dof_model, k11.n, dup_contacts, n_node_fixes};
        model_type = N == 3 ? MT_3D : MT_6D;
        six_dof_model = N == 6;
        dup_contacts = false;
        coord_systems.assign(1, coord_sys_t{});
        coord_systems[0].type = CS_CARTESIAN;
        coord_sys_t tilted;
        tilted.type = CS_CARTESIAN;
        tilted.axis1 = Unit({1.0, 2.0, -0.5});
        tilted.axis2 = Unit(Cross(Unit({0.2, -0.1, 1.0}), tilted.axis1));
        tilted.axis3 = Cross(tilted.axis1, tilted.axis2);
        coord_systems.push_back(tilted);
        constraint_support::SetPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}});
        n_vertex_nodes = n_entities = FRAME_NODES;
        k11.n = FRAME_NODES;
        n_node_fixes = FRAME_NODES;
        node_fixes = static_cast<node_fix_t*>(std::calloc(FRAME_NODES, sizeof(node_fix_t)));
        node_fix_values = static_cast<Vec6f*>(std::calloc(FRAME_NODES, sizeof(Vec6f)));
        savedManager_ = L::manager();
        L::manager() = &manager_;
    }

    void TearDown() override
    {
        L::manager() = savedManager_;
        std::free(node_fixes);
        std::free(node_fix_values);
        node_fixes = nullptr;
        node_fix_values = nullptr;
        constraint_support::ClearModel();
        coord_systems = saved_.systems;
        model_type = saved_.type;
        six_dof_model = saved_.six;
        k11.n = saved_.rows;
        dup_contacts = saved_.dup;
        n_node_fixes = saved_.fixes;
    }

    void contact(int32_t slave, int32_t target, int8_t type = 0, double distance = 0.0, Vec3d n = {1, 0, 0})
    {
        auto c = MakeNodeContact<typename L::TContact>(slave, target, type);
        c.direction = n;
        c.distance = distance;
        c.initFlags();
        manager_.contacts.push_back(c);
    }

    void fix(int32_t node, int32_t system, uint32_t mask, std::array<float, 6> values)
    {
        node_fixes[node] = node_fix_t{NodeFixFlags(system, mask), Vec3d{0, 0, 0}};
        node_fix_values[node] = Vec6f{values[0], values[1], values[2], values[3], values[4], values[5]};
    }

    // Builds C at the first level; the output of the build. Each build counts once in the
    // solver log.
    std::string build()
    {
        std::string out;
        const int32_t calls = solver_log.build_constraints_matrix_time.calls;
        {
            HeldOutput held(&out);
            manager_.BuildConstraintsMatrix(false);
        }
        EXPECT_EQ(solver_log.build_constraints_matrix_time.calls, calls + 1);
        return out;
    }

    // u = C v + d for independent values v drawn at random.
    Field expand(const typename L::Matrix& c, unsigned seed) const
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> draw(-1.0, 1.0);
        Field v(FRAME_NODES), u(FRAME_NODES);
        for (auto& x : v)
            for (double& xk : x)
                xk = draw(gen);
        for (int32_t i = 0; i < FRAME_NODES; ++i) {
            const auto row = c.rows.find(i);
            if (row == c.rows.end()) {
                u[i] = v[i];
                continue;
            }
            for (int k = 0; k < N; ++k)
                u[i][k] = c.distances[N * i + k];
            for (const auto& entry : row->second)
                for (int a = 0; a < N; ++a)
                    for (int b = 0; b < N; ++b)
                        u[i][a] += entry.second.a[N * a + b] * v[entry.first][b];
        }
        return u;
    }

    static double along(const std::array<double, L::N>& u, const Vec3d& a) { return u[0] * a.x + u[1] * a.y + u[2] * a.z; }

    constraint_support::RunWorkFile workFile_;
    typename L::Manager manager_;

private:
    struct {
        std::vector<coord_sys_t> systems;
        int32_t type;
        uint8_t six;
        int32_t rows;
        bool dup;
        int32_t fixes;
    } saved_;
    typename L::Manager* savedManager_ = nullptr;
};

using Libraries = ::testing::Types<Lib3, Lib6>;
TYPED_TEST_SUITE(ConstraintsBuildingTest, Libraries);

TYPED_TEST(ConstraintsBuildingTest, WithoutContactsCIsEmptyAndTheChecksReportZero)
{
    const std::string out = this->build();
    EXPECT_TRUE(this->manager_.C.rows.empty());
    EXPECT_EQ(this->manager_.C.masks, std::vector<int32_t>(FRAME_NODES, 0));
    EXPECT_NE(out.find("Number of constrained variables = 0\n"), std::string::npos) << out;
    EXPECT_EQ(CheckErrors(out), (std::vector<double>{0.0, 0.0})) << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

// A C over no dofs meets everything: error 0, not 0 / 0.
TYPED_TEST(ConstraintsBuildingTest, WithoutDofsTheCheckReportsZero)
{
    typename TypeParam::Matrix c;
    const typename TypeParam::Equations none;
    std::string out;
    double err = -1.0;
    {
        HeldOutput held(&out);
        if constexpr (TypeParam::N == 3) {
            lib3::FillConstraintsMatrix(c, 0, none);
            err = lib3::CheckConflictResolution(c, none, true);
        } else {
            lib6::FillConstraintsMatrix(c, 0, none);
            err = lib6::CheckConflictResolution(c, none, true);
        }
    }
    EXPECT_EQ(err, 0.0);
    EXPECT_EQ(out, "Check the resolution of the conflicts: err = 0\n");
}

// A chain 0 -> 1 -> 2 of bonded nodes: no dependent unknown is used by another row, and C
// maps any independent values to a field with u0 = u1 = u2.
TYPED_TEST(ConstraintsBuildingTest, AChainOfBondedNodesResolvesToOneIndependentNode)
{
    this->contact(0, 1);
    this->contact(1, 2);
    const std::string out = this->build();
    const auto& c = this->manager_.C;
    EXPECT_EQ(c.rows.size(), 2u);
    for (const auto& row : c.rows)
        for (const auto& entry : row.second)
            EXPECT_EQ(c.masks[entry.first] & ((1 << TypeParam::N) - 1), 0) << row.first << " uses " << entry.first;
    const auto u = this->expand(c, 1);
    for (int k = 0; k < TypeParam::N; ++k) {
        EXPECT_NEAR(u[0][k], u[2][k], 1e-14);
        EXPECT_NEAR(u[1][k], u[2][k], 1e-14);
    }
    for (double err : CheckErrors(out))
        EXPECT_LT(err, 1e-12);
}

// With dup every contact adds its equation: agreeing ones are met, contradictory ones (two
// offsets of one slave from one target) cannot be and are reported.
TYPED_TEST(ConstraintsBuildingTest, DuplicateEquationsAreCheckedAgainstTheContacts)
{
    dup_contacts = true;
    this->contact(0, 1);
    this->contact(0, 1);
    std::string out = this->build();
    for (double err : CheckErrors(out))
        EXPECT_LT(err, 1e-12) << out;
    EXPECT_EQ(out.find("Warning #6"), std::string::npos) << out;

    this->manager_.contacts.clear();
    this->contact(0, 1, 5, 0.5);
    this->contact(0, 1, 5, 0.25);
    out = this->build();
    const std::vector<double> errs = CheckErrors(out);
    ASSERT_EQ(errs.size(), 2u) << out;
    EXPECT_GT(errs[0], 1e-5);
    EXPECT_NE(out.find("----- Warning #6: 'Resolution of conflicts produced incorrect result'."), std::string::npos)
        << out;
}

// A contact that is off gives no row.
TYPED_TEST(ConstraintsBuildingTest, AContactThatIsOffGivesNoRow)
{
    this->contact(0, 1, 5, 0.5);
    this->manager_.contacts[0].setOn(false);
    this->build();
    EXPECT_TRUE(this->manager_.C.rows.empty());
    EXPECT_EQ(this->manager_.C.masks, std::vector<int32_t>(FRAME_NODES, 0));
}

// A bonded slave fixed in x: the contact and the fix both hold through C, the x of its
// target becomes dependent; the stored image holds the contact alone.
TYPED_TEST(ConstraintsBuildingTest, AFixedSlaveMeetsItsFixThroughItsTarget)
{
    this->contact(0, 1);
    this->fix(0, 0, 1, {0.25f, 0, 0, 0, 0, 0});
    const std::string out = this->build();
    const auto& c = this->manager_.C;
    ASSERT_EQ(c.masks.size(), static_cast<size_t>(FRAME_NODES));
    EXPECT_EQ(c.masks[1], 1 | ROW_STORED);
    for (unsigned seed : {1u, 2u}) {
        const auto u = this->expand(c, seed);
        EXPECT_NEAR(u[0][0], 0.25, 1e-14);
        for (int k = 0; k < TypeParam::N; ++k)
            EXPECT_NEAR(u[0][k], u[1][k], 1e-14) << k;
    }
    for (double err : CheckErrors(out))
        EXPECT_LT(err, 1e-12) << out;

    typename TypeParam::Matrix stored;
    stored.restore(c.storage);
    EXPECT_EQ(stored.rows.size(), 1u);
    const auto u = this->expand(stored, 3);
    EXPECT_NE(u[0][0], 0.25);
    for (int k = 0; k < TypeParam::N; ++k)
        EXPECT_NEAR(u[0][k], u[1][k], 1e-14);
}

// A fixed node that is only a target keeps no row: its prescribed value moves into the
// slave's distance and its free directions stay with the slave.
TYPED_TEST(ConstraintsBuildingTest, AFixedTargetIsSubstitutedIntoTheContact)
{
    this->contact(0, 1);
    this->fix(1, 0, 2, {0, -0.5f, 0, 0, 0, 0});
    this->build();
    const auto& c = this->manager_.C;
    EXPECT_EQ(c.rows.size(), 1u);
    EXPECT_EQ(c.masks[1], 0);
    const auto u = this->expand(c, 4);
    EXPECT_NEAR(u[0][1], -0.5, 1e-14);
    for (int k = 0; k < TypeParam::N; ++k) {
        if (k != 1) {
            EXPECT_NEAR(u[0][k], u[1][k], 1e-14) << k;
        }
    }
}

// A slave fixed along one axis of a tilted frame: the global component that the frame holds
// most is the dependent one, coupled to the other two of the node.
TYPED_TEST(ConstraintsBuildingTest, ASkewedFixOfASlaveHoldsAlongItsAxis)
{
    this->contact(0, 1);
    this->fix(0, 1, 1, {0.3f, 0, 0, 0, 0, 0});
    const std::string out = this->build();
    const auto& c = this->manager_.C;
    const Vec3d a = coord_systems[1].axis1;
    for (unsigned seed : {5u, 6u}) {
        const auto u = this->expand(c, seed);
        EXPECT_NEAR(this->along(u[0], a), 0.3f, 1e-7);
        for (int k = 0; k < TypeParam::N; ++k)
            EXPECT_NEAR(u[0][k], u[1][k], 1e-13) << k;
    }
    // axis1 is largest along y: y of the target is the dependent component.
    EXPECT_EQ(c.masks[1], 2 | ROW_STORED);
    for (double err : CheckErrors(out))
        EXPECT_LT(err, 1e-12) << out;
}

void DependentOnDependent()
{
    StdoutToStderr();
    lib3::ConstraintEquations eqs;
    lib3::ConstraintEquation e;
    e.mask = 7;
    e.targets[1] = lib3::IdentityBlock();
    eqs.emplace(0, e);
    e.targets.clear();
    e.targets[2] = lib3::IdentityBlock();
    eqs.emplace(1, e);
    lib3::ConstraintsMatrix c;
    lib3::FillConstraintsMatrix(c, 3, eqs);
}

void RowOutsideC()
{
    StdoutToStderr();
    lib3::ConstraintEquations eqs;
    lib3::ConstraintEquation e;
    e.mask = 7;
    eqs.emplace(5, e);
    lib3::ConstraintsMatrix c;
    lib3::FillConstraintsMatrix(c, 3, eqs);
}

TEST(FillConstraintsMatrix, ADependentUnknownMayNotUseADependentOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DependentOnDependent(), ::testing::ExitedWithCode(FatalStatus(35)),
                "row\nelem 1:\n(.|\n)*'Dof 0 depends on the dependent dof 1, rowmask = 7, colmask = 7, C \\[0\\]\\[0\\] = 1'");
    EXPECT_EXIT(RowOutsideC(), ::testing::ExitedWithCode(FatalStatus(35)), "'Constrained dof 5 is outside the 3 dofs of C'");
}

} // namespace
