#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/model.h"
#include "elements/observable_table.h"
#include "elements/p_refinement.h"
#include "elements/stress/nodal_results.h"
#include "elements/stress/stress_recovery.h"
#include "sparse/globals.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// One hexahedron of six tetrahedra, its results all zero, and the p level state restored.
class Refinement : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_p_cycle_ = p_cycle;
        saved_p_stage_ = p_stage;
        LoadModel(BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build());
        int32_t points = 0;
        list_ = CountedElements(&points);
        r_.stresses.assign(static_cast<size_t>(n_entities), SymMat3f{});
        r_.displacements.assign(static_cast<size_t>(n_entities), Vec3d{0, 0, 0});
        r_.point_stresses.assign(static_cast<size_t>(points), SymMat3f{});
    }
    void TearDown() override
    {
        ReleaseModel();
        p_cycle = saved_p_cycle_;
        p_stage = saved_p_stage_;
    }

    elem_t* element(int32_t i) { return list_[i].element; }
    std::vector<int32_t> marked()
    {
        std::vector<int32_t> out;
        for (const counted_element_t& c : list_)
            if (c.element->refine_marks & 7)
                out.push_back(c.index);
        return out;
    }

    NodalResults r_;
    std::vector<counted_element_t> list_;

private:
    int32_t saved_p_cycle_ = 0, saved_p_stage_ = 1;
};

SymMat3f Uniaxial(float s) { return SymMat3f{s, 0, 0, 0, 0, 0}; }

TEST_F(Refinement, OrdersRiseByLevelAndMark)
{
    ASSERT_EQ(n_elems, 6);
    int32_t counts[2];
    p_cycle = 0;
    SetElementOrders(counts);
    EXPECT_EQ(counts[1], 6);
    EXPECT_EQ(counts[0], 6 * 11); // centroid, 4 vertices, 6 mid-nodes
    EXPECT_EQ(element(3)->order, 1u);
    p_cycle = 1;
    SetElementOrders(counts);
    EXPECT_EQ(element(3)->order, 2u);
    element(3)->refine_marks = 1;
    p_cycle = 2;
    SetElementOrders(counts);
    EXPECT_EQ(element(3)->order, 3u);
    EXPECT_EQ(element(2)->order, 2u);
    // A second pass of the cycle (the results file's) finds the marks of the cycle's own
    // selection: they are for the next cycle.
    SetElementOrders(counts);
    EXPECT_EQ(element(3)->order, 3u);
    p_cycle = 3;
    SetElementOrders(counts);
    EXPECT_EQ(element(3)->order, 4u);
    SetElementOrders(counts);
    EXPECT_EQ(element(3)->order, 4u);
    EXPECT_EQ(element(2)->order, 2u);
}

TEST_F(Refinement, ObservablesFoldTheirExtremesAndMeasureTheChange)
{
    ObservableTable t;
    t.observed_entities = {{0, n_entities - 1}};
    r_.stresses[2] = Uniaxial(5.0f);
    r_.stresses[4] = Uniaxial(-8.0f);
    r_.displacements[7] = Vec3d{0.0, 3.0, 4.0};
    t.update(r_, 0);
    EXPECT_DOUBLE_EQ(t.rows[0][0], 8.0);  // von Mises
    EXPECT_DOUBLE_EQ(t.rows[0][1], 5.0);  // largest principal
    EXPECT_DOUBLE_EQ(t.rows[0][2], -8.0); // smallest principal, folded as a minimum
    EXPECT_DOUBLE_EQ(t.rows[0][3], 5.0);  // displacement length
    testing::internal::CaptureStdout();
    EXPECT_DOUBLE_EQ(t.convergence(0), 100.0);
    testing::internal::GetCapturedStdout();

    r_.stresses[4] = Uniaxial(-10.0f);
    t.update(r_, 1);
    testing::internal::CaptureStdout();
    // Masked 0, 1, 2: von Mises changes by 2/10, the largest principal not at all, the
    // smallest by -2/-10 with its sign, which never raises the measure.
    EXPECT_NEAR(t.convergence(1), 20.0, 1e-12);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Convergence: observable = 0, p_cycle = 0, value = 8\n"
                       "Convergence: observable = 0, p_cycle = 1, value = 10\n"
                       "Convergence: observable = 1, p_cycle = 0, value = 5\n"),
              std::string::npos)
        << out;

    // A current value of 0 counts as a full change.
    t.mask = 1u << 5;
    testing::internal::CaptureStdout();
    EXPECT_DOUBLE_EQ(t.convergence(1), 100.0);
    testing::internal::GetCapturedStdout();
}

