/*
 * Checks one material attribute at a time, then whole materials as a loaded model holds them. The
 * first half builds entries by hand or reads them from a byte stream, and compares exact values
 * for constants and for tables over step, temperature or point. The second half edits a small box
 * model, loads it into the global element list and material table, and looks at which material
 * each element received. Those globals and the solution type outlive a test, so the fixture resets
 * them after each one. Input that must end the run is tried in a child process, where exit status
 * and printed text are compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "control/globals.h"
#include "control/model/attr_entry.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "elements/element_records.h"
#include "tests/support/byte_streams.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

using Table = std::vector<std::pair<double, double>>;

// One evaluation: the entry's mode and table, the class that evaluates it, the three arguments and
// the result, which is compared exactly. The chosen numbers therefore have to give results without
// rounding differences.
struct AttrCase {
    std::string name;
    uint8_t mode;
    Table table;
    bool bounded; // AttrEntryBT
    double point, step, temperature;
    double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; failures then show the case name instead of raw bytes.
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

class AttrEntryEvaluation : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttrEntryEvaluation, GivesTheTableValue)
{
    const AttrCase& c = GetParam();
    AttrEntry plain;
    AttrEntryBT bounded;
    // A reference, not a copy: the object keeps its real class, so the bounded cases pass only if
    // the bound also works through the base.
    AttrEntry& entry = c.bounded ? static_cast<AttrEntry&>(bounded) : plain;
    entry.mode = c.mode;
    entry.table = c.table;
    // Through the base, as the element code calls it.
    EXPECT_EQ(entry.evaluate(&c.point, c.step, c.temperature), c.expected);
    // The same arguments again may be answered from the kept result, which must equal the computed
    // one, bound included.
    EXPECT_EQ(entry.evaluate(&c.point, c.step, c.temperature), c.expected) << "second call";
}

// The value is ten times the argument: 0.25 gives 2.5, and carrying the line on to 2.0 gives 20.
const Table RAMP = {{0.0, 0.0}, {1.0, 10.0}};
// A modulus must stay positive wherever it is evaluated.
const Table POSITIVE_RAMP = {{0.0, 1.0}, {1.0, 10.0}};
// Slopes of +10 and then -10 show which pair of points is used: 3.0 continues the falling part to
// -10, and -0.5 continues the rising part to -5.
const Table PEAK = {{0.0, 0.0}, {1.0, 10.0}, {2.0, 0.0}};

// The three numbers after the flag are point, step and temperature, and the mode selects the one
// that counts. Over the step the ends hold, so 2.0 on the ramp gives 10; over temperature or point
// the end segments are extended, so 2.0 gives 20. The bounded class then lifts a result below the
// table's smallest value up to it: temperature -1.0 gives -10 plain and 0 bounded.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttrEntryEvaluation,
    ::testing::Values(
        AttrCase{"constant", ATTR_CONSTANT, {{0.0, 210000.0}}, false, 5.0, 7.0, 9.0, 210000.0},
        AttrCase{"constant_bounded", ATTR_CONSTANT, {{0.0, 210000.0}}, true, 5.0, 7.0, 9.0, 210000.0},
        AttrCase{"empty", ATTR_CONSTANT, {}, false, 1.0, 1.0, 1.0, 0.0},
        // A table without pairs has no smallest value to bound it: it stays 0.
        AttrCase{"empty_bounded_over_temperature", ATTR_OVER_TEMPERATURE, {}, true, 1.0, 1.0, 1.0, 0.0},
        AttrCase{"step_clamped_above", ATTR_OVER_STEP, RAMP, false, 0.0, 2.0, 0.0, 10.0},
        AttrCase{"step_clamped_below", ATTR_OVER_STEP, RAMP, false, 0.0, -1.0, 0.0, 0.0},
        AttrCase{"step_inside", ATTR_OVER_STEP, RAMP, false, 0.0, 0.25, 0.0, 2.5},
        AttrCase{"temperature_extrapolated", ATTR_OVER_TEMPERATURE, RAMP, false, 0.0, 0.0, 2.0, 20.0},
        AttrCase{"temperature_below", ATTR_OVER_TEMPERATURE, RAMP, false, 0.0, 0.0, -1.0, -10.0},
        AttrCase{"temperature_below_bounded", ATTR_OVER_TEMPERATURE, RAMP, true, 0.0, 0.0, -1.0, 0.0},
        AttrCase{"point_extrapolated", ATTR_OVER_POINT, RAMP, false, 3.0, 0.0, 0.0, 30.0},
        AttrCase{"point_below_bounded", ATTR_OVER_POINT, RAMP, true, -1.0, 0.0, 0.0, 0.0},
        AttrCase{"step_not_bounded", ATTR_OVER_STEP, {{0.0, -4.0}, {1.0, 4.0}}, true, 0.0, 0.5, 0.0, 0.0},
        AttrCase{"middle_of_three_rising", ATTR_OVER_TEMPERATURE, PEAK, false, 0.0, 0.0, 0.5, 5.0},
        AttrCase{"middle_of_three_falling", ATTR_OVER_TEMPERATURE, PEAK, false, 0.0, 0.0, 1.5, 5.0},
        AttrCase{"past_the_last_pair", ATTR_OVER_TEMPERATURE, PEAK, false, 0.0, 0.0, 3.0, -10.0},
        AttrCase{"past_the_last_pair_bounded", ATTR_OVER_TEMPERATURE, PEAK, true, 0.0, 0.0, 3.0, 0.0},
        AttrCase{"before_the_first_pair", ATTR_OVER_TEMPERATURE, PEAK, false, 0.0, 0.0, -0.5, -5.0},
        // The last two pairs share their x: their mean.
        AttrCase{"step_at_equal_x", ATTR_OVER_TEMPERATURE, {{0.0, 0.0}, {1.0, 4.0}, {1.0, 8.0}}, false, 0.0, 0.0, 1.5,
                 6.0},
        AttrCase{"unknown_mode_is_constant", 7, {{0.0, 3.0}, {1.0, 5.0}}, false, 0.5, 0.5, 0.5, 3.0},
        AttrCase{"nan_argument", ATTR_OVER_TEMPERATURE, PEAK, false, 0.0, 0.0, NaN, 0.0}),
    [](const ::testing::TestParamInfo<AttrCase>& info) { return info.param.name; });

// The last result is kept for the same argument; a table changed behind the entry's back
// shows which evaluations used it.
TEST(AttrEntryCache, KeepsTheLastValueOnTheMainThreadOnly)
{
    // No point is needed for a table over the step, so null is passed for it.
    AttrEntry e;
    e.mode = ATTR_OVER_STEP;
    e.table = RAMP;
    EXPECT_EQ(e.evaluate(nullptr, 0.5, 0.0), 5.0);
    // The new table would give 50 at 0.5, so a result of 5 proves that the kept value was used.
    // The next call has another argument, looks up 0.25 * 100 = 25 and leaves that as the kept
    // value.
    e.table = {{0.0, 0.0}, {1.0, 100.0}};
    EXPECT_EQ(e.evaluate(nullptr, 0.5, 0.0), 5.0);
    EXPECT_EQ(e.evaluate(nullptr, 0.25, 0.0), 25.0);
    // Element loops evaluate shared materials in parallel: there every call looks up.
    e.table = {{0.0, 0.0}, {1.0, 1000.0}};
    // The kept value for 0.25 is now 25, while the new table gives 250, so a slot holding 25 would
    // betray a thread that reused it. Each iteration writes its own slot, and the assertions wait
    // until the loop is over.
    std::vector<double> got(4, 0.0);
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 4; ++i)
        got[i] = e.evaluate(nullptr, 0.25, 0.0);
    for (double v : got)
        EXPECT_EQ(v, 250.0);
}

TEST(AttrEntryCache, CopiesCarryTheirState)
{
    // The original is evaluated before it is copied, so the copy is taken from an entry already in
    // use. It must still bound -1.0 to 0 and look up a new argument, 0.5, as 5.
    AttrEntryBT a;
    a.mode = ATTR_OVER_TEMPERATURE;
    a.table = RAMP;
    EXPECT_EQ(a.evaluate(nullptr, 0.0, -1.0), 0.0);
    AttrEntryBT b = a;
    EXPECT_EQ(b.mode, a.mode);
    EXPECT_EQ(b.table, a.table);
    EXPECT_EQ(b.evaluate(nullptr, 0.0, -1.0), 0.0);
    EXPECT_EQ(b.evaluate(nullptr, 0.0, 0.5), 5.0);
}

TEST(AttrEntryRead, ConstantsAndTablesTakeTheirSizes)
{
    // A constant takes 9 bytes: the mode and one double. A table takes the mode, a four-byte count
    // and two doubles per pair, here 1 + 4 + 32. The strings are built with an explicit length
    // because a literal holding just a zero byte would convert to an empty string. The trailing
    // text shows that reading stops at the entry's own end.
    const int32_t two = 2;
    ByteStream s(std::string(1, '\0') + ValueBytes(7.5) + std::string(1, '\3') + ValueBytes(two) + ValueBytes(0.0) + ValueBytes(1.0) +
                 ValueBytes(10.0) + ValueBytes(3.0) + "tail");
    AttrEntry c;
    c.read(s.get());
    EXPECT_EQ(s.position(), 9);
    EXPECT_EQ(c.mode, ATTR_CONSTANT);
    // A constant is stored as a single pair at x = 0, so both kinds share one table.
    EXPECT_EQ(c.table, (Table{{0.0, 7.5}}));
    AttrEntry t;
    t.read(s.get());
    EXPECT_EQ(s.position(), 9 + 5 + 32);
    EXPECT_EQ(t.mode, ATTR_OVER_TEMPERATURE);
    EXPECT_EQ(t.table, (Table{{0.0, 1.0}, {10.0, 3.0}}));
    EXPECT_EQ(t.evaluate(nullptr, 0.0, 5.0), 2.0);
}

TEST(AttrEntryReadDeathTest, ANegativeTableSizeIsFatal13)
{
    // This style runs the test program afresh for the child instead of continuing from a fork,
    // which matters in a process that may already have OpenMP threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t minus_one = -1;
    // The expected text is matched against the child's stderr only, hence the redirection before
    // the read.
    EXPECT_EXIT(
        {
            StdoutToStderr();
            ByteStream s(std::string(1, '\2') + ValueBytes(minus_one));
            AttrEntry e;
            e.read(s.get());
        },
        ::testing::ExitedWithCode(FatalStatus(13)), "Negative table size in an attribute entry");
}

class MaterialsTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a thermal test cannot pass its solution type on to the
    // next one.
    void TearDown() override
    {
        ReleaseModel();
        solution_type = ST_STRESS;
    }
};

// Lists the material of each loaded element in storage order, stepping from record to record with
// NextElement. The numbers are zero-based positions in the material table, not labels from the
// file.
std::vector<int32_t> ElementMaterials()
{
    std::vector<int32_t> list;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e))
        list.push_back(static_cast<int32_t>(e->material_set));
    return list;
}

// Materials from here differ just in label and Young's modulus unless a test edits an attribute.
ModelMaterial Material(int32_t label, double young)
{
    return IsotropicMaterial(label, young, 0.3, 7800.0, 2.0e8);
}

// Twelve tetrahedra; the builder's default material is replaced by the test's own.
ModelFile TwoCubes()
{
    ModelFile file = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build();
    file.material_ranges.clear();
    file.materials.clear();
    return file;
}

TEST_F(MaterialsTest, TwoMaterialsOnTwoElementRanges)
{
    ModelFile file = TwoCubes();
    // A range is label, first and last element, counted from 1 with both ends included. Loading
    // turns 1 to 6 into 0 to 5 and replaces the label by the material's index, so label 1, second
    // in the file, becomes 1.
    file.material_ranges = {{1, 1, 6}, {2, 7, 12}};
    // File order decides the index, not the label.
    file.materials = {Material(2, 2.0e9), Material(1, 1.0e9)};
    EXPECT_FALSE(LoadModel(file));
    EXPECT_EQ(ElementMaterials(), (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(material_table.materials.size(), 2u);
    EXPECT_EQ(material_table.materials[0].E1.evaluate(nullptr, 0.0, 0.0), 2.0e9);
    EXPECT_EQ(material_table.materials[1].E1.evaluate(nullptr, 0.0, 0.0), 1.0e9);
    EXPECT_EQ(material_table.materials[1].nu23.evaluate(nullptr, 0.0, 0.0), 0.3);
    EXPECT_EQ(material_table.materials[1].yield_strength.evaluate(nullptr, 0.0, 0.0), 2.0e8);
    ASSERT_EQ(material_table.ranges.size(), 2u);
    EXPECT_EQ(material_table.ranges[0].material, 1);
    EXPECT_EQ(material_table.ranges[0].first, 0);
    EXPECT_EQ(material_table.ranges[0].last, 5);
    EXPECT_EQ(material_table.ranges[1].material, 0);
}

// Ranges apply in file order: the second takes elements 4 and 5 from the first, which are
// positions 3 and 4 of the list.
TEST_F(MaterialsTest, TheLaterOfOverlappingRangesWins)
{
    ModelFile file = TwoCubes();
    // An empty range (last below first) names no element.
    file.material_ranges = {{1, 1, 12}, {2, 4, 5}, {1, 9, 8}};
    file.materials = {Material(1, 1.0), Material(2, 2.0)};
    LoadModel(file);
    EXPECT_EQ(ElementMaterials(), (std::vector<int32_t>{0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// Element numbers in ranges run on through both kinds: the tetrahedron is 1, the triangles are 2
// and 3.
TEST_F(MaterialsTest, ShellsAreNumberedAfterTheSolids)
{
    ModelBuilder b;
    for (Vec3d p : {Vec3d{0, 0, 0}, Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}, Vec3d{1, 1, 0}})
        b.addNode(p);
    b.addTet(0, 1, 2, 3);
    b.addTriangle(1, 4, 2);
    b.addTriangle(0, 1, 2);
    ModelFile file = b.build();
    file.material_ranges = {{1, 1, 1}, {2, 2, 3}};
    file.materials = {Material(1, 1.0), Material(2, 2.0)};
    LoadModel(file);
    EXPECT_EQ(ElementMaterials(), (std::vector<int32_t>{0, 1, 1}));
}

TEST_F(MaterialsTest, ATableOverThePointArgumentIsReported)
{
    for (const uint8_t mode : {ATTR_OVER_POINT, ATTR_OVER_TEMPERATURE}) {
        for (const int index : {MA_E2, MA_G13, MA_DENSITY, MA_ALPHA, MA_YIELD_STRENGTH}) {
            ModelFile file = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
            file.materials[0].attrs[index] = TableAttr(mode, POSITIVE_RAMP);
            // Loading returns true when it reports such a table. Yield strength is the exception
            // among the attributes tried, and tables over temperature are accepted for all five.
            const bool expected = mode == ATTR_OVER_POINT && index != MA_YIELD_STRENGTH;
            EXPECT_EQ(LoadModel(file), expected) << int(mode) << " " << index;
        }
    }
}

TEST_F(MaterialsTest, AThermalAnalysisHasNoPoissonRatios)
{
    // Must be set before loading, because it decides whether the ratios are filled in. They stay
    // empty tables, which evaluate to 0, while the moduli and the expansion coefficient are still
    // read.
    solution_type = ST_THERMAL;
    LoadModel(BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build());
    const material_t& steel = material_table.materials[0];
    for (const AttrEntryBT* nu : {&steel.nu12, &steel.nu13, &steel.nu23}) {
        EXPECT_TRUE(nu->table.empty());
        EXPECT_EQ(nu->evaluate(nullptr, 0.0, 0.0), 0.0);
    }
    EXPECT_EQ(steel.E3.evaluate(nullptr, 0.0, 0.0), 2.1e11);
    EXPECT_EQ(steel.alpha.evaluate(nullptr, 0.0, 0.0), 1.2e-5);
}

TEST_F(MaterialsTest, MaterialsEqualIgnoresTheShearModuli)
{
    ModelFile file = TwoCubes();
    file.material_ranges = {{1, 1, 12}};
    ModelMaterial a = Material(1, 1.0e9);
    ModelMaterial shear = Material(2, 1.0e9);
    shear.attrs[MA_G23] = ConstantAttr(5.0);
    shear.attrs[MA_H] = ConstantAttr(5.0);
    ModelMaterial density = Material(3, 1.0e9);
    density.attrs[MA_DENSITY] = ConstantAttr(1.0);
    ModelMaterial table = Material(4, 1.0e9);
    table.attrs[MA_E1] = TableAttr(ATTR_OVER_STEP, {{0.0, 1.0e9}});
    file.materials = {a, shear, density, table};
    // A material whose label no range names ends the run, so each extra label gets an empty range,
    // 1 to 0. It declares the label and leaves all twelve elements with the first material.
    for (int32_t label : {2, 3, 4})
        file.material_ranges.push_back({label, 1, 0});
    LoadModel(file);
    EXPECT_TRUE(MaterialsEqual(0, 0));
    EXPECT_TRUE(MaterialsEqual(0, 1));
    EXPECT_FALSE(MaterialsEqual(0, 2));
    // Same value, other mode.
    EXPECT_FALSE(MaterialsEqual(0, 3));
}

// One fault put into a valid model, with the exit status, error number and message it must lead
// to.
struct BadMaterial {
    std::string name;
    std::function<void(ModelFile&)> edit;
    int status;
    int code;
    std::string text;
};

void PrintTo(const BadMaterial& b, std::ostream* os) { *os << b.name; }

class MaterialFailure : public ::testing::TestWithParam<BadMaterial> {};

TEST_P(MaterialFailure, EndsTheRun)
{
    ModelFile file = TwoCubes();
    file.material_ranges = {{1, 1, 6}, {2, 7, 12}};
    file.materials = {Material(1, 1.0), Material(2, 2.0)};
    // The model is complete up to here, so the edit alone causes the failure.
    GetParam().edit(file);
    const ChildResult r = RunModelBytes(file.bytes());
    EXPECT_EQ(r.status, GetParam().status) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, GetParam().code, GetParam().text)) << r.output;
}

// Some edits break two rules, and the expected message fixes which check comes first. Label 3 on
// the second material also leaves label 2 undefined, yet the nonexisting label is reported; a
// repeated label 1 does the same, yet the duplicate is reported. Ranges in messages are counted
// from 0, while their elements run from 1 to 12, so 0 and 13 are both out of bounds and a last
// element of 11 leaves one uncovered.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaterialFailure,
    ::testing::Values(
        BadMaterial{"label_above_the_ranges", [](ModelFile& f) { f.materials[1].label = 3; }, FatalStatus(6), 6,
                    "Material refers to a nonexisting label"},
        BadMaterial{"label_zero", [](ModelFile& f) { f.materials[0].label = 0; }, FatalStatus(6), 6,
                    "Material refers to a nonexisting label"},
        BadMaterial{"no_ranges", [](ModelFile& f) { f.material_ranges.clear(); }, FatalStatus(6), 6,
                    "Material refers to a nonexisting label"},
        BadMaterial{"two_materials_one_label", [](ModelFile& f) { f.materials[1].label = 1; }, FatalStatus(7), 7,
                    "Two materials have the same label"},
        BadMaterial{"range_without_material", [](ModelFile& f) { f.materials.pop_back(); }, FatalStatus(7), 7,
                    "Material set is not defined"},
        BadMaterial{"last_element_uncovered", [](ModelFile& f) { f.material_ranges[1].last = 11; }, FatalStatus(6), 6,
                    "Element does not have a material label"},
        BadMaterial{"range_label_zero", [](ModelFile& f) { f.material_ranges[1].label = 0; }, FatalStatus(13), 13,
                    "Bad label in material range 1"},
        BadMaterial{"range_past_the_elements", [](ModelFile& f) { f.material_ranges[1].last = 13; }, FatalStatus(13),
                    13, "Bad element range in material range 1"},
        BadMaterial{"range_from_element_zero", [](ModelFile& f) { f.material_ranges[0].first = 0; }, FatalStatus(13),
                    13, "Bad element range in material range 0"}),
    [](const ::testing::TestParamInfo<BadMaterial>& info) { return info.param.name; });

} // namespace
