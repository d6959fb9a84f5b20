/*
 * Checks how a model's tagged records and shell thickness groups are read. Each test assembles a
 * ModelFile in memory, loads it, and compares the resulting globals (body loads, variable load
 * parameters, observable table, uniform field, pin contacts, thickness map) with what was written.
 * Because those globals are shared, the fixture clears them after each of its tests. Many tests
 * put a variable load record last: it comes out right only if the reader consumed exactly the
 * bytes of the records before it. Damaged files go through RunModelBytes instead, and the tests
 * check the exit status and the printed message.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/body_loads.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "control/model/tagged_records.h"
#include "elements/observable_table.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"

namespace {

class TagsTest : public ::testing::Test {
protected:
    // The tests set load and uniform before loading, so a value left behind would change how the
    // next test's model is read. The globals therefore go back to -1, 0 and a zero field here,
    // even when a test ended early on a failed ASSERT.
    void TearDown() override
    {
        ReleaseModel();
        load = -1;
        uniform = 0;
        uniform_field[0] = uniform_field[1] = uniform_field[2] = 0.0;
    }
    // Returns what the reader printed, for the tests that check its report. The capture has to
    // start before LoadModel and is closed by GetCapturedStdout, so calls cannot be nested inside
    // another capture.
    std::string Load(const ModelFile& file)
    {
        ::testing::internal::CaptureStdout();
        LoadModel(file);
        return ::testing::internal::GetCapturedStdout();
    }
};

// EXPECT_DOUBLE_EQ allows a difference of 4 units in the last place, which leaves room for the
// rounding of a change of axes.
void ExpectVecDoubleEq(const Vec3d& v, Vec3d want)
{
    EXPECT_DOUBLE_EQ(v.x, want.x);
    EXPECT_DOUBLE_EQ(v.y, want.y);
    EXPECT_DOUBLE_EQ(v.z, want.z);
}

// Four different values, each exact in binary, so the comparison can be strict and a read shifted
// by one value shows up.
const std::array<double, 4> PARAMS = {10.0, 0.5, 2.0, 0.25};

// Used as an end marker: with the record placed last, one byte too many or too few taken by an
// earlier record would spoil these values or lose them.
void ExpectVariableLoadRead()
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(variable_load_params[i], PARAMS[i]) << i;
}

TEST_F(TagsTest, ABodyLoadOfKindZeroIsFourBytes)
{
    ModelFile file = UnitBox();
    ModelBodyLoad none;
    none.kind = 0;
    file.tagged = {BodyLoadRecord(none), VariableLoadRecord(PARAMS)};
    // The body holds the kind alone. The tag byte is not part of it, so the record takes five
    // bytes in the file.
    EXPECT_EQ(file.tagged[0].body.size(), 4u);
    Load(file);
    ASSERT_EQ(body_loads.size(), 1u);
    EXPECT_EQ(body_loads[0].has_acceleration, 0);
    EXPECT_EQ(body_loads[0].has_rotation, 0);
    EXPECT_TRUE(body_loads[0].element_ids.empty());
    ExpectVariableLoadRead();
}

// The kind works as two bits: 1 gives an acceleration, 2 a rotation and 3 both. The three loads
// also cover a plain element list, a complemented one and an empty one.
TEST_F(TagsTest, BodyLoadsOfEveryKind)
{
    ModelFile file = UnitBox();
    ModelBodyLoad gravity;
    gravity.kind = 1;
    gravity.value = 42;
    // Written out of order on purpose; the reader keeps the ids in a set, so they compare equal to
    // {1, 3}.
    gravity.element_ids = {3, 1};
    gravity.acceleration = {0.0, 0.0, -9.81};
    ModelBodyLoad spin;
    spin.kind = 2;
    // With the complement set, the list names the elements left out: the load acts on every
    // element but file id 2.
    spin.complement = true;
    spin.element_ids = {2};
    spin.omega = {1.0, 2.0, 3.0};
    spin.alpha = {0.0, 0.0, 1.0};
    spin.centre = {5.0, 6.0, 7.0};
    // Local axes u = y, v = z, w = u x v = x.
    spin.frame_flag = 1;
    spin.u = {0.0, 1.0, 0.0};
    spin.v = {0.0, 0.0, 1.0};
    ModelBodyLoad both;
    both.kind = 3;
    both.acceleration = {1.0, 0.0, 0.0};
    both.omega = {0.0, 0.0, 2.0};
    // Without the frame flag omega is taken as global and must come back unchanged.
    both.frame_flag = 0;
    file.tagged = {BodyLoadRecord(gravity), BodyLoadRecord(spin), BodyLoadRecord(both), VariableLoadRecord(PARAMS)};
    Load(file);

    ASSERT_EQ(body_loads.size(), 3u);
    const body_load_t& g = body_loads[0];
    EXPECT_EQ(g.value, 42);
    EXPECT_EQ(g.element_ids, (std::set<int32_t>{1, 3}));
    EXPECT_EQ(g.has_acceleration, 1);
    EXPECT_EQ(g.has_rotation, 0);
    ExpectVecDoubleEq(g.acceleration, {0.0, 0.0, -9.81});

    const body_load_t& s = body_loads[1];
    EXPECT_EQ(s.has_acceleration, 0);
    EXPECT_EQ(s.has_rotation, 1);
    // omega = 1 u + 2 v + 3 w = 1 y + 2 z + 3 x, which is (3, 1, 2) in global axes. In the same
    // way alpha = w = x. The centre is a point in global coordinates already and is not turned.
    ExpectVecDoubleEq(s.omega, {3.0, 1.0, 2.0});
    ExpectVecDoubleEq(s.alpha, {1.0, 0.0, 0.0});
    ExpectVecDoubleEq(s.centre, {5.0, 6.0, 7.0});

    const body_load_t& b = body_loads[2];
    EXPECT_EQ(b.has_acceleration, 1);
    EXPECT_EQ(b.has_rotation, 1);
    ExpectVecDoubleEq(b.acceleration, {1.0, 0.0, 0.0});
    ExpectVecDoubleEq(b.omega, {0.0, 0.0, 2.0});
    ExpectVariableLoadRead();

    // The box's solids have the file ids 1 to 6.
    for (int32_t e = 0; e < n_elems; ++e) {
        // appliesTo takes the 0-based element index, while the list holds file ids: ids 1 and 3
        // are elements 0 and 2, and the complemented id 2 is element 1. An empty list without the
        // complement matches no element.
        EXPECT_EQ(g.appliesTo(e, false), e == 0 || e == 2) << e;
        EXPECT_EQ(s.appliesTo(e, false), e != 1) << e;
        EXPECT_FALSE(b.appliesTo(e, false)) << e;
    }
}

TEST_F(TagsTest, ShellsAreFoundByTheirShellIds)
{
    ModelBuilder builder;
    for (Vec3d p : {Vec3d{0, 0, 0}, Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}, Vec3d{1, 1, 0}})
        builder.addNode(p);
    builder.addTet(0, 1, 2, 3);
    builder.addTriangle(1, 4, 2);
    ModelFile file = builder.build();
    // An id that is neither the shell's position nor its element index, so a match can only come
    // from the file id.
    file.shells[0].file_id = 7;
    ModelBodyLoad gravity;
    gravity.element_ids = {7};
    file.tagged = {BodyLoadRecord(gravity)};
    Load(file);
    ASSERT_EQ(n_elems, 2);
    EXPECT_FALSE(body_loads[0].appliesTo(0, false));
    // The tetrahedron is element 0 and the shell element 1; the second argument says that the
    // element is a shell.
    EXPECT_TRUE(body_loads[0].appliesTo(1, true));
}

TEST_F(TagsTest, TheLoadOptionReadsBodyLoadsButSwitchesThemOff)
{
    ModelFile file = UnitBox();
    ModelBodyLoad both;
    both.kind = 3;
    both.element_ids = {1};
    both.acceleration = {1.0, 2.0, 3.0};
    both.omega = {0.0, 0.0, 2.0};
    both.frame_flag = 1;
    file.tagged = {BodyLoadRecord(both), VariableLoadRecord(PARAMS)};
    // Has to be set before the load, since the reader consults it. The record is still consumed in
    // full and keeps its entry, but both flags are cleared; the variable load behind it is not
    // affected.
    load = 0;
    Load(file);
    ASSERT_EQ(body_loads.size(), 1u);
    EXPECT_EQ(body_loads[0].has_acceleration, 0);
    EXPECT_EQ(body_loads[0].has_rotation, 0);
    ExpectVariableLoadRead();
}

TEST_F(TagsTest, WithoutAnAdaptivityRecordTheDefaultsStand)
{
    Load(UnitBox());
    EXPECT_EQ(observable_table.mask, 7u);
    EXPECT_EQ(observable_table.setting, 1.0);
    EXPECT_TRUE(observable_table.observed_entities.empty());
    // NaN marks parameters that no record has set, so they cannot be mistaken for a real zero.
    EXPECT_TRUE(std::isnan(variable_load_params[0]));
    EXPECT_TRUE(body_loads.empty());
}

// Both ends of a range are inclusive. The size check stops this helper before the loop could index
// past the end of got; as an ASSERT it leaves only the helper, not the calling test.
void ExpectRanges(const std::vector<index_range_t>& got, const std::vector<std::pair<int32_t, int32_t>>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << i;
        EXPECT_EQ(got[i].last, want[i].second) << i;
    }
}

TEST_F(TagsTest, EmptyEntityListsObserveEveryPointEntity)
{
    ModelFile file = UnitBox();
    // The lists are nodes, edges, elements and excluded elements, in that order. File ranges count
    // from 1, so elements 2 to 3 become 1 to 2. An empty excluded list stays empty, unlike the two
    // empty entity lists, which together become one range over all entities.
    file.tagged = {AdaptivityRecord(0x109, 0.75, {}, {}, {{2, 3}}, {})};
    Load(file);
    EXPECT_EQ(observable_table.mask, 0x109u);
    EXPECT_EQ(observable_table.setting, 0.75);
    ExpectRanges(observable_table.observed_entities, {{0, n_entities - 1}});
    ExpectRanges(observable_table.observed_elements, {{1, 2}});
    EXPECT_TRUE(observable_table.excluded_elements.empty());
}

// The unit box: 8 nodes, 19 edges, 6 elements.
TEST_F(TagsTest, RangesAreClampedToTheirTables)
{
    ModelFile file = UnitBox();
    // Each end is lowered by one, clamped to its table and put in ascending order. Nodes {0, 1000}
    // become -1 to 999, then 0 to 7. Edges {25, -3} become 24 and -4, then 0 to 18. Elements {7,
    // 0} become 6 and -1, then 0 to 5.
    file.tagged = {AdaptivityRecord(1, 1.0, {{0, 1000}, {3, 4}}, {{2, 2}, {25, -3}}, {{7, 0}}, {{1, 6}, {-4, 2}})};
    Load(file);
    // Nodes and edges share one entity numbering with the edges after the 8 nodes, so edge 2 of
    // the file is entity 8 + 1 = 9.
    ExpectRanges(observable_table.observed_entities, {{0, 7}, {2, 3}, {8 + 1, 8 + 1}, {8 + 0, 8 + 18}});
    ExpectRanges(observable_table.observed_elements, {{0, 5}});
    ExpectRanges(observable_table.excluded_elements, {{0, 5}, {0, 1}});
}

TEST_F(TagsTest, AUniformFieldRecordAsksForTheWholeModel)
{
    ModelFile file = UnitBox();
    file.tagged = {UniformFieldRecord({1.5, -2.0, 0.25})};
    // Starts from a value other than 1, so the check below proves that the record itself sets it.
    uniform = 2;
    Load(file);
    EXPECT_EQ(uniform, 1);
    EXPECT_EQ(uniform_field[0], 1.5);
    EXPECT_EQ(uniform_field[1], -2.0);
    EXPECT_EQ(uniform_field[2], 0.25);
}

TEST_F(TagsTest, PinContactsGoToTheManagerOfTheModelsKind)
{
    // The file holds the points as floats; these coordinates are exact in both float and double,
    // so widening them adds no error.
    const std::vector<ModelPin> pins = {{{0.5f, 0.25f, 1.0f}, 1}, {{-1.0f, 2.0f, 3.0f}, 0}};
    ModelFile solid = UnitBox();
    solid.tagged = {PinContactsRecord(pins), VariableLoadRecord(PARAMS)};
    const std::string text = Load(solid);
    ASSERT_EQ(lib3::contactManager->pinContacts.size(), 2u);
    EXPECT_TRUE(lib6::contactManager->pinContacts.empty());
    const lib3::PinContact& first = lib3::contactManager->pinContacts[0];
    ExpectVecDoubleEq(first.point, {0.5, 0.25, 1.0});
    EXPECT_EQ(first.pointFlag, 1);
    EXPECT_EQ(lib3::contactManager->pinContacts[1].pointFlag, 0);
    EXPECT_NE(text.find("Conforming contacts\n2 pin contacts\n"), std::string::npos) << text;
    ExpectVariableLoadRead();

    ModelFile shell = PlateMesh(1, 1, 1.0, 1.0).build();
    shell.tagged = {PinContactsRecord({pins[1]})};
    Load(shell);
    // The solid model's two pins must not outlive this second load, which runs without a
    // ReleaseModel in between.
    EXPECT_TRUE(lib3::contactManager->pinContacts.empty());
    ASSERT_EQ(lib6::contactManager->pinContacts.size(), 1u);
    ExpectVecDoubleEq(lib6::contactManager->pinContacts[0].point, {-1.0, 2.0, 3.0});
}

TEST_F(TagsTest, ATagWithoutARecordIsOneByte)
{
    ModelFile file = UnitBox();
    // Tags with an empty body: the byte after each one must be read as the next tag.
    file.tagged = {{3, ""}, {12, ""}, VariableLoadRecord(PARAMS)};
    Load(file);
    ExpectVariableLoadRead();
}

TEST_F(TagsTest, NothingAfterTagZeroIsRead)
{
    ModelFile file = UnitBox();
    file.tagged = {VariableLoadRecord(PARAMS)};
    ::testing::internal::CaptureStdout();
    // The bytes of the file already end with tag zero, so the three added bytes lie behind it and
    // must not be taken for another record.
    LoadModelBytes(file.bytes() + std::string("\x09\x01\x02", 3));
    ::testing::internal::GetCapturedStdout();
    ExpectVariableLoadRead();
}

// The plate of 2 x 1 squares has four triangles on faces 0-3 (0-based) and the nodes
// 0 1 2 / 3 4 5 in two rows.
class ShellThicknessTest : public TagsTest {
protected:
    // Built afresh for each test, so a test may change its thicknesses without affecting the
    // others.
    ModelFile plate = PlateMesh(2, 1, 2.0, 1.0).build();

    // Face references are signed and count from 1; the sign is dropped, so both 3 and -3 give face
    // 2.
    int32_t faceOfShell(int32_t k) const { return std::abs(plate.shells[k].face) - 1; }
    // Keeps the order of the face's own edge list, which the checks on shell 3 rely on.
    std::vector<int32_t> edgesOfShell(int32_t k) const
    {
        std::vector<int32_t> list;
        for (int32_t r : plate.faces[faceOfShell(k)].edges)
            list.push_back(std::abs(r) - 1);
        return list;
    }
};

// Shells 0 (nodes 0 1 4) and 1 (0 4 3) form the left square, 2 (1 2 5) and 3 (1 5 4)
// the right one. Groups: shells 0-2 at 0.1, then shell 1 at 0.2; shell 3 is left out.
TEST_F(ShellThicknessTest, GroupsReachTheirFacesEdgesAndNodes)
{
    ASSERT_EQ(faceOfShell(2), 2);
    // Each group is first, last and thickness, counted from 1 with both ends included: {1, 3}
    // covers shells 0 to 2 and {2, 2} shell 1 alone.
    plate.thicknesses = {{1, 3, 0.1}, {2, 2, 0.2}};
    Load(plate);
    // at gives a null pointer for an entity without a thickness; -1.0 stands for that here.
    auto at = [](int32_t entity) {
        const double* t = shell_thickness.at(entity);
        return t ? *t : -1.0;
    };
    // The map is indexed by entity: vertex nodes first, then edges from n_vertex_nodes, then faces
    // from n_entities.
    EXPECT_EQ(at(n_entities + faceOfShell(0)), 0.1);
    EXPECT_EQ(at(n_entities + faceOfShell(1)), 0.2); // the later group wins
    EXPECT_EQ(at(n_entities + faceOfShell(2)), 0.1);
    EXPECT_EQ(at(n_entities + faceOfShell(3)), -1.0);
    for (int32_t e : edgesOfShell(1))
        EXPECT_EQ(at(n_vertex_nodes + e), 0.2) << e;
    // Nodes 0 and 4 also belong to shell 0 and first received 0.1; the later group overwrites
    // them.
    for (int32_t node : {0, 3, 4})
        EXPECT_EQ(at(node), 0.2) << node;
    for (int32_t node : {1, 2, 5})
        EXPECT_EQ(at(node), 0.1) << node;
    // Of shell 3's edges only 5-4 lies on no other shell; 1-5 and 4-1 are its neighbours'.
    const std::vector<int32_t> edges = edgesOfShell(3);
    EXPECT_EQ(at(n_vertex_nodes + edges[0]), 0.1);
    EXPECT_EQ(at(n_vertex_nodes + edges[1]), -1.0);
    EXPECT_EQ(at(n_vertex_nodes + edges[2]), 0.1);
    // An index below the map and the one just past its last face both give null rather than a read
    // out of bounds.
    EXPECT_EQ(at(-1), -1.0);
    EXPECT_EQ(at(n_entities + n_faces), -1.0);
}

TEST_F(ShellThicknessTest, TheMapIsParkedAndReloadedOnDemand)
{
    Load(plate);
    ASSERT_GE(shell_thickness.entity_groups.stored_pos, 0);
    EXPECT_EQ(shell_thickness.entity_groups.stored_count, n_entities + n_faces);
    // Swapping with an empty vector also gives up the memory, which clear would not. The next call
    // of at then has to bring the map back from its stored position.
    std::vector<int32_t>().swap(shell_thickness.entity_groups.items);
    ASSERT_NE(shell_thickness.at(0), nullptr);
    EXPECT_EQ(*shell_thickness.at(n_entities + 3), DEFAULT_SHELL_THICKNESS);
    EXPECT_EQ(shell_thickness.entity_groups.items.size(), static_cast<size_t>(n_entities + n_faces));
}

TEST_F(ShellThicknessTest, ASolidModelHasNoThicknesses)
{
    Load(UnitBox());
    // The first node, the first edge and the first face.
    for (int32_t e : {0, n_vertex_nodes, n_entities})
        EXPECT_EQ(shell_thickness.at(e), nullptr);
}

// A shell of a mixed model without a thickness carries no rotations.
TEST_F(ShellThicknessTest, DofClassesFollowTheThicknesses)
{
    ModelBuilder b;
    for (Vec3d p : {Vec3d{0, 0, 0}, Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}, Vec3d{1, 1, 0}})
        b.addNode(p);
    b.addTet(0, 1, 2, 3);
    b.addTriangle(1, 4, 2);
    ModelFile file = b.build();
    // Drops the groups that came with the built model, leaving the triangle without a thickness.
    file.thicknesses.clear();
    const std::string text = Load(file);
    // The tetrahedron has 6 edges; the triangle 1-4-2 shares edge 1-2 and adds two, which makes 8.
    // All 5 nodes and 8 edges fall in the 3D class, so the unknown nodes equal the entities.
    EXPECT_NE(text.find("num3Dnodes = 5  num3Dedges = 8  num6Dnodes = 0  num6Dedges = 0\n"), std::string::npos)
        << text;
    EXPECT_EQ(n_unknown_nodes, n_entities);
}

struct TagCut {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    std::string name;
    // A function, so that the model is built when its test runs and not while the parameters are
    // listed.
    std::function<ModelFile()> model;
    std::string section; // the cut falls one byte before this section's end
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const TagCut& c, std::ostream* os) { *os << c.name; }

// The record is the only one in the file, so its section is always tagged_record_0.
ModelFile WithRecord(ModelTaggedRecord record)
{
    ModelFile file = UnitBox();
    file.tagged = {std::move(record)};
    return file;
}

std::vector<TagCut> Cuts()
{
    // Kind 3 with a frame flag and ids makes the record carry all its optional parts, so the cut
    // falls at the end of the longest form.
    ModelBodyLoad spin;
    spin.kind = 3;
    spin.element_ids = {1, 2};
    spin.frame_flag = 1;
    return {
        {"thicknesses", [] { return PlateMesh(1, 1, 1.0, 1.0).build(); }, "thicknesses"},
        {"body_load", [spin] { return WithRecord(BodyLoadRecord(spin)); }, "tagged_record_0"},
        {"adaptivity", [] { return WithRecord(AdaptivityRecord(1, 1.0, {{1, 2}}, {}, {}, {{1, 1}})); },
         "tagged_record_0"},
        {"uniform_field", [] { return WithRecord(UniformFieldRecord({1.0, 2.0, 3.0})); }, "tagged_record_0"},
        {"pin_contacts", [] { return WithRecord(PinContactsRecord({{{1.0f, 2.0f, 3.0f}, 1}})); }, "tagged_record_0"},
        {"variable_load", [] { return WithRecord(VariableLoadRecord(PARAMS)); }, "tagged_record_0"},
        {"cfd_data", [] { return WithRecord(CfdDataRecord(0, {{0, {0.2, 0.3, 0.5}, {0.0, 0.0, 0.0}, 1.0}})); },
         "tagged_record_0"},
        {"tag_zero", [] { return UnitBox(); }, "tags"},
    };
}

class TagTruncation : public ::testing::TestWithParam<TagCut> {};

TEST_P(TagTruncation, IsFatal13WithoutText)
{
    const ModelFile file = GetParam().model();
    size_t end = 0;
    for (const auto& [section, at] : file.sectionEnds())
        if (section == GetParam().section)
            end = at;
    // A section name that matches nothing leaves end at 0; without this check end - 1 would wrap
    // around and the whole file would be run.
    ASSERT_GT(end, 0u);
    const ChildResult r = RunModelBytes(file.bytes().substr(0, end - 1));
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Records, TagTruncation, ::testing::ValuesIn(Cuts()),
                         [](const ::testing::TestParamInfo<TagCut>& info) { return info.param.name; });

struct BadCount {
    std::string name;
    std::function<ModelFile()> model;
    // Counted from the record's first byte, its tag. The thickness section has no tag, so its
    // count is at 0.
    size_t offset; // of the count within the record
    std::string text;
};

void PrintTo(const BadCount& b, std::ostream* os) { *os << b.name; }

class TagCountFailure : public ::testing::TestWithParam<BadCount> {};

// The count is overwritten with -1 in the bytes: the writer only writes real sizes.
TEST_P(TagCountFailure, IsFatal13)
{
    const ModelFile file = GetParam().model();
    const auto ends = file.sectionEnds();
    // A section starts where the one before it ends, hence the loop from 1. If both names occur,
    // the later section wins.
    size_t start = 0;
    for (size_t i = 1; i < ends.size(); ++i)
        if (ends[i].first == "tagged_record_0" || ends[i].first == "thicknesses")
            start = ends[i - 1].second;
    std::string bytes = file.bytes();
    const int32_t minus_one = -1;
    // Copied as bytes because the count need not be aligned: in a body load it sits 1 + 4 + 4 + 1
    // = 10 bytes into the record.
    std::memcpy(&bytes[start + GetParam().offset], &minus_one, 4);
    const ChildResult r = RunModelBytes(bytes);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, GetParam().text)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Records, TagCountFailure,
    ::testing::Values(
        BadCount{"thickness_groups", [] { return PlateMesh(1, 1, 1.0, 1.0).build(); }, 0,
                 "Negative count of shell thickness groups"},
        // tag, kind, value, complement byte, then the count
        BadCount{"body_load_ids", [] { return WithRecord(BodyLoadRecord(ModelBodyLoad())); }, 1 + 4 + 4 + 1,
                 "Negative element count in a body load"},
        // tag, mask, setting, then the node list's count
        BadCount{"range_list", [] { return WithRecord(AdaptivityRecord(1, 1.0, {}, {}, {}, {})); }, 1 + 4 + 8,
                 "Negative count in a range list"},
        BadCount{"pin_contacts", [] { return WithRecord(PinContactsRecord({})); }, 1,
                 "Negative count of pin contacts"},
        // tag, kind, then the count
        BadCount{"cfd_points", [] { return WithRecord(CfdDataRecord(0, {})); }, 1 + 1, "Negative count of CFD points"}),
    [](const ::testing::TestParamInfo<BadCount>& info) { return info.param.name; });

TEST(CfdDataFailure, APointOnAFaceOutsideTheModelIsFatal13)
{
    // The box has no face 99. The message repeats the face as the file gives it but counts the
    // points from 0.
    const ModelFile file = WithRecord(CfdDataRecord(0, {{99, {0.2, 0.3, 0.5}, {0.0, 0.0, 0.0}, 1.0}}));
    const ChildResult r = RunModelBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_NE(r.output.find("Bad face 99 of CFD point 0"), std::string::npos) << r.output;
}

TEST(ShellThicknessFailure, AGroupOutsideTheFacesIsFatal13)
{
    // Tries both sides of the limit: with two faces a group may end at 2, while 3 is one too many.
    // The message counts groups from 0, so group 1 is the second.
    for (const int32_t last : {2, 3}) {
        ModelFile plate = PlateMesh(1, 1, 1.0, 1.0).build(); // two faces
        plate.thicknesses = {{1, 1, 0.1}, {2, last, 0.1}};
        const ChildResult r = RunModelBytes(plate.bytes());
        if (last == 2) {
            // The model reads to its end; the run then stops at the shell elements.
            EXPECT_EQ(r.output.find("Fatal error #13"), std::string::npos) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
        EXPECT_TRUE(PrintedFatal(r.output, 13, "Bad face range in shell thickness group 1")) << r.output;
    }
}

} // namespace
