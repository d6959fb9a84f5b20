#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "contact/mixed_elimination.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "tests/contact/constraint_support.h"
#include "tests/support/fatal_exit.h"

namespace {

using constraint_support::Lib3;
using constraint_support::Lib6;

// The options of the elimination, put back afterwards.
class MixedOptions {
public:
    MixedOptions() : _eps(epsPivot), _ratio(epsPivotRatio), _markowitz(markowitz), _dup(dup_contacts)
    {
        const double unset = std::numeric_limits<double>::quiet_NaN();
        epsPivot = epsPivotRatio = markowitz = unset;
        dup_contacts = true;
    }
    ~MixedOptions()
    {
        epsPivot = _eps;
        epsPivotRatio = _ratio;
        markowitz = _markowitz;
        dup_contacts = _dup;
    }

private:
    double _eps, _ratio, _markowitz;
    bool _dup;
};

// x_slave = sum_i s_i x_target_i + d on the components of mask, as a contact of the
// library would give it: targets scaled identities, the slave's own block zero on the
// dependent components and the identity on the others.
template <class L>
void Tie(typename L::Equations& eqs, int32_t slave, std::vector<std::pair<int32_t, double>> targets, double d,
         int32_t mask = (1 << L::N) - 1, int32_t source = 0)
{
    typename L::Row row;
    for (const auto& t : targets) {
        typename L::Block& b = row[t.first];
        for (int i = 0; i < L::N; ++i)
            if (mask >> i & 1)
                b.a[L::N * i + i] += t.second;
    }
    typename L::Block s{};
    for (int i = 0; i < L::N; ++i)
        s.a[L::N * i + i] = (mask >> i & 1) ? 0.0 : 1.0;
    double distance[6] = {};
    for (int i = 0; i < L::N; ++i)
        distance[i] = (mask >> i & 1) ? d : 0.0;
    L::addEquation(eqs, mask, s, row, distance, source, slave, false);
}

template <class L>
using Field = std::vector<std::array<double, 6>>;

// u = C v + d of the resolved equations for independent values v; fails when a row uses a
// dependent component.
template <class L>
Field<L> Expand(const typename L::Equations& resolved, const Field<L>& v)
{
    constexpr int N = L::N;
    Field<L> u = v;
    for (const auto& item : resolved) {
        const auto& e = item.second;
        for (const auto& entry : e.targets) {
            const auto dep = resolved.find(entry.first);
            if (dep == resolved.end())
                continue;
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j)
                    if (dep->second.mask >> j & 1) {
                        EXPECT_EQ(entry.second.a[N * i + j], 0.0)
                            << "row " << item.first << " uses dependent " << entry.first << "." << j;
                    }
        }
        for (int i = 0; i < N; ++i) {
            double x = e.distance[i];
            for (const auto& entry : e.targets)
                for (int j = 0; j < N; ++j)
                    x += entry.second.a[N * i + j] * v[entry.first][j];
            u[item.first][i] = x;
        }
    }
    return u;
}

// The largest violation of the original equations by u.
template <class L>
double Violation(const typename L::Equations& original, const Field<L>& u)
{
    constexpr int N = L::N;
    double worst = 0.0;
    for (const auto& item : original) {
        const auto& e = item.second;
        for (int i = 0; i < N; ++i) {
            if (!(e.mask >> i & 1))
                continue;
            double r = u[item.first][i] - e.distance[i];
            for (const auto& entry : e.targets)
                for (int j = 0; j < N; ++j)
                    r -= entry.second.a[N * i + j] * u[entry.first][j];
            worst = std::fmax(worst, std::fabs(r));
        }
    }
    return worst;
}

template <class L>
Field<L> RandomField(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    Field<L> v(n);
    for (auto& x : v)
        for (double& c : x)
            c = value(gen);
    return v;
}

template <class L>
std::set<int32_t> DependentNodes(const typename L::Equations& eqs)
{
    std::set<int32_t> s;
    for (const auto& item : eqs)
        s.insert(item.first);
    return s;
}

template <class L>
class MixedConstraintsTest : public ::testing::Test {
protected:
    MixedOptions options_;
};

using Libraries = ::testing::Types<Lib3, Lib6>;
TYPED_TEST_SUITE(MixedConstraintsTest, Libraries);

TYPED_TEST(MixedConstraintsTest, ChainsResolveOverIndependentUnknowns)
{
    using L = TypeParam;
    // 0 -> 1 -> 2 -> 3 and 5 -> 4 -> 3: a slave that is the target of another contact.
    typename L::Equations eqs;
    Tie<L>(eqs, 0, {{1, 1.0}}, 0.5);
    Tie<L>(eqs, 1, {{2, 1.0}}, -0.25);
    Tie<L>(eqs, 2, {{3, 0.5}, {6, 0.5}}, 0.125);
    Tie<L>(eqs, 4, {{3, 1.0}}, 0.0);
    Tie<L>(eqs, 5, {{4, 1.0}}, 1.0);
    const auto original = eqs;
    L::resolve(eqs, false, false);
    EXPECT_EQ(DependentNodes<L>(eqs), (std::set<int32_t>{0, 1, 2, 4, 5}));
    // Node 0 depends on 3 and 6 only, through the whole chain's distances.
    const auto& e0 = eqs.find(0)->second;
    EXPECT_EQ(e0.targets.count(1), 0u);
    EXPECT_EQ(e0.targets.count(2), 0u);
    EXPECT_DOUBLE_EQ(e0.distance[0], 0.5 - 0.25 + 0.125);
    EXPECT_DOUBLE_EQ(e0.targets.at(3).a[0], 0.5);
    const auto u = Expand<L>(eqs, RandomField<L>(7, 1));
    EXPECT_LT(Violation<L>(original, u), 1e-15);
}