TEST_F(Refinement, WithoutObservedEntitiesEveryRowStaysZero)
{
    ObservableTable t;
    r_.stresses[2] = Uniaxial(5.0f);
    t.update(r_, 0);
    t.update(r_, 1);
    for (double v : t.rows[1])
        EXPECT_EQ(v, 0.0);
    testing::internal::CaptureStdout();
    EXPECT_DOUBLE_EQ(t.convergence(1), 100.0);
    testing::internal::GetCapturedStdout();
}

TEST_F(Refinement, FirstCycleMarksEveryElement)
{
    ObservableTable t;
    std::vector<float> indicators(6, 0.0f);
    p_stage = -1;
    element(1)->refine_marks = 7u << 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.selectRefinement(r_, indicators, 0), 6);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "order = 1: 6 elements selected for refinement, ratio = 1\n");
    EXPECT_EQ(element(1)->refine_marks, 1u); // group 2 cleared in the p-cycles
}

TEST_F(Refinement, LaterCyclesMarkByIndicatorAndObservables)
{
    ObservableTable t;
    t.observed_elements = {{0, 5}};
    t.excluded_elements = {{4, 4}};
    std::vector<float> indicators = {0.06f, 0.01f, 0.2f, 0.01f, 0.9f, 0.01f};
    element(2)->distorted = 1;
    // A loaded face is no reason to stay behind: element 0 rises by its indicator, the
    // distorted element 2 stays loaded or not.
    element(0)->face_load_mark = 1;
    element(2)->face_load_mark = 1;
    // A node of element 3 carries a stress above 0.7 of the largest: it is marked too.
    const int32_t peak = element(3)->slots[0];
    r_.stresses[peak] = Uniaxial(10.0f);
    bool shared_with_1 = false, shared_with_5 = false;
    for (int32_t n = 0; n < 10; ++n) {
        shared_with_1 = shared_with_1 || element(1)->slots[n] == peak;
        shared_with_5 = shared_with_5 || element(5)->slots[n] == peak;
    }
    testing::internal::CaptureStdout();
    const int32_t count = t.selectRefinement(r_, indicators, 1);
    testing::internal::GetCapturedStdout();
    std::vector<int32_t> expected = {0};
    if (shared_with_1)
        expected.push_back(1);
    expected.push_back(3);
    if (shared_with_5)
        expected.push_back(5);
    EXPECT_EQ(marked(), expected); // 2 distorted, 4 excluded
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));

    // Cycle 2 takes only elements of order 3, and none from cycle 3 on.
    for (const counted_element_t& c : list_)
        c.element->order = 2;
    element(0)->order = 3;
    r_.stresses[peak] = SymMat3f{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.selectRefinement(r_, indicators, 2), 0); // 0.06 is below the 0.1 of cycle 2
    indicators[0] = 0.2f;
    EXPECT_EQ(t.selectRefinement(r_, indicators, 2), 1);
    EXPECT_EQ(t.selectRefinement(r_, indicators, 3), 0);
    testing::internal::GetCapturedStdout();
}

