/*
 * Checks how supports with prescribed motion become static solutions for a frequency response,
 * while the supports themselves end up fixed at zero. Two tests try the rotation and the zero test
 * alone; the others write a small mesh, read it through ReadModelDyn under a chosen analysis and
 * inspect the globals it fills. A single moving record gives a rigid motion directly, whereas a
 * moving record beside another one takes its result from a child run, played here by StubKorvath.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "dynamic/base_excitation.h"
#include "dynamic/model_reader_dyn.h"
#include "tests/dynamic/static_results_bytes.h"
#include "tests/dynamic/stub_korvath.h"
#include "tests/support/model_loader.h"
#include "tests/support/test_math.h"

namespace {

// The rows of R are the local axes, so going back to global sums value times row: (1, 2, 3) gives
// 1 * (0, 1, 0) + 2 * (-1, 0, 0) + 3 * (0, 0, 1) = (-2, 1, 3). Small integers keep the comparison
// exact.
TEST(RigidMotionAt, TurnsBothHalvesBackToGlobalAxes)
{
    // Rows: the local axes (0, 1, 0), (-1, 0, 0), (0, 0, 1).
    const Mat3d R{{0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0}};
    const float m[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    double out[6];
    EXPECT_EQ(RigidMotionAt(out, R, m), out);
    const double expected[6] = {-2.0, 1.0, 3.0, -5.0, 4.0, 6.0};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(out[k], expected[k]) << k;
}

TEST(ZeroMotion, OnlyTheMaskedValuesCount)
{
    struct Case {
        uint8_t mask;
        std::array<double, 6> values;
        bool zero;
    };
    // Bit k of the mask selects value k, so 0x38 looks at the last three alone. There is no
    // tolerance: 1e-300 counts as motion, and so does a masked NaN, while an empty mask is zero
    // motion whatever the values.
    for (const Case c : {Case{0x7, {0, 0, 0, 0, 0, 0}, true}, Case{0x7, {0, 0, 0, 1, 1, 1}, true},
                         Case{0x38, {0, 0, 0, 0, 0, 1e-300}, false}, Case{0x1, {-1e-3, 0, 0, 0, 0, 0}, false},
                         Case{0x2, {0, NaN, 0, 0, 0, 0}, false}, Case{0x1, {0, NaN, 0, 0, 0, 0}, true},
                         Case{0x0, {1, 1, 1, 1, 1, 1}, true}}) {
        fix_bc_t r;
        r.dof_mask = c.mask;
        std::memcpy(r.value, c.values.data(), sizeof r.value);
        EXPECT_EQ(r.isZeroMotion(), c.zero) << int(c.mask);
    }
}

// A record in a Cartesian system whose local axes are (0, 1, 0), (-1, 0, 0), (0, 0, 1).
ModelLoad TurnedConstraint(int32_t label, int32_t id, uint8_t mask, std::array<double, 6> values)
{
    ModelLoad l = FixedConstraint(label, id, mask, values);
    l.cs.code = 3;
    // Two axes are enough to fix the system: the third is their cross product, (0, 1, 0) x (-1, 0,
    // 0) = (0, 0, 1).
    l.cs.axis1 = {0.0, 1.0, 0.0};
    l.cs.axis2 = {-1.0, 0.0, 0.0};
    return l;
}

ModelFile Box(std::vector<ModelLoad> loads)
{
    ModelFile m = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = std::move(loads);
    return m;
}

class BaseExcitation : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseModel();
        solution_type = ST_STRESS;
    }
    // The model read as the dynamic solver reads it for the analysis; returns the console text.
    std::string read(const ModelFile& m, int32_t analysis)
    {
        // Set before the read, because the reader treats the same constraint differently for each
        // analysis; TearDown puts the global back for the next test.
        solution_type = analysis;
        ::testing::internal::CaptureStdout();
        LoadModelWith(m, [](FILE* f) { ReadModelDyn(f); });
        return ::testing::internal::GetCapturedStdout();
    }
    // Looks at both places that hold support values, the records and the per-entity table, since a
    // motion left in either would act in addition to the static solution.
    static void expectSupportsFixed()
    {
        for (const fix_bc_t& r : fix_bcs)
            for (double v : r.value)
                EXPECT_EQ(v, 0.0) << "record " << r.id;
        for (int32_t e = 0; e < n_entities; ++e) {
            const Vec6f& v = node_fix_values[e];
            EXPECT_EQ(std::vector<float>(&v.tx, &v.tx + 6), std::vector<float>(6, 0.0f)) << e;
        }
    }
};

TEST_F(BaseExcitation, OneMovingRecordIsTheRigidMotionOfTheModel)
{
    const std::string text = read(Box({TurnedConstraint(1, 5, 0x5, {0.1, 7.0, 0.3, 1.0, 1.0, 1.0})}), ST_FREQUENCY_RESPONSE);
    EXPECT_NE(text.find("One base excitation condition\n"), std::string::npos) << text;
    ASSERT_EQ(label_table->solutions.size(), 1u);
    static_solution_t& s = label_table->solutions[0];
    EXPECT_TRUE(s.results3.items.empty());
    EXPECT_GE(s.results3.stored_pos, 0);
    // The items stay empty until restore() brings them back from storage, so the checks on them
    // have to follow it.
    s.results3.restore();
    s.results6.restore();
    ASSERT_EQ(s.results3.items.size(), static_cast<size_t>(n_entities));
    EXPECT_TRUE(s.results6.items.empty());
    // Local (0.1, 0, 0.3): the y value is not masked.
    for (const node_result3_t& r : s.results3.items) {
        EXPECT_FLOAT_EQ(r.displacement.x, 0.0f);
        EXPECT_FLOAT_EQ(r.displacement.y, 0.1f);
        EXPECT_FLOAT_EQ(r.displacement.z, 0.3f);
        EXPECT_EQ(r.stress.xx, 0.0f);
    }
    expectSupportsFixed();
    // The mask keeps the record's local directions x and z, although the motion they give lies
    // along global y and z.
    EXPECT_EQ(NodeFixMask(node_fixes[0].flags), 0x5u);
}

// A plate has shell entities only, so the motion lands in results6, where the rotations (4, 5, 6)
// turn by the same axes as the translations and become (-5, 4, 6).
TEST_F(BaseExcitation, ShellEntitiesTakeTranslationAndRotation)
{
    ModelFile m = PlateMesh(1, 1, 1.0, 1.0).build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {TurnedConstraint(1, 5, 0x3f, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})};
    read(m, ST_FREQUENCY_RESPONSE);
    ASSERT_EQ(label_table->solutions.size(), 1u);
    static_solution_t& s = label_table->solutions[0];
    s.results6.restore();
    ASSERT_EQ(s.results6.items.size(), static_cast<size_t>(n_entities));
    for (const node_result6_t& r : s.results6.items) {
        const std::vector<float> got(&r.motion.tx, &r.motion.tx + 6);
        EXPECT_EQ(got, (std::vector<float>{-2.0f, 1.0f, 3.0f, -5.0f, 4.0f, 6.0f}));
    }
}

TEST_F(BaseExcitation, ModalAndBucklingRunsHoldEverySupportFixed)
{
    for (int32_t analysis : {ST_DYNAMIC, ST_BUCKLING}) {
        const std::string text = read(Box({FixedConstraint(1, 5, 0x7, {0.1, 0.2, 0.3})}), analysis);
        EXPECT_EQ(text.find("base excitation"), std::string::npos);
        EXPECT_TRUE(label_table->solutions.empty());
        expectSupportsFixed();
    }
}

TEST_F(BaseExcitation, WithoutMotionThereIsNoCondition)
{
    // The 4.0 of the second record is its y value, but mask 0x1 selects x alone, so neither record
    // moves.
    read(Box({FixedConstraint(1, 5, 0x7), FixedConstraint(2, 6, 0x1, {0.0, 4.0, 0.0})}), ST_FREQUENCY_RESPONSE);
    EXPECT_TRUE(label_table->solutions.empty());
}

// With a second record, still but there, the moving one needs a static solve by Korvath.
TEST_F(BaseExcitation, SeveralRecordsSolveEachMovingOneByAChildRun)
{
    // Has to exist before the read, which looks up the program through the settings this object
    // writes.
    StubKorvath stub;
    in = stub.file("m.msh");
    out = stub.file("m.out");
    StaticResultsBytes canned;
    canned.counts[0] = 12;
    canned.counts[1] = 33;
    stub.setCanned(canned.bytes());
    const std::string text =
        read(Box({FixedConstraint(1, 5, 0x7), FixedConstraint(2, 6, 0x1, {NaN, 0.0, 0.0})}), ST_FREQUENCY_RESPONSE);
    // The canned file has 12 nodes and 33 edges; a mesh with other counts would make the later
    // checks meaningless.
    ASSERT_EQ(num3Dnodes + num3Dedges, 45) << "the canned file is for this mesh";
    EXPECT_NE(text.find("Calling Korvath with loadID = 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Korvath finished, time = "), std::string::npos) << text;
    // Record 5 stands still, so only record 6, moving by its masked NaN, is handed to the child
    // run.
    EXPECT_EQ(stub.arguments().back(), "/load:6");
    ASSERT_EQ(label_table->solutions.size(), 1u);
    static_solution_t& s = label_table->solutions[0];
    EXPECT_TRUE(s.results3.items.empty());
    s.results3.restore();
    ASSERT_EQ(s.results3.items.size(), 45u);
    // Fields 0 to 5 of a record are stresses, so field 6 is the x displacement: 100 * 44 + 6 +
    // 0.25 = 4406.25, which a float holds exactly.
    EXPECT_EQ(s.results3.items[44].displacement.x, StaticFieldValue(false, 44, 6));
    expectSupportsFixed();
}

} // namespace