TYPED_TEST(MixedConstraintsTest, DuplicatesThatAgreeOrConflict)
{
    using L = TypeParam;
    const struct {
        double second_distance;
        bool holds;
    } cases[] = {{0.5, true}, {0.75, false}};
    for (const auto& k : cases) {
        typename L::Equations eqs;
        Tie<L>(eqs, 0, {{1, 1.0}}, 0.5, (1 << L::N) - 1, 0);
        Tie<L>(eqs, 0, {{1, 1.0}}, k.second_distance, (1 << L::N) - 1, 1);
        const auto original = eqs;
        L::resolve(eqs, false, false);
        // The second equation falls beyond the rank: one equation remains.
        ASSERT_EQ(eqs.size(), 1u);
        const auto u = Expand<L>(eqs, RandomField<L>(2, 2));
        const double violation = Violation<L>(original, u);
        if (k.holds)
            EXPECT_LT(violation, 1e-15);
        else
            EXPECT_NEAR(violation, 0.25, 1e-15);
    }
}

TYPED_TEST(MixedConstraintsTest, PartialMasksSplitIntoComponents)
{
    using L = TypeParam;
    constexpr int N = L::N;
    // A normal contact on z of node 0 onto node 1, which is bonded to node 2; node 3 bonded
    // to node 0 (all components).
    typename L::Equations eqs;
    Tie<L>(eqs, 0, {{1, 1.0}}, 0.1, 4);
    Tie<L>(eqs, 1, {{2, 2.0}}, 0.2);
    Tie<L>(eqs, 3, {{0, 1.0}}, 0.0);
    const auto original = eqs;
    L::resolve(eqs, false, false);
    // Node 0 keeps x and y (and rotations) as unknowns: its own block holds their identity.
    const auto& own = eqs.find(0)->second.targets.at(0);
    for (int i = 0; i < N; ++i)
        EXPECT_EQ(own.a[N * i + i], i == 2 ? 0.0 : 1.0) << i;
    EXPECT_EQ(eqs.find(0)->second.mask, 4);
    const auto u = Expand<L>(eqs, RandomField<L>(4, 3));
    EXPECT_LT(Violation<L>(original, u), 1e-14);
}

TYPED_TEST(MixedConstraintsTest, CutOfSmallCoefficientsInTheSecondPass)
{
    using L = TypeParam;
    const struct {
        bool second;
        size_t blocks;
    } cases[] = {{false, 2u}, {true, 1u}};
    for (const auto& k : cases) {
        typename L::Equations eqs;
        Tie<L>(eqs, 0, {{1, 1.0}, {2, 1e-9}}, 0.0);
        L::resolve(eqs, false, k.second);
        EXPECT_EQ(eqs.find(0)->second.targets.size(), k.blocks) << k.second;
    }
}

// Pivot rules over one scalar per node: which unknowns stay dependent.
struct pivot_case_t {
    const char* name;
    std::vector<std::pair<int32_t, std::vector<std::pair<int32_t, double>>>> equations; // slave, targets
    double epsPivot, epsPivotRatio, markowitz;
    std::set<int32_t> dependent;
    bool all_hold;
};

class PivotRules : public ::testing::TestWithParam<pivot_case_t> {
protected:
    MixedOptions options_;
};

TEST_P(PivotRules, ChooseTheDependentUnknowns)
{
    const pivot_case_t& k = GetParam();
    epsPivot = k.epsPivot;
    epsPivotRatio = k.epsPivotRatio;
    markowitz = k.markowitz;
    Lib3::Equations eqs;
    int32_t source = 0;
    for (const auto& e : k.equations)
        Tie<Lib3>(eqs, e.first, e.second, 0.0, 7, source++);
    const auto original = eqs;
    Lib3::resolve(eqs, false, false);
    EXPECT_EQ(DependentNodes<Lib3>(eqs), k.dependent);
    // Distinct values everywhere, so that a dropped equation shows.
    Field<Lib3> v(5);
    for (size_t n = 0; n < v.size(); ++n)
        for (size_t c = 0; c < 3; ++c)
            v[n][c] = 1.0 + static_cast<double>(n) + 0.1 * static_cast<double>(c);
    const auto u = Expand<Lib3>(eqs, v);
    if (k.all_hold)
        EXPECT_LT(Violation<Lib3>(original, u), 1e-14);
    else
        EXPECT_GT(Violation<Lib3>(original, u), 1e-3);
}

