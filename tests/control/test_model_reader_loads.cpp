/*
 * Writes small models, reads them in this process with LoadModel and checks the tables the reader
 * fills: the label table, the constraints in fix_bcs, the loads in press_bcs and the coordinate
 * systems. These tables and the load option are globals, so the fixture releases the model and
 * resets the option after each test. Models that must end the run go through RunModelBytes instead
 * and are judged by the status and output it returns. Labels count from one in the model and from
 * zero in the tables, so label 3 of a group is found as 2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "control/globals.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"

namespace {

class LoadsTest : public ::testing::Test {
protected:
    // Runs also when an ASSERT has left the test body early, so neither the global tables nor a
    // load option set by one test reach the next. The value -1 stands for no option given.
    void TearDown() override
    {
        ReleaseModel();
        load = -1;
    }
};

// A multimap keeps equal keys in the order they were inserted, so the result shows the order in
// which the reader met the groups. An entity in no group gives an empty list.
std::vector<int32_t> LabelsOf(const std::multimap<int32_t, int32_t>& groups, int32_t entity)
{
    std::vector<int32_t> labels;
    const auto range = groups.equal_range(entity);
    for (auto it = range.first; it != range.second; ++it)
        labels.push_back(it->second);
    return labels;
}

// Compares exactly. The coordinates come back as stored, and the axes used in these tests are unit
// vectors along x, y or z, whose cross products need no rounding.
void ExpectVec(const Vec3d& v, Vec3d want)
{
    EXPECT_EQ(v.x, want.x);
    EXPECT_EQ(v.y, want.y);
    EXPECT_EQ(v.z, want.z);
}

// The labels are added out of order, 3 before 1 and 4 before 2, so that file order and sorted
// order give different results. Entities are given to the helpers counted from zero, labels from
// one.
ModelFile GroupedBox()
{
    ModelFile file = UnitBox();
    file.addNodeGroup(3, {0, 2});
    file.addNodeGroup(1, {0});
    file.addEdgeGroup(2, {1, 2, 3});
    file.edge_groups.push_back({7, 5, 4}); // empty: adds nothing and leaves the largest label
    file.addFaceGroup(4, {0, 1});
    file.addFaceGroup(2, {1});
    return file;
}

TEST_F(LoadsTest, GroupsKeepTheLabelsOfAnEntityInFileOrder)
{
    ModelFile file = GroupedBox();
    // Each label gets a load record because the reader keeps no entities for groups whose label
    // has none, as the next test shows.
    for (int32_t label = 1; label <= 4; ++label)
        file.loads.push_back(ForceLoad(label, label, {0.0, 0.0, 1.0}, true));
    LoadModel(file);
    const LabelTable& t = *label_table;
    // Node 0 was put into group 3 first and group 1 second, so its labels counted from zero are 2
    // and 0, in that order.
    EXPECT_EQ(LabelsOf(t.node_groups, 0), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(LabelsOf(t.node_groups, 2), (std::vector<int32_t>{2}));
    EXPECT_TRUE(LabelsOf(t.node_groups, 1).empty());
    // The three entries are edges 1, 2 and 3 of label 2. The range from 5 to 4 is empty and adds
    // none, and its label 7 does not raise the largest label either.
    EXPECT_EQ(t.edge_groups.size(), 3u);
    for (int32_t e : {1, 2, 3})
        EXPECT_EQ(LabelsOf(t.edge_groups, e), (std::vector<int32_t>{1}));
    EXPECT_EQ(LabelsOf(t.face_groups, 1), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(t.largest_label, 4);
    EXPECT_TRUE(t.constrained_faces.empty());
}

// Without load records every label is there, of no type, and no group holds an entity:
// nothing would read them.
TEST_F(LoadsTest, GroupsOfLabelsWithoutLoadsHoldNothing)
{
    LoadModel(GroupedBox());
    const LabelTable& t = *label_table;
    EXPECT_TRUE(t.node_groups.empty() && t.edge_groups.empty() && t.face_groups.empty());
    EXPECT_EQ(t.largest_label, 4);
    // The keys count from zero, 0 to 3 for the labels 1 to 4, while largest_label keeps the number
    // used in the model.
    EXPECT_EQ(t.label_flags, (std::map<int32_t, uint32_t>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

// One constraint of every form; the force record after them shows that each consumed
// exactly its bytes.
TEST_F(LoadsTest, ConstraintsReadTheirValuesAndSystems)
{
    ModelFile file = UnitBox();
    for (int32_t label = 1; label <= 6; ++label)
        file.addNodeGroup(label, {label});
    // The mask selects the first and third component. The 9.0 entries lie in components it leaves
    // out and must not turn up in the result, which is 0.1, 0, 0.3 and then zeros.
    file.loads.push_back(FixedConstraint(1, 11, 0b000101, {0.1, 9.0, 0.3, 9.0, 9.0, 9.0}));
    file.loads.push_back(NormalConstraint(2, 12));
    ModelLoad cylindrical = FixedConstraint(3, 13, 0b111000, {0.0, 0.0, 0.0, 4.0, 5.0, 6.0});
    cylindrical.cs = {4, {1.0, 2.0, 3.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    file.loads.push_back(cylindrical);
    file.loads.push_back(NormalConstraint(4, 14));
    ModelLoad global = FixedConstraint(5, 15, 0b000010, {0.0, 2.5});
    // Code 2 refers to the global system, so this constraint gets index 0 and no new system is
    // added.
    global.cs.code = 2;
    file.loads.push_back(global);
    file.loads.push_back(PressureLoad(6, 16, 3.5));
    LoadModel(file);

    ASSERT_EQ(fix_bcs.size(), 5u);
    const fix_bc_t& masked = fix_bcs[0];
    EXPECT_EQ(masked.id, 11);
    EXPECT_EQ(masked.dof_mask, 0b101);
    EXPECT_EQ(masked.cs, 0);
    EXPECT_EQ(std::vector<double>(masked.value, masked.value + 6), (std::vector<double>{0.1, 0, 0.3, 0, 0, 0}));

    // Both valueless constraints share the one normal-based system.
    EXPECT_EQ(fix_bcs[1].dof_mask, 0);
    EXPECT_EQ(fix_bcs[1].cs, normal_cs);
    EXPECT_EQ(fix_bcs[3].cs, normal_cs);
    // Index 0 is the global Cartesian system. The others follow in the order the records first
    // need them: the normal-based one at 1 for the second record, the cylindrical one at 2 for the
    // third. The fourth record reuses index 1.
    ASSERT_EQ(coord_systems.size(), 3u);
    EXPECT_EQ(coord_systems[0].type, CS_CARTESIAN);
    EXPECT_EQ(normal_cs, 1);
    EXPECT_EQ(coord_systems[1].type, CS_NORMAL);
    ExpectVec(coord_systems[1].axis3, {0.0, 0.0, 1.0});

    EXPECT_EQ(fix_bcs[2].cs, 2);
    const coord_sys_t& c = coord_systems[2];
    EXPECT_EQ(c.type, CS_CYLINDRICAL);
    ExpectVec(c.origin, {1.0, 2.0, 3.0});
    ExpectVec(c.axis1, {0.0, 1.0, 0.0});
    // The model stores two axes and the third is their cross product: (0, 1, 0) x (0, 0, 1) = (1,
    // 0, 0).
    ExpectVec(c.axis3, {1.0, 0.0, 0.0});
    EXPECT_EQ(fix_bcs[2].value[5], 6.0);
    EXPECT_EQ(fix_bcs[4].cs, 0);
    EXPECT_EQ(fix_bcs[4].value[1], 2.5);

    ASSERT_EQ(press_bcs.size(), 1u);
    EXPECT_EQ(press_bcs[0].id, 16);
    // A pressure is a single number and is kept in the middle component of value.
    EXPECT_EQ(press_bcs[0].value[1], 3.5);

    const LabelTable& t = *label_table;
    ASSERT_EQ(t.label_flags.size(), 6u);
    // The flags combine the kind of the load, a record flag and, shifted up, the index into the
    // table of that kind. Among the constraints the record flag marks those that bring values, so
    // the normal ones lack it. The index counts per table: the sixth record is the first in
    // press_bcs and has index 0.
    EXPECT_EQ(t.flagsOf(0), LABEL_CONSTRAINT | LABEL_RECORD_FLAG);
    EXPECT_EQ(t.flagsOf(1), LABEL_CONSTRAINT | (1u << LABEL_INDEX_SHIFT));
    EXPECT_EQ(t.flagsOf(4), LABEL_CONSTRAINT | LABEL_RECORD_FLAG | (4u << LABEL_INDEX_SHIFT));
    EXPECT_EQ(t.flagsOf(5), LABEL_FORCE);
}

TEST_F(LoadsTest, ALabelTakesItsLastRecord)
{
    ModelFile file = UnitBox();
    file.addFaceGroup(1, {0});
    file.loads.push_back(FixedConstraint(1, 1, 7));
    file.loads.push_back(ForceLoad(1, 2, {1.0, 2.0, 3.0}, false));
    LoadModel(file);
    // The constraint stays in its table although the label no longer refers to it. Only the flags
    // of the label are replaced by those of the force.
    EXPECT_EQ(fix_bcs.size(), 1u);
    EXPECT_EQ(label_table->flagsOf(0), LABEL_FORCE | LABEL_RECORD_FLAG);
}

// file_kind is the number written to the model and kind the one expected after reading. The same
// record is written for each case, so the differences in value and gradient come from file_kind
// alone.
struct ForceCase {
    std::string name;
    uint8_t file_kind;
    uint8_t kind;
    std::vector<double> value;
    std::vector<double> first_gradient_row; // NaN first: uniform
};

void PrintTo(const ForceCase& c, std::ostream* os) { *os << c.name; }

// LoadsTest brings the cleanup of the globals, and WithParamInterface adds GetParam to a fixture
// that is not itself parameterized.
class ForceKinds : public LoadsTest, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(ForceKinds, ReadTheirValues)
{
    const ForceCase& c = GetParam();
    ModelFile file = UnitBox();
    file.addFaceGroup(1, {0});
    // Kinds 1, 3 and 5 keep all three components of this force. Kinds 0, 4 and 9 keep just the
    // 2.0, in the middle component.
    ModelLoad l = ForceLoad(1, 21, {1.0, 2.0, 3.0}, true);
    l.file_kind = c.file_kind;
    l.moment = {4.0, 5.0, 6.0};
    l.length_unit = 0.001;
    l.angle_unit = 0.5;
    l.factor = 2.0;
    file.loads.push_back(l);
    // The next record lands where it belongs only if this one took exactly its bytes.
    file.addFaceGroup(2, {1});
    file.loads.push_back(FixedConstraint(2, 22, 1, {0.25}));
    LoadModel(file);

    ASSERT_EQ(press_bcs.size(), 1u);
    const press_bc_t& b = press_bcs[0];
    EXPECT_EQ(b.id, 21);
    EXPECT_EQ(b.kind, c.kind);
    EXPECT_EQ(std::vector<double>(b.value, b.value + 3), c.value);
    EXPECT_EQ(b.use_extent, 1);
    EXPECT_EQ(b.cs, 0);
    // NaN does not compare equal to itself, so a uniform load is recognized by isnan on the first
    // entry, and the rest of the row is not looked at. For a total load the row holds the moment
    // 4, 5, 6.
    if (std::isnan(c.first_gradient_row[0])) {
        EXPECT_TRUE(std::isnan(b.gradient[0][0]));
    } else {
        EXPECT_EQ(std::vector<double>(b.gradient[0], b.gradient[0] + 3), c.first_gradient_row);
    }
    EXPECT_EQ(b.length_unit, 0.001);
    EXPECT_EQ(b.angle_unit, 0.5);
    EXPECT_EQ(b.factor, 2.0);
    EXPECT_EQ(b.extent, 0.0);
    EXPECT_EQ(b.cfd, nullptr);
    // For loads the record flag is set for any kind other than 0, the plain pressure, and so also
    // for the unknown kind 9.
    EXPECT_EQ((label_table->flagsOf(0) & LABEL_RECORD_FLAG) != 0, c.file_kind != 0);
    ASSERT_EQ(fix_bcs.size(), 1u);
    EXPECT_EQ(fix_bcs[0].value[0], 0.25);
}

// An unknown kind does not end the run: it is read as PK_NONE and consumes the same bytes as the
// record calls for, since the constraint after it still reads correctly.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ForceKinds,
    ::testing::Values(ForceCase{"pressure", 0, PK_PRESSURE, {0, 2, 0}, {NAN, 0, 0}},
                      ForceCase{"force", 1, PK_FORCE, {1, 2, 3}, {NAN, 0, 0}},
                      ForceCase{"moment", 3, PK_MOMENT, {1, 2, 3}, {NAN, 0, 0}},
                      ForceCase{"moment_about", 4, PK_MOMENT_ABOUT, {0, 2, 0}, {NAN, 0, 0}},
                      ForceCase{"total", 5, PK_TOTAL, {1, 2, 3}, {4, 5, 6}},
                      ForceCase{"unknown", 9, PK_NONE, {0, 2, 0}, {NAN, 0, 0}}),
    [](const ::testing::TestParamInfo<ForceCase>& info) { return info.param.name; });

TEST_F(LoadsTest, APinLoadReadsNoUnitsAndAGradientReplacesTheMoment)
{
    ModelFile file = UnitBox();
    file.addFaceGroup(1, {0});
    file.addFaceGroup(2, {1});
    ModelLoad pin = ForceLoad(1, 31, {1.0, 0.0, 7.0}, false);
    pin.file_kind = 2;
    pin.cs = {4, {0.5, 0.5, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};
    // If 99.0 came back, or the next record were misread, the reader would be looking for units
    // that a pin record does not hold. The expected value is 1.0 for all three.
    pin.length_unit = pin.angle_unit = pin.factor = 99.0; // not written for pins
    file.loads.push_back(pin);
    ModelLoad graded = ForceLoad(2, 32, {1.0, 2.0, 3.0}, false);
    graded.file_kind = 5;
    graded.moment = {4.0, 5.0, 6.0};
    graded.has_gradient = true;
    // The nine values are stored row by row, so gradient[0][0] is 1 and gradient[2][2] is 9. The
    // moment set above would have put 4 into the first entry.
    graded.gradient = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    graded.cs.code = 5;
    file.loads.push_back(graded);
    LoadModel(file);

    ASSERT_EQ(press_bcs.size(), 2u);
    const press_bc_t& p = press_bcs[0];
    EXPECT_EQ(p.kind, PK_PIN);
    EXPECT_EQ(p.value[2], 7.0);
    EXPECT_EQ(p.length_unit, 1.0);
    EXPECT_EQ(p.angle_unit, 1.0);
    EXPECT_EQ(p.factor, 1.0);
    ASSERT_EQ(p.cs, 1);
    EXPECT_EQ(coord_systems[1].type, CS_CYLINDRICAL);
    ExpectVec(coord_systems[1].axis3, {0.0, 0.0, 1.0});

    const press_bc_t& g = press_bcs[1];
    EXPECT_EQ(g.kind, PK_TOTAL);
    EXPECT_EQ(g.gradient[0][0], 1.0);
    EXPECT_EQ(g.gradient[2][2], 9.0);
    EXPECT_EQ(g.cs, 2);
    EXPECT_EQ(coord_systems[2].type, CS_SPHERICAL);
}

// With load:N the run solves the load case of constraint N alone: the other constraints
// keep their directions but not their values, and no force-type load acts.
TEST_F(LoadsTest, TheLoadOptionKeepsOnlyItsConstraintsValues)
{
    ModelFile file = UnitBox();
    for (int32_t label = 1; label <= 7; ++label)
        file.addFaceGroup(label, {label});
    // Only this constraint has the id 3 that the option selects. The pressure and the force below
    // also carry id 3, but the option matches constraints alone, so their values vanish too.
    file.loads.push_back(FixedConstraint(1, 3, 0b011, {0.5, 0.25}));
    file.loads.push_back(FixedConstraint(2, 4, 0b100, {0.0, 0.0, 0.75}));
    file.loads.push_back(PressureLoad(3, 3, 2.0));
    file.loads.push_back(ForceLoad(4, 3, {1.0, 2.0, 3.0}, true));
    ModelLoad total = ForceLoad(5, 5, {1.0, 2.0, 3.0}, false);
    total.file_kind = 5;
    total.moment = {4.0, 5.0, 6.0};
    file.loads.push_back(total);
    ModelLoad graded = PressureLoad(6, 6, 1.0);
    graded.has_gradient = true;
    // This load varies over space, so setting value to zero would not be enough to silence it. The
    // reader sets its factor to 0 instead of the 3.0 given here.
    graded.gradient = {0, 1, 0, 0, 1, 0, 0, 0, 1};
    graded.factor = 3.0;
    file.loads.push_back(graded);
    ModelLoad pin = ForceLoad(7, 7, {1.0, 0.0, 2.0}, false);
    pin.file_kind = 2;
    pin.cs.code = 4;
    file.loads.push_back(pin);

    // Must be set before LoadModel, because the values are dropped while the records are read.
    load = 3;
    LoadModel(file);
    ASSERT_EQ(fix_bcs.size(), 2u);
    EXPECT_EQ(fix_bcs[0].value[0], 0.5);
    EXPECT_EQ(fix_bcs[0].value[1], 0.25);
    // The mask survives, so the component stays constrained, now to zero instead of 0.75.
    EXPECT_EQ(fix_bcs[1].dof_mask, 0b100);
    EXPECT_EQ(fix_bcs[1].value[2], 0.0);
    ASSERT_EQ(press_bcs.size(), 5u);
    for (const press_bc_t& b : press_bcs) {
        EXPECT_EQ(std::vector<double>(b.value, b.value + 3), (std::vector<double>{0, 0, 0})) << b.id;
        // Moments of total loads and loads varying over space vanish as well.
        if (b.kind == PK_TOTAL) {
            EXPECT_EQ(std::vector<double>(b.gradient[0], b.gradient[0] + 3), (std::vector<double>{0, 0, 0}));
        } else if (!std::isnan(b.gradient[0][0])) {
            EXPECT_EQ(b.factor, 0.0) << b.id;
        }
    }

    // Without the option every value stands.
    load = -1;
    // Reads again without releasing the first model. The indices below hold only if the second
    // read starts from empty tables, since entries left over from the first would come before the
    // new ones and still show zeros.
    LoadModel(file);
    EXPECT_EQ(fix_bcs[1].value[2], 0.75);
    EXPECT_EQ(press_bcs[0].value[1], 2.0);
    EXPECT_EQ(press_bcs[2].gradient[0][1], 5.0);
    EXPECT_EQ(press_bcs[3].factor, 3.0);
}

// Faces 0-3 with the file ids the test gives them; labels 1 and 2 constrain, label 3 loads.
TEST_F(LoadsTest, ConstrainedEntitiesAreGroupedByFileId)
{
    ModelFile file = UnitBox();
    // Faces 0 and 2 share id 70, and face 1 shares id 50 with an edge, so a group has to collect
    // entities of one kind and of different kinds.
    file.faces[0].file_id = 70;
    file.faces[1].file_id = 50;
    file.faces[2].file_id = 70;
    file.faces[3].file_id = 60;
    file.edges[4].file_id = 50;
    file.nodes[6].file_id = 80;
    file.addFaceGroup(1, {0, 1});
    file.addFaceGroup(2, {1, 2});
    file.addFaceGroup(3, {3});
    file.addEdgeGroup(2, {4});
    file.addNodeGroup(1, {6});
    // Label 2 comes first and so holds constraint 0, while label 1 holds constraint 1. The order
    // of the labels and the order of the constraints are therefore opposite.
    file.loads.push_back(FixedConstraint(2, 1, 7));
    file.loads.push_back(FixedConstraint(1, 2, 1, {0.5}));
    file.loads.push_back(PressureLoad(3, 3, 1.0));
    LoadModel(file);

    const LabelTable& t = *label_table;
    // Ids in ascending order: 50 (face 1 under both labels, edge 4), 70 (faces 0 and 2), 80.
    ASSERT_EQ(t.reaction_groups.size(), 3u);
    EXPECT_EQ(t.reaction_groups[0].id, 50);
    EXPECT_EQ(t.reaction_groups[1].id, 70);
    EXPECT_EQ(t.reaction_groups[2].id, 80);
    // (constraint index, label): label 1 holds constraint 1, label 2 constraint 0; both
    // ascending sets pair by position.
    const std::vector<std::pair<int32_t, int32_t>> both = {{0, 1}, {1, 2}};
    EXPECT_EQ(t.reaction_groups[0].constraints, both);
    EXPECT_EQ(t.reaction_groups[1].constraints, both);
    EXPECT_EQ(t.reaction_groups[2].constraints, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_EQ(t.reaction_groups[0].force.norm_sum, 0.0);

    // Each pair is an entity and the index of its group in reaction_groups. Face 0 has id 70,
    // which is group 1, and face 1 has id 50, which is group 0. Face 1 appears twice because two
    // constraining labels hold it, and face 3 is absent because its label only loads it.
    EXPECT_EQ(t.constrained_faces, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 0}, {1, 0}, {2, 1}}));
    EXPECT_EQ(t.constrained_edges, (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
    EXPECT_EQ(t.constrained_vertices, (std::vector<std::pair<int32_t, int32_t>>{{6, 2}}));
}

TEST_F(LoadsTest, FacesInContactAreNotConstrainedEntities)
{
    ModelFile file = UnitBox();
    file.addFaceGroup(1, {0, 1});
    file.loads.push_back(FixedConstraint(1, 1, 7));
    // A version-1 contact block names face 1 (1-based 2) in its face list.
    file.version = 1;
    // The third count is that of the face list, so the records consist of one four-byte face
    // number.
    file.contacts.counts = {0, 0, 1};
    const int32_t face = 2;
    file.contacts.records.assign(reinterpret_cast<const char*>(&face), 4);
    LoadModel(file);
    // Both faces carry the constraint, but only face 0 remains, in reaction group 0. Face 1 is
    // left out because it is in contact.
    EXPECT_EQ(label_table->constrained_faces, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
}

// The bundled example can be solved: steel everywhere, the face at x = 0 fixed and the
// one at x = 4 loaded.
TEST_F(LoadsTest, TheExampleIsFixedAtOneEndAndLoadedAtTheOther)
{
    ::testing::internal::CaptureStdout();
    LoadModel(CantileverExample());
    ::testing::internal::GetCapturedStdout();
    const LabelTable& t = *label_table;
    std::map<int32_t, int32_t> faces_per_label;
    for (const auto& [face, label] : t.face_groups) {
        ++faces_per_label[label];
        // Label 0 is the fixed end and label 1 the loaded one. Both 0 and 4 are exact in float, so
        // the coordinates can be compared for equality.
        const float x = label == 0 ? 0.0f : 4.0f;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(node_xyz[face_nodes[face][k]].x, x) << face;
    }
    // Each end is 2 x 2 squares of two triangles.
    EXPECT_EQ(faces_per_label, (std::map<int32_t, int32_t>{{0, 8}, {1, 8}}));
    ASSERT_EQ(fix_bcs.size(), 1u);
    EXPECT_EQ(fix_bcs[0].dof_mask, 7);
    ASSERT_EQ(press_bcs.size(), 1u);
    EXPECT_EQ(press_bcs[0].kind, PK_FORCE);
    EXPECT_EQ(press_bcs[0].value[2], -1.0e5);
    EXPECT_EQ(press_bcs[0].use_extent, 1);
    ASSERT_EQ(material_table.materials.size(), 1u);
    EXPECT_EQ(material_table.materials[0].E1.evaluate(nullptr, 0.0, 0.0), 2.1e11);
    // Only the 8 faces of the fixed end count as constrained; the 8 loaded ones do not.
    EXPECT_EQ(t.constrained_faces.size(), 8u);
}

// Both the exit status and the number printed in the message are checked. In each case below the
// status is FatalStatus of that code.
struct BadLoad {
    std::string name;
    std::function<void(ModelFile&)> edit;
    int status;
    int code;
    std::string text;
};

void PrintTo(const BadLoad& b, std::ostream* os) { *os << b.name; }

class LoadFailure : public ::testing::TestWithParam<BadLoad> {};

TEST_P(LoadFailure, EndsTheRun)
{
    ModelFile file = UnitBox();
    // Label 1 holds two node records and label 2 one face record, so a valid load may name 1 or 2,
    // and 3 is the first label past them. The messages count group records from zero: a node
    // record added by a case is number 2.
    file.addNodeGroup(1, {0, 1});
    file.addFaceGroup(2, {0});
    GetParam().edit(file);
    const ChildResult r = RunModelBytes(file.bytes());
    EXPECT_EQ(r.status, GetParam().status) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, GetParam().code, GetParam().text)) << r.output;
}

// Builds a pin on label 2, the face group of the test. With system code 4, the cylindrical one, it
// is valid, so a case can spoil a single property.
ModelLoad Pin(Vec3d value, int32_t cs_code)
{
    ModelLoad pin = ForceLoad(2, 1, value, false);
    pin.file_kind = 2;
    pin.cs.code = cs_code;
    return pin;
}

// A valid constraint with only its type replaced. Types 3 and 4 are both refused, each with its
// own message.
ModelLoad WithType(uint8_t type)
{
    ModelLoad l = FixedConstraint(1, 1, 7);
    l.type = type;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailure,
    ::testing::Values(
        BadLoad{"temperature_record", [](ModelFile& f) { f.loads.push_back(WithType(4)); }, FatalStatus(13), 13,
                "Boundary condition is inconsistent with the problem type"},
        BadLoad{"unknown_type", [](ModelFile& f) { f.loads.push_back(WithType(3)); }, FatalStatus(13), 13,
                "Unknown load type"},
        BadLoad{"pin_with_gradient",
                [](ModelFile& f) {
                    ModelLoad pin = Pin({1, 0, 0}, 4);
                    pin.has_gradient = true;
                    f.loads.push_back(pin);
                },
                FatalStatus(2), 2, "Pin load must have fixed value"},
        BadLoad{"pin_in_cartesian_system", [](ModelFile& f) { f.loads.push_back(Pin({1, 0, 0}, 3)); }, FatalStatus(2),
                2, "Pin load must reference a local cylindrical coordinate system"},
        BadLoad{"load_label_past_the_groups", [](ModelFile& f) { f.loads.push_back(PressureLoad(3, 1, 1.0)); },
                FatalStatus(13), 13, "Load refers to a nonexisting label 3"},
        BadLoad{"load_label_zero", [](ModelFile& f) { f.loads.push_back(FixedConstraint(0, 1, 7)); }, FatalStatus(13),
                13, "Load refers to a nonexisting label 0"},
        BadLoad{"coordinate_system_code",
                [](ModelFile& f) {
                    ModelLoad l = FixedConstraint(1, 1, 7);
                    l.cs.code = 6;
                    f.loads.push_back(l);
                },
                FatalStatus(13), 13, "Bad coordinate system code 6"},
        BadLoad{"node_group_label_zero", [](ModelFile& f) { f.node_groups.push_back({0, 1}); }, FatalStatus(13), 13,
                "Bad label in node group 2"},
        BadLoad{"node_group_node_zero", [](ModelFile& f) { f.node_groups[1].node = 0; }, FatalStatus(13), 13,
                "Bad node in node group 1"},
        BadLoad{"node_group_past_the_nodes", [](ModelFile& f) { f.node_groups[0].node = 9; }, FatalStatus(13), 13,
                "Bad node in node group 0"},
        BadLoad{"edge_group_past_the_edges", [](ModelFile& f) { f.edge_groups.push_back({1, 18, 20}); },
                FatalStatus(13), 13, "Bad range in edge group 0"},
        BadLoad{"edge_group_label_negative", [](ModelFile& f) { f.edge_groups.push_back({-1, 1, 2}); },
                FatalStatus(13), 13, "Bad label in edge group 0"},
        BadLoad{"face_group_from_zero", [](ModelFile& f) { f.face_groups[0].first = 0; }, FatalStatus(13), 13,
                "Bad range in face group 0"}),
    [](const ::testing::TestParamInfo<BadLoad>& info) { return info.param.name; });

// A model with a load record of every layout; each record is cut one byte before its end.
TEST(LoadTruncation, InsideEveryRecordIsFatal13)
{
    ModelFile full = UnitBox();
    full.addFaceGroup(1, {0});
    // The five records differ in layout: a masked constraint with its own system, a constraint
    // without values, a pin, a load with a gradient and a total load with a moment.
    ModelLoad cylindrical = FixedConstraint(1, 1, 0b100001, {1.0, 0.0, 0.0, 0.0, 0.0, 2.0});
    cylindrical.cs.code = 4;
    ModelLoad pin = ForceLoad(1, 3, {1.0, 0.0, 0.0}, false);
    pin.file_kind = 2;
    pin.cs.code = 4;
    ModelLoad graded = PressureLoad(1, 4, 1.0);
    graded.has_gradient = true;
    ModelLoad total = ForceLoad(1, 5, {1.0, 2.0, 3.0}, true);
    total.file_kind = 5;
    const std::vector<ModelLoad> records = {cylindrical, NormalConstraint(1, 2), pin, graded, total};

    // In round k the last byte of record k is missing. A model with only the first k records tells
    // where that record ends, and the model with all five supplies the bytes.
    for (size_t k = 1; k <= records.size(); ++k) {
        ModelFile file = full;
        file.loads.assign(records.begin(), records.begin() + static_cast<long>(k));
        size_t loads_end = 0;
        for (const auto& [section, end] : file.sectionEnds())
            if (section == "loads")
                loads_end = end;
        // The counts block still announces all of them.
        ModelFile announced = full;
        // Both models agree up to the end of record k except for the announced number of loads,
        // which has a fixed width. The offset found in the shorter model is therefore valid in
        // this one.
        announced.loads = records;
        const std::string bytes = announced.bytes().substr(0, loads_end - 1);
        const ChildResult r = RunModelBytes(bytes);
        EXPECT_EQ(r.status, FatalStatus(13)) << k << r.output;
        EXPECT_TRUE(PrintedFatal(r.output, 13)) << k << r.output;
    }
}

} // namespace