// The smallest principal stress is exceeded below the share of its largest magnitude,
// whatever its sign: a tension that stays below 0.7 of the strongest compression marks the
// elements around it as the compression does; a node above the share marks none.
TEST_F(Refinement, SmallestPrincipalStressIsExceededBelowTheShareOfItsExtreme)
{
    ObservableTable t;
    t.mask = 1u << 2;
    t.observed_elements = {{0, 5}};
    const std::vector<float> indicators(6, 0.01f);
    auto holders = [&](int32_t node) {
        std::vector<int32_t> out;
        for (const counted_element_t& c : list_)
            for (int32_t n = 0; n < 10; ++n)
                if (c.element->slots[n] == node) {
                    out.push_back(c.index);
                    break;
                }
        return out;
    };
    // Every node in a hydrostatic tension of 8, above the share 7 of the extreme 10.
    for (SymMat3f& s : r_.stresses)
        s = SymMat3f{8.0f, 8.0f, 8.0f, 0, 0, 0};
    // The compressed node of element 3 that the fewest elements share, and a node in a
    // weaker tension, 6, that adds elements of its own.
    int32_t peak = element(3)->slots[0];
    for (int32_t n = 1; n < 10; ++n)
        if (holders(element(3)->slots[n]).size() < holders(peak).size())
            peak = element(3)->slots[n];
    const std::vector<int32_t> around_peak = holders(peak);
    int32_t weak = -1;
    std::vector<int32_t> expected;
    for (int32_t node = 0; node < n_entities && weak < 0; ++node) {
        std::vector<int32_t> both = around_peak;
        for (int32_t i : holders(node))
            if (std::find(both.begin(), both.end(), i) == both.end())
                both.push_back(i);
        if (both.size() > around_peak.size() && both.size() < 6) {
            weak = node;
            std::sort(both.begin(), both.end());
            expected = both;
        }
    }
    ASSERT_GE(weak, 0);
    r_.stresses[peak] = Uniaxial(-10.0f);
    r_.stresses[weak] = SymMat3f{6.0f, 6.0f, 6.0f, 0, 0, 0};
    testing::internal::CaptureStdout();
    t.selectRefinement(r_, indicators, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(marked(), expected);

    // From cycle 2 the share is 0.85: a tension of 8 is below 8.5 and every candidate exceeds.
    for (const counted_element_t& c : list_) {
        c.element->order = 3;
        c.element->refine_marks = 0;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.selectRefinement(r_, indicators, 2), 6);
    testing::internal::GetCapturedStdout();
}

TEST_F(Refinement, IndicatorMeasuresTheJumpToTheAveragedStresses)
{
    const counted_element_t& c = list_[0];
    EXPECT_EQ(ElementErrorIndicator(r_, c, 1.0), 0.0f);
    // Every node of the element 100 above the average in xx: h = 100^2 / E.
    for (int32_t i = 0; i < 10; ++i)
        r_.point_stresses[c.offset + 1 + i] = Uniaxial(100.0f);
    const double e = 2.1e11; // steel of the model builder
    const double h = 1e4 / e;
    EXPECT_NEAR(ElementErrorIndicator(r_, c, 3.0 * h), std::sqrt(0.25), 1e-6);
}

// A jump is measured as a whole tensor: a pure shear and the same shear seen in axes turned by
// 45 degrees (equal and opposite normal jumps) weigh the same, and jumps of opposite sign at
// different nodes do not cancel.
TEST_F(Refinement, IndicatorTurnsWithTheModel)
{
    const counted_element_t& c = list_[0];
    const auto indicator = [&](const std::function<SymMat3f(int32_t)>& jump) {
        for (int32_t i = 0; i < 10; ++i)
            r_.point_stresses[c.offset + 1 + i] = jump(i);
        return ElementErrorIndicator(r_, c, 1e-7);
    };
    const float shear = indicator([](int32_t) { return SymMat3f{0, 0, 0, 100.0f, 0, 0}; });
    const float turned = indicator([](int32_t) { return SymMat3f{100.0f, -100.0f, 0, 0, 0, 0}; });
    const float alternating =
        indicator([](int32_t i) { return SymMat3f{0, 0, 0, i % 2 ? 100.0f : -100.0f, 0, 0}; });
    EXPECT_GT(shear, 0.0f);
    EXPECT_NEAR(turned, shear, 1e-6f * shear);
    EXPECT_NEAR(alternating, shear, 1e-6f * shear);
}

} // namespace