const double UNSET = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, PivotRules,
    ::testing::Values(
        // The largest magnitude after row scaling: x2 of x0 = 3 x2 (1 against 1/3 for x0)
        // ties x0 of the other row, whose column was assigned first.
        pivot_case_t{"largest", {{0, {{1, 1.0}}}, {0, {{2, 3.0}}}}, UNSET, UNSET, UNSET, {0, 2}, true},
        // Equal magnitudes: the column assigned first.
        pivot_case_t{"tie", {{0, {{1, 1.0}}}, {0, {{2, 1.0}}}}, UNSET, UNSET, UNSET, {0, 1}, true},
        // Everything below epsPivot: no pivot, every mixed unknown independent.
        pivot_case_t{"epsPivot", {{0, {{1, 1.0}}}, {0, {{2, 1.0}}}}, 2.0, UNSET, UNSET, {}, false},
        // A second pivot of 1% of the first: kept by default, refused by epsPivotRatio.
        pivot_case_t{"small second", {{0, {{1, 1.0}}}, {0, {{1, 1.0}, {2, 0.01}}}}, UNSET, UNSET, UNSET, {0, 2},
                     true},
        pivot_case_t{"ratio", {{0, {{1, 1.0}}}, {0, {{1, 1.0}, {2, 0.01}}}}, UNSET, 0.1, UNSET, {0}, false},
        // The Markowitz cost prefers the pivots of least fill-in over the largest.
        pivot_case_t{"largest fill", {{0, {{1, 1.0}, {2, 1.0}, {3, 1.0}}}, {0, {{4, 1.0}}}}, UNSET, UNSET, UNSET,
                     {0, 1}, true},
        pivot_case_t{"markowitz", {{0, {{1, 1.0}, {2, 1.0}, {3, 1.0}}}, {0, {{4, 1.0}}}}, UNSET, UNSET, 0.5,
                     {1, 4}, true}),
    [](const ::testing::TestParamInfo<pivot_case_t>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

void ResolveIllegalEquation()
{
    StdoutToStderr();
    // Component 1 is not dependent but its own row is not x1 = x1.
    Lib3::Equations eqs;
    Lib3::Row row;
    row[1].a[0] = 1.0;
    Lib3::Block s{};
    s.a[4] = 2.0;
    s.a[8] = 1.0;
    const double d[3] = {0.0, 0.0, 0.0};
    Lib3::addEquation(eqs, 1, s, row, d, 0, 0, false);
    Lib3::resolve(eqs, false, false);
}

void ClassifyOwnVariable()
{
    StdoutToStderr();
    ScalarEquations clean, A(1);
    A.front().contactIndex = 4;
    A.front().dof = 3;
    A.front().row[3] = 0.5;
    std::vector<uint8_t> flags;
    ClassifyMixedVariables(clean, A, flags);
}

TEST(MixedConstraintsFailures, BadEquationsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ResolveIllegalEquation(), ::testing::ExitedWithCode(FatalStatus(35)),
                "'Illegal equation for variable 0'");
    EXPECT_EXIT(ClassifyOwnVariable(), ::testing::ExitedWithCode(FatalStatus(35)),
                "'Nonzero diagonal for variable 3 contact 4'");
}

TEST(MixedConstraints, ClassificationOfAChainAndOfAConflict)
{
    MixedOptions options;
    // x0 = x1, x1 = x2, x3 = x2: only x1 is both dependent and used.
    auto equation = [](int32_t dof, int32_t column) {
        ScalarEquation e;
        e.dof = dof;
        e.row[column] = 1.0;
        return e;
    };
    ScalarEquations clean, A{equation(1, 2), equation(0, 1), equation(3, 2)};
    std::vector<uint8_t> flags;
    ASSERT_TRUE(ClassifyMixedVariables(clean, A, flags));
    EXPECT_EQ(flags, (std::vector<uint8_t>{FLAG_DEPENDENT, FLAG_MIXED_USE, FLAG_USED, FLAG_DEPENDENT}));
    ASSERT_EQ(A.size(), 1u);
    EXPECT_EQ(A.front().dof, 1);
    ASSERT_EQ(clean.size(), 2u);
    EXPECT_EQ(clean.front().dof, 0);
    // A conflict makes every right-side unknown of its equations mixed.
    ScalarEquations clean2, B{equation(0, 1), equation(0, 2)};
    ASSERT_TRUE(ClassifyMixedVariables(clean2, B, flags));
    EXPECT_EQ(flags, (std::vector<uint8_t>{FLAG_CONFLICT, FLAG_MIXED_USE, FLAG_MIXED_USE}));
    EXPECT_TRUE(clean2.empty());
    // Without mixed unknowns nothing moves.
    ScalarEquations clean3, C{equation(0, 1), equation(2, 1)};
    EXPECT_FALSE(ClassifyMixedVariables(clean3, C, flags));
    EXPECT_EQ(C.size(), 2u);
}

} // namespace
