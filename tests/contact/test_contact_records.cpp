/*
 * Checks contact, pin and spring records against values worked out by hand or by a second route in
 * the test itself. The fixture swaps the global entity table for a tiny one and puts it back
 * afterwards, so slave and target numbers in the tests are entity numbers: 0 to 5 are nodes and 6
 * to 8 are edges. A typical test fills a record's type, direction and distance, then calls
 * initFlags or setOn to give it a state, and only then asks for its constraint blocks, as those
 * depend on the state. Target weights feed both the constraints and the gaps, so they are tested
 * first and then used as known quantities. The last tests cover the small block operations and
 * need no entity table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "contact/contact_blocks.h"
#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "tests/contact/printed_text.h"
#include "tests/support/byte_streams.h"
#include "tests/support/test_math.h"

namespace {

// A small entity table: 6 vertex nodes and 3 edges (0-1, 1-2, 3-4), no mixed dof map.
class ContactRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The values must stand in the order of Saved's fields. n_entities is not among them,
        // because TearDown rebuilds it from the node and edge counts.
        saved_ = {n_vertex_nodes, n_edges, n_faces, model_type, edge_nodes};
        n_vertex_nodes = 6;
        n_edges = 3;
        n_faces = 0;
        // Nodes and edges share one numbering, so the count is 6 + 3 and edge e is entity 6 + e.
        n_entities = 9;
        model_type = MT_3D;
        edge_nodes = edges_;
    }
    void TearDown() override
    {
        n_vertex_nodes = saved_.nv;
        n_edges = saved_.ne;
        n_faces = saved_.nf;
        n_entities = saved_.nv + saved_.ne;
        model_type = saved_.type;
        edge_nodes = saved_.edges;
    }

    // Only the pointer to the edge table is kept, not its contents.
    struct Saved {
        int32_t nv, ne, nf, type;
        int32_t (*edges)[2];
    } saved_{};
    // The global edge_nodes points at this member while a test runs, so TearDown has to put the
    // old pointer back before the fixture is destroyed.
    int32_t edges_[3][2] = {{0, 1}, {1, 2}, {3, 4}};
};

// Builds a contact on a node target, whose number goes into both tEntity and targetNodes[0]. The
// state is left unset: a caller that needs it runs initFlags or setOn. For an edge slave the
// caller passes 6 + e and also sets slaveKind to 1.
lib3::TContact NodeContact(int8_t type, int32_t slave, int32_t target, Vec3d n, double distance)
{
    lib3::TContact c;
    c._type = type;
    c._sDof = slave;
    c.tEntity = target;
    c.tDim = TARGET_NODE;
    c.targetNodes[0] = target;
    c.direction = n;
    c.distance = distance;
    return c;
}

// An index other than 0 or 1 gives z, so callers must stay within 0 to 2.
double At(const Vec3d& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// (S u_s + T u_t + rhs)_i over the translations.
double Row(const Mat6d& s, const Vec3d& us, const Mat6d& t, const Vec3d& ut, const double rhs[3], int i)
{
    // The blocks are 6x6 and stored by rows, so row 2, column 1 is a[13]. Only the upper left 3x3
    // part is read, the rest belongs to rotations.
    double r = rhs[i];
    for (int k = 0; k < 3; ++k)
        r += s.a[6 * i + k] * At(us, k) + t.a[6 * i + k] * At(ut, k);
    return r;
}

TEST_F(ContactRecordTest, DefaultsOfTheThreeRecords)
{
    lib3::TContact t;
    EXPECT_EQ(t.distance, 0.0);
    EXPECT_EQ(t.tDim, -1);
    EXPECT_EQ(t.nSwitches, -1);
    EXPECT_EQ(t.baseType, -1);
    EXPECT_EQ(t.label(), -1);
    EXPECT_EQ(t._type, 0);
    for (int32_t n : t.targetNodes)
        EXPECT_EQ(n, -1);

    lib6::PinContact pin;
    // NaN equals nothing, itself included, so an equality check could not confirm this default.
    EXPECT_TRUE(std::isnan(pin.distance));
    EXPECT_TRUE(std::isnan(pin.point.x));
    EXPECT_EQ(pin.tDim, TARGET_FACE);
    EXPECT_EQ(pin.type(), 1);
    EXPECT_EQ(pin.slaveIndex, -1);
    EXPECT_EQ(pin.force.rz, 0.0);
    EXPECT_STREQ(pin.kindName(), "pin ");
    // No slave corner is chosen before the pin set-up: the pin has no slave, and reading
    // one is safe.
    EXPECT_EQ(pin.sDof(), -1);
    EXPECT_FALSE(pin.isEdge());
}

TEST_F(ContactRecordTest, ContactAssignmentTakesTheBaseFieldsOnly)
{
    lib3::TContact a = NodeContact(1, 2, 3, {0.0, 0.0, 1.0}, 0.25);
    a.externalLabel = 11;
    lib3::TContact b;
    // Type and label differ from those of a, so a copy that went beyond the base fields would
    // show.
    b._type = 6;
    b.externalLabel = 99;
    // The casts select the assignment of Contact. Target and distance belong to it and are
    // overwritten, while _type and externalLabel belong to the derived record and survive.
    static_cast<Contact&>(b) = static_cast<const Contact&>(a);
    EXPECT_EQ(b.tEntity, 3);
    EXPECT_EQ(b.distance, 0.25);
    EXPECT_EQ(b._type, 6);
    EXPECT_EQ(b.externalLabel, 99);

    lib3::TContact c(a);
    EXPECT_EQ(c._type, 1);
    EXPECT_EQ(c.externalLabel, 11);
    EXPECT_EQ(c.direction.z, 1.0);
}

TEST_F(ContactRecordTest, SwitchableTypes)
{
    // Indexed by type: 1, 3, 4 and 5 can switch. Type 7 is false here only because its baseType is
    // still -1; as a replacement it takes the answer of the type it replaces, as the checks after
    // the loop show.
    const bool expected[8] = {false, true, false, true, true, true, false, false};
    for (int8_t t = 0; t < 8; ++t) {
        lib3::TContact c;
        c._type = t;
        // The cast to int makes the message show a number, since an int8_t would be streamed as a
        // character.
        EXPECT_EQ(c.isSwitchable(), expected[t]) << int(t);
    }
    lib3::TContact spring;
    spring._type = 7;
    spring.baseType = 2;
    EXPECT_FALSE(spring.isSwitchable());
    spring.baseType = 4;
    EXPECT_TRUE(spring.isSwitchable());
}

TEST_F(ContactRecordTest, InitialStateAndSwitchCount)
{
    // With a NaN distance the contact starts off and its switch count stays at -1, which keeps it
    // apart from a contact that is on and has switched 0 times.
    lib3::TContact c = NodeContact(1, 0, 1, {0.0, 0.0, 1.0}, std::nan(""));
    c.initFlags();
    EXPECT_FALSE(c.isOn());
    EXPECT_EQ(c.nSwitches, -1);

    c.distance = 0.0;
    c.initFlags();
    EXPECT_TRUE(c.isOn());
    EXPECT_EQ(c.nSwitches, 0);
    EXPECT_FALSE(c.setOn(false));
    EXPECT_EQ(c.nSwitches, 1);
    // Setting the state it already has is not a switch. The count goes 0, 1, 1, 2 over initFlags
    // and the three setOn calls.
    c.setOn(false);
    EXPECT_EQ(c.nSwitches, 1);
    c.setOn(true);
    EXPECT_EQ(c.nSwitches, 2);

    // A contact that cannot switch is on whatever its distance.
    lib3::TContact sliding = NodeContact(2, 0, 1, {1.0, 0.0, 0.0}, -5.0);
    sliding.initFlags();
    EXPECT_TRUE(sliding.isOn());
}

// In the flags, bits 1, 2 and 4 stand for x, y and z, and a 6-dof record uses the next three bits
// for the rotations. All components are therefore 7 in the 3-dof record and 63 in the 6-dof one.
struct FlagCase {
    const char* name;
    int8_t type;
    Vec3d direction;
    int32_t flags3; // without the on bit
    int32_t flags6;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes, so it has to stay in the namespace of FlagCase.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class FlagTest : public ContactRecordTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTest, DependentComponents)
{
    const FlagCase& p = GetParam();
    lib3::TContact c3 = NodeContact(p.type, 0, 1, p.direction, 0.0);
    c3.initFlags();
    // A zero distance turns the contact on, so the on bit is masked out before the component bits
    // are compared.
    EXPECT_EQ(c3.flags & ~CONTACT_ON, p.flags3);
    lib6::TContact c6;
    c6._type = p.type;
    c6.direction = p.direction;
    c6.distance = 0.0;
    c6.initFlags();
    EXPECT_EQ(c6.flags & ~CONTACT_ON, p.flags6);
}

// Type 0 depends in all components. Types 1, 2 and 4 depend in the dominant component only, types
// 3 and 5 in the two others: with z dominant, type 3 gives x and y, 1 + 2 = 3. Dominance goes by
// magnitude, so -0.8 beats 0.6, and on a tie the earlier component wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagTest,
    ::testing::Values(FlagCase{"bonded", 0, {0.0, 0.0, 0.0}, 7, 63},
                      FlagCase{"dominant_y", 1, {0.6, 0.8, 0.0}, 2, 2},
                      FlagCase{"tie_keeps_x", 4, {0.5, 0.5, 0.5}, 1, 1},
                      FlagCase{"tie_y_z_keeps_y", 2, {0.0, -0.6, 0.6}, 2, 2},
                      FlagCase{"offset_dominant_z", 3, {0.0, 0.6, -0.8}, 3, 3},
                      FlagCase{"offset_dominant_x", 5, {-1.0, 0.0, 0.0}, 6, 6}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.name; });

TEST_F(ContactRecordTest, WeightsOfTheEdgeCasesOfTheTargets)
{
    double w[6];
    // The second argument picks nodal weights (true) or hierarchic ones (false). The point is the
    // middle of the edge: nodal weights put everything on the mid-node, while hierarchic ones take
    // half of each end plus the edge mode's value there.
    ComputeTargetWeights(w, true, TARGET_EDGE, {0.0, 1.0, 0.0}, 0);
    EXPECT_DOUBLE_EQ(w[0], 0.0);
    EXPECT_DOUBLE_EQ(w[1], 0.0);
    EXPECT_DOUBLE_EQ(w[2], 1.0);
    ComputeTargetWeights(w, false, TARGET_EDGE, {0.0, 1.0, 0.0}, 0);
    EXPECT_DOUBLE_EQ(w[0], 0.5);
    EXPECT_DOUBLE_EQ(w[1], 0.5);
    EXPECT_DOUBLE_EQ(w[2], EDGE_MODE_MID);
    // Entries past the three of an edge are cleared, so a caller may sum over all six.
    EXPECT_EQ(w[3], 0.0);

    const double third = 1.0 / 3.0;
    // Equal coordinates in sub-triangle 3 give the centroid, where each corner weight is 1/3. An
    // edge mode is worth 4 Li Lj EDGE_MODE_MID, and 4 * 1/3 * 1/3 gives the 4/9 below.
    ComputeTargetWeights(w, false, TARGET_FACE, {third, third, third}, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(w[i], third, 1e-15);
    for (int i = 3; i < 6; ++i)
        EXPECT_NEAR(w[i], 4.0 / 9.0 * EDGE_MODE_MID, 1e-15);

    // A node target ignores the coordinates and the sub-entity, which are deliberately odd here.
    ComputeTargetWeights(w, false, TARGET_NODE, {0.3, 0.3, 0.4}, -1);
    EXPECT_EQ(w[0], 1.0);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(w[i], 0.0);
}

// The nodal weights interpolate quadratically: they sum to one and, with the mid-nodes at
// the midpoints, give back the point itself; the hierarchic weights give the same value as
// the nodal ones of the equivalent nodal field.
TEST_F(ContactRecordTest, WeightsInterpolateOnEverySubEntity)
{
    // The fixed seed repeats the same points on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const Vec3d corners[3] = {{0.0, 0.0, 0.0}, {2.0, 0.5, 0.0}, {0.3, 1.7, 0.9}};
    auto mid = [](const Vec3d& a, const Vec3d& b) {
        return Vec3d{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    };
    // Corners come first, then the middles of edges 0-1, 0-2 and 1-2. Weights, nodal values and
    // target nodes use the same order, and changing one alone would pair weights with the wrong
    // points.
    const Vec3d face_points[6] = {corners[0], corners[1], corners[2], mid(corners[0], corners[1]),
                                  mid(corners[0], corners[2]), mid(corners[1], corners[2])};
    const Vec3d edge_points[3] = {corners[0], corners[1], mid(corners[0], corners[1])};
    // Nodal values of a scalar field with its hierarchic equivalent.
    const double nodal[6] = {1.0, -2.0, 0.5, 3.0, 0.25, -1.5};
    double hier[6] = {nodal[0], nodal[1], nodal[2], 0.0, 0.0, 0.0};
    // A mode's amplitude is what the mid-node value adds to the mean of the edge's ends, divided
    // by the mode's own midpoint value. For edge 0-1 that is 3.0 - (1.0 - 2.0) / 2 = 3.5, over
    // EDGE_MODE_MID.
    hier[3] = (nodal[3] - (nodal[0] + nodal[1]) / 2) / EDGE_MODE_MID;
    hier[4] = (nodal[4] - (nodal[0] + nodal[2]) / 2) / EDGE_MODE_MID;
    hier[5] = (nodal[5] - (nodal[1] + nodal[2]) / 2) / EDGE_MODE_MID;
    // The edge under test is 0-1 of the face. Its mode sits at index 2 rather than 3, since an
    // edge has just two corners in front of it.
    const double edge_hier[3] = {nodal[0], nodal[1], (nodal[3] - (nodal[0] + nodal[1]) / 2) / EDGE_MODE_MID};
    const double edge_nodal[3] = {nodal[0], nodal[1], nodal[3]};

    // Coordinates are single precision, which is why the points below are compared to 1e-6 while
    // the weights are held to 1e-13 or tighter.
    Vec3f coords[6];
    for (int i = 0; i < 6; ++i)
        coords[i] = {static_cast<float>(face_points[i].x), static_cast<float>(face_points[i].y),
                     static_cast<float>(face_points[i].z)};

    for (int trial = 0; trial < 20; ++trial) {
        // Scaling b by 1 - a keeps the third coordinate from going negative: a = 0.4 and a draw of
        // 0.5 give b = 0.3 and 1 - a - b = 0.3.
        double a = uni(rng), b = uni(rng) * (1.0 - a);
        const Vec3d ksi{a, b, 1.0 - a - b};
        // The face is split into four sub-triangles, and ksi is local to one of them, so the same
        // ksi lands on a different point for each value of local.
        for (int8_t local = 0; local < 4; ++local) {
            double wn[6], wh[6];
            ComputeTargetWeights(wn, true, TARGET_FACE, ksi, local);
            ComputeTargetWeights(wh, false, TARGET_FACE, ksi, local);
            double sum = 0.0, vn = 0.0, vh = 0.0;
            Vec3d p{0.0, 0.0, 0.0};
            for (int i = 0; i < 6; ++i) {
                sum += wn[i];
                vn += wn[i] * nodal[i];
                vh += wh[i] * hier[i];
                p.x += wn[i] * face_points[i].x;
                p.y += wn[i] * face_points[i].y;
                p.z += wn[i] * face_points[i].z;
            }
            EXPECT_NEAR(sum, 1.0, 1e-14);
            EXPECT_NEAR(vn, vh, 1e-13);

            lib3::TContact c;
            c.tDim = TARGET_FACE;
            c.local = local;
            c.ksi = ksi;
            // With the identity numbering, coords[i] is the point that belongs to weight i, so
            // targetPoint can be compared with the sum above.
            for (int i = 0; i < 6; ++i)
                c.targetNodes[i] = i;
            Vec3d q;
            c.targetPoint(&q, coords);
            EXPECT_NEAR(p.x, q.x, 1e-6);
            EXPECT_NEAR(p.y, q.y, 1e-6);
            EXPECT_NEAR(p.z, q.z, 1e-6);
        }
        const Vec3d ksi2{a, 1.0 - a, 0.0};
        // An edge has two halves, and only the first two coordinates count on it.
        for (int8_t local = 0; local < 2; ++local) {
            double wn[6], wh[6];
            ComputeTargetWeights(wn, true, TARGET_EDGE, ksi2, local);
            ComputeTargetWeights(wh, false, TARGET_EDGE, ksi2, local);
            double sum = 0.0, vn = 0.0, vh = 0.0, px = 0.0;
            for (int i = 0; i < 3; ++i) {
                sum += wn[i];
                vn += wn[i] * edge_nodal[i];
                vh += wh[i] * edge_hier[i];
                px += wn[i] * edge_points[i].x;
            }
            EXPECT_NEAR(sum, 1.0, 1e-14);
            EXPECT_NEAR(vn, vh, 1e-13);
            lib3::TContact c;
            c.tDim = TARGET_EDGE;
            c.local = local;
            c.ksi = ksi2;
            c.targetNodes[0] = 0;
            c.targetNodes[1] = 1;
            // The mid-node of an edge target is its third entry. Node 3 is the middle of corners 0
            // and 1 in coords.
            c.targetNodes[2] = 3;
            Vec3d q;
            c.targetPoint(&q, coords);
            EXPECT_NEAR(px, q.x, 1e-6);
        }
    }
}

TEST_F(ContactRecordTest, EdgeTargetAtTheMidNode)
{
    // Entry 6 is the mid-node of edge 0. It lies off the straight line between the ends, so y =
    // 0.5 can only come from its own coordinate and not from averaging the ends.
    const Vec3f coords[9] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                             {0, 0, 0}, {1, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}};
    lib3::TContact c;
    c.tDim = TARGET_EDGE;
    c.targetNodes[0] = 0;
    c.targetNodes[1] = 1;
    c.targetNodes[2] = 6;
    c.local = 0;
    c.ksi = {0.0, 1.0, 0.0};
    Vec3d q;
    c.targetPoint(&q, coords);
    EXPECT_EQ(q.x, 1.0);
    EXPECT_EQ(q.y, 0.5);
}

TEST_F(ContactRecordTest, UnknownDimensionIsAnError)
{
    // Runs one call that must throw. Both the code of the exception and the text left in the
    // global error_message are checked.
    auto expect_error = [](auto f) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 1);
            EXPECT_STREQ(error_message, "Unknown contact dimension");
        }
    };
    lib3::TContact c;
    c.tDim = 3;
    double w[6];
    Vec3d q;
    // The target nodes are still -1, so targetPoint has to refuse the dimension before it looks up
    // a coordinate.
    const Vec3f coords[1] = {{0, 0, 0}};
    expect_error([&] { c.targetWeights(w, false); });
    expect_error([&] { c.targetPoint(&q, coords); });
    expect_error([&] { c.nTargetNodes(true); });
}

// The argument of nTargetNodes says whether edge entries count. A node target gives 1, an edge 3
// or 2 and a face 6 or 3.
TEST_F(ContactRecordTest, TargetNodeCounts)
{
    lib3::TContact c;
    c.targetNodes[0] = 0;
    c.tDim = TARGET_NODE;
    EXPECT_EQ(c.nTargetNodes(true), 1);
    c.tDim = TARGET_EDGE;
    EXPECT_EQ(c.nTargetNodes(true), 3);
    EXPECT_EQ(c.nTargetNodes(false), 2);
    c.tDim = TARGET_FACE;
    EXPECT_EQ(c.nTargetNodes(true), 6);
    EXPECT_EQ(c.nTargetNodes(false), 3);
    // Shell targets have no mid-nodes of their own.
    model_type = MT_6D;
    EXPECT_EQ(c.nTargetNodes(true), 3);
    c.tDim = TARGET_EDGE;
    EXPECT_EQ(c.nTargetNodes(true), 2);

    // The model type is still MT_6D here, yet the pin counts all six entries of its face.
    lib3::PinContact pin;
    EXPECT_EQ(pin.nTargetNodes(true), 6);
    EXPECT_EQ(pin.nTargetNodes(false), 3);
}

// In a model of solids and shells a solid edge under a skin keeps its quadratic mode although
// its entity, like its corners, carries 6 unknowns; a shell's own edge has none.
TEST_F(ContactRecordTest, SkinnedSolidTargetsKeepTheirEdgeModes)
{
    model_type = MT_MIXED;
    // Nodes 0 and 1 and edges 6 and 7 lie on shells; edge 7 is the shell's own.
    entity_dof_class = {DOF_CLASS_SIX | 0, DOF_CLASS_SIX | 1, 0, 1, 2, 3, DOF_CLASS_SIX | 2, DOF_CLASS_SIX | 3, 4};
    // Only entity 7 is not part of a solid. This table, not the dof class, is what separates edge
    // 6 from edge 7 below.
    solid_entities = {1, 1, 1, 1, 1, 1, 1, 0, 1};
    struct Case {
        int8_t tDim;
        std::array<int32_t, 6> targets;
        int32_t count;
    };
    // One shell edge is enough to drop the modes of a whole face: 6, 8, 8 gives 6 entries and 6,
    // 7, 8 gives 3. Entity 8 appears twice because the table has only three edges.
    for (const Case& k : {Case{TARGET_EDGE, {0, 1, 6, -1, -1, -1}, 3}, Case{TARGET_EDGE, {0, 1, 7, -1, -1, -1}, 2},
                          Case{TARGET_EDGE, {2, 3, 8, -1, -1, -1}, 3}, Case{TARGET_FACE, {0, 2, 3, 6, 8, 8}, 6},
                          Case{TARGET_FACE, {0, 1, 2, 6, 7, 8}, 3}}) {
        lib3::TContact c;
        c.tDim = k.tDim;
        std::copy(k.targets.begin(), k.targets.end(), c.targetNodes);
        EXPECT_EQ(c.nTargetNodes(true), k.count) << k.targets[2];
        EXPECT_EQ(c.nTargetNodes(false), k.tDim == TARGET_EDGE ? 2 : 3);
    }
    // These two tables are not part of Saved, so they are emptied here to keep them from reaching
    // later tests.
    entity_dof_class.clear();
    solid_entities.clear();
}

struct EquationCase {
    const char* name;
    int8_t type;
    Vec3d direction;
    double distance;
};

void PrintTo(const EquationCase& c, std::ostream* os) { *os << c.name; }

class ConstraintEquationTest : public ContactRecordTest, public ::testing::WithParamInterface<EquationCase> {};

// Displacements that satisfy the contact's equation are reproduced by S u_s + T u_t + rhs
// in every row; a target moved along n breaks the equation.
TEST_P(ConstraintEquationTest, BlocksReproduceTheEquation)
{
    const EquationCase& p = GetParam();
    lib3::TContact c = NodeContact(p.type, 0, 1, Unit(p.direction), p.distance);
    c.initFlags();
    ASSERT_TRUE(c.isOn());
    const Vec3d n = c.direction;
    const Vec3d ut{0.3, -1.1, 0.7};
    Vec3d us{-0.4, 0.9, 2.0};
    // These types tie the whole displacement, u_s = u_t + offset n. The others tie only the part
    // along n and leave the slave free across it.
    const bool all = p.type == 0 || p.type == 3 || p.type == 5;
    // Bonded and sliding contacts take no offset.
    const double offset = p.type == 2 || p.type == 0 ? 0.0 : p.distance;
    if (all) {
        us = {ut.x + offset * n.x, ut.y + offset * n.y, ut.z + offset * n.z};
    } else {
        const int cc = DominantComponent(n);
        double rest = 0.0;
        for (int k = 0; k < 3; ++k)
            if (k != cc)
                rest += At(n, k) * At(us, k);
        // Solves n . u_s = n . u_t + offset for the dominant component. For normal_gap, n = (0.6,
        // 0.8, 0) and cc = 1: n . u_t = -0.70, rest = -0.24, so y = (-0.70 + 0.1 + 0.24) / 0.8 =
        // -0.45. Being dominant in a unit vector, the divisor is at least 0.577 in size.
        const double value = (n.x * ut.x + n.y * ut.y + n.z * ut.z + offset - rest) / At(n, cc);
        (cc == 0 ? us.x : (cc == 1 ? us.y : us.z)) = value;
    }
    Mat6d s, t;
    double rhs[3];
    const int32_t mask = c.constraintBlocks(&s, &t, rhs);
    // Full ties fill all six rows even in a 3-dof contact, and for types 3 and 5 that is more than
    // their flags name. Otherwise the mask is the component bits of the flags, without the on bit.
    EXPECT_EQ(mask, all ? 63 : (c.flags & 7));
    // Components outside the mask are checked too: their rows must hand back the slave's own value
    // unchanged.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(Row(s, us, t, ut, rhs, i), At(us, i), 1e-12) << i;

    // The shift changes the dominant row by 0.1 / n_cc for a normal tie or 0.1 n_cc for a full
    // one, at least 0.057 in size and so well above the limit. Without this check, blocks that
    // ignore the target could pass.
    const Vec3d moved{ut.x + 0.1 * n.x, ut.y + 0.1 * n.y, ut.z + 0.1 * n.z};
    const int cc = DominantComponent(n);
    EXPECT_GT(std::fabs(Row(s, us, t, moved, rhs, cc) - At(us, cc)), 1e-3);

    // The weighted target blocks of a node target are T itself.
    Mat6d targets[6];
    Mat6d s2;
    double rhs2[3];
    EXPECT_EQ(c.getConstraint(&s2, targets, rhs2), mask);
    // The single weight is 1, so the product is exact and the blocks can be compared byte by byte.
    EXPECT_EQ(std::memcmp(targets[0].a, t.a, sizeof t.a), 0);
    for (int i = 1; i < 6; ++i)
        for (double v : targets[i].a)
            EXPECT_EQ(v, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Types, ConstraintEquationTest,
                         ::testing::Values(EquationCase{"bonded", 0, {1.0, 0.0, 0.0}, 0.0},
                                           EquationCase{"separating", 1, {0.2, -0.5, 0.8}, 0.3},
                                           EquationCase{"sliding", 2, {-0.9, 0.1, 0.3}, 0.0},
                                           EquationCase{"offset", 3, {0.1, 0.7, -0.2}, 0.25},
                                           EquationCase{"normal_gap", 4, {0.6, 0.8, 0.0}, 0.1},
                                           EquationCase{"offset_gap", 5, {0.0, 0.0, 1.0}, 0.5}),
                         [](const ::testing::TestParamInfo<EquationCase>& info) { return info.param.name; });

TEST_F(ContactRecordTest, OffAndSpringContactsGiveNoEquation)
{
    // These are the types that can switch, and the NaN distance leaves them off. The target blocks
    // must still be cleared, since they are declared without values.
    for (int8_t type : {1, 3, 4, 5}) {
        lib3::TContact c = NodeContact(type, 0, 1, {0.0, 1.0, 0.0}, std::nan(""));
        c.initFlags();
        Mat6d s, targets[6];
        double rhs[3];
        EXPECT_EQ(c.getConstraint(&s, targets, rhs), 0) << int(type);
        for (const Mat6d& t : targets)
            for (double v : t.a)
                EXPECT_EQ(v, 0.0);
    }
    // A spring gives no equation; it acts through springForce instead.
    lib3::TContact spring = NodeContact(6, 0, 1, {0.0, 1.0, 0.0}, 0.0);
    spring.initFlags();
    Mat6d s, t;
    double rhs[3];
    EXPECT_EQ(spring.constraintBlocks(&s, &t, rhs), 0);
}

TEST_F(ContactRecordTest, PinWithOnlyTheSlaveWeighted)
{
    lib3::PinContact pin;
    pin.direction = {0.0, 0.0, -1.0};
    // The pin sits on corner 0, which is also its slave, so the other weights are 0. The equation
    // is then -u_z = 0.5, which gives the right-hand side -0.5 and the mask 4 for z.
    pin.distance = 0.5;
    pin.local = 0;
    pin.ksi = {1.0, 0.0, 0.0};
    pin.slaveIndex = 0;
    for (int i = 0; i < 6; ++i)
        pin.targetNodes[i] = i;
    pin.initFlags();
    Mat6d s, targets[6];
    double rhs[3];
    EXPECT_EQ(pin.getConstraint(&s, targets, rhs), 4);
    for (const Mat6d& t : targets)
        for (double v : t.a)
            EXPECT_EQ(v, 0.0);
    EXPECT_EQ(rhs[2], -0.5);
    EXPECT_EQ(rhs[0], 0.0);
    // The dependent component is solved for, so it must not appear on its own right-hand side.
    EXPECT_EQ(s.a[6 * 2 + 2], 0.0);

    pin.setOn(false);
    EXPECT_EQ(pin.getConstraint(&s, targets, rhs), 0);
    // Switched off, the row falls back to the identity and the slave keeps its value.
    EXPECT_EQ(s.a[6 * 2 + 2], 1.0);
}

// The pin's row solves sum w_i (n . u_i) = distance for the slave's dominant component.
TEST_F(ContactRecordTest, PinEquationOverTheFace)
{
    lib3::PinContact pin;
    pin.direction = Unit({0.3, 0.9, -0.2});
    pin.distance = 0.2;
    pin.local = 1;
    pin.ksi = {0.2, 0.5, 0.3};
    pin.slaveIndex = 1;
    for (int i = 0; i < 6; ++i)
        pin.targetNodes[i] = i;
    pin.initFlags();
    double w[6];
    pin.targetWeights(w, false);
    const Vec3d n = pin.direction;
    auto dot = [&](const Vec3d& u) { return n.x * u.x + n.y * u.y + n.z * u.z; };
    Vec3d u[6] = {{0.1, 0.2, 0.3}, {0.0, 0.0, 0.0}, {-0.2, 0.5, 0.1}, {0.4, -0.3, 0.2}, {0.7, 0.1, -0.6}, {0.2, 0.2, 0.2}};
    // Give the slave the displacement that fulfils the equation.
    double others = 0.0;
    for (int i = 0; i < 6; ++i)
        if (i != 1)
            others += w[i] * dot(u[i]);
    // x and z of the slave are free and may be anything; y is then solved from the equation. This
    // divides by w[1], so the pin must lie where its slave corner has a weight.
    u[1] = {0.5, 0.0, -0.1};
    const int c = DominantComponent(n);
    // The next line solves for y by name, so the test stops here if another component were
    // dominant.
    ASSERT_EQ(c, 1);
    u[1].y = ((pin.distance - others) / w[1] - n.x * u[1].x - n.z * u[1].z) / n.y;

    Mat6d s, targets[6];
    double rhs[3];
    EXPECT_EQ(pin.getConstraint(&s, targets, rhs), 2);
    double row = rhs[c];
    for (int k = 0; k < 3; ++k) {
        row += s.a[6 * c + k] * At(u[1], k);
        for (int i = 0; i < 6; ++i)
            row += targets[i].a[6 * c + k] * At(u[i], k);
    }
    EXPECT_NEAR(row, u[1].y, 1e-12);
    // The slave is itself one of the six face entries. Its dependent component must have no
    // coefficient in its target block, or the unknown would stand on both sides of its equation.
    EXPECT_EQ(targets[1].a[6 * c + 1], 0.0);
}

TEST_F(ContactRecordTest, GapsOfNodeAndEdgeSlaves)
{
    Vec3d u[9] = {};
    u[0] = {0.0, 0.0, 0.2};
    u[1] = {0.0, 0.0, 0.5};
    lib3::TContact c = NodeContact(1, 0, 1, {0.0, 0.0, 1.0}, -0.1);
    double tol = -1.0;
    // The gap is n . u_s - n . u_t - distance, here 0.2 - 0.5 + 0.1 = -0.2. The tolerance scales
    // with the larger normal displacement, 0.5.
    EXPECT_NEAR(c.gap(u, &tol, true), 0.2 - 0.5 + 0.1, 1e-15);
    EXPECT_NEAR(tol, epsClose * 0.5, 1e-18);

    lib3::TContact bonded = NodeContact(0, 0, 1, {0.0, 0.0, 1.0}, 0.0);
    // A bonded contact reports no gap although its two nodes are 0.3 apart.
    EXPECT_EQ(bonded.gap(u, &tol, true), 0.0);
    EXPECT_EQ(tol, 0.0);

    // Edge 0 (nodes 0, 1) as slave: its midpoint moves by the mean of its ends plus the
    // edge mode's midpoint value times its amplitude.
    lib3::TContact edge = NodeContact(4, 6 + 0, 2, {0.0, 0.0, 1.0}, 0.0);
    edge.slaveKind = 1;
    u[6] = {0.0, 0.0, 0.4};
    u[2] = {0.0, 0.0, 0.1};
    const double s = 0.35 + EDGE_MODE_MID * 0.4;
    EXPECT_NEAR(edge.gap(u, &tol, true), s - 0.1, 1e-15);

    // The direction enters rounded to single precision.
    lib3::TContact tilted = NodeContact(1, 0, 1, Unit({1.0, 1.0, 1.0}), 0.0);
    u[0] = {1.0, 0.0, 0.0};
    u[1] = {};
    const float rounded = static_cast<float>(tilted.direction.x);
    EXPECT_EQ(tilted.gap(u, &tol, false), static_cast<double>(rounded));
    // Makes sure the check above can tell the two precisions apart: 1/sqrt(3) has no exact single
    // precision form.
    EXPECT_NE(static_cast<double>(rounded), tilted.direction.x);
}

TEST_F(ContactRecordTest, PinGapOverTheFace)
{
    lib3::PinContact pin;
    pin.direction = {0.0, 1.0, 0.0};
    pin.distance = 0.25;
    pin.local = 0;
    pin.ksi = {0.5, 0.5, 0.0};
    for (int i = 0; i < 6; ++i)
        pin.targetNodes[i] = i;
    Vec3d u[9] = {};
    // The 9.0 lies across the direction, so it must enter neither the gap nor the tolerance, whose
    // scale is the 3.0 of the next node.
    u[0] = {9.0, 1.0, 0.0};
    u[1] = {0.0, -3.0, 0.0};
    double w[6];
    pin.targetWeights(w, false);
    double tol;
    const double g = pin.gap(u, &tol, false);
    // The point lies a quarter of the way from corner 0 to corner 1, so the weights are 0.75 and
    // 0.25. The displacements cancel, 0.75 - 0.75, and the gap is -0.25.
    EXPECT_NEAR(g, w[0] * 1.0 + w[1] * -3.0 - 0.25, 1e-15);
    EXPECT_NEAR(tol, std::max(epsDistClose * 0.25, epsClose * 3.0), 1e-18);
}

TEST_F(ContactRecordTest, SpringStiffnessActsAlongAndAcrossTheDirection)
{
    Vec3d u[9] = {};
    u[0] = {0.3, -0.2, 0.5};
    u[1] = {0.1, 0.1, -0.1};
    // The difference u[0] - u[1], which the spring force is proportional to.
    const Vec3d d{0.2, -0.3, 0.6};

    // Equal stiffnesses: K = k I whatever the direction.
    lib3::TContact equal = NodeContact(6, 0, 1, Unit({0.3, -0.4, 0.5}), 0.0);
    equal.stiffness[0] = equal.stiffness[1] = 2.5;
    Vec3d f;
    equal.springForce(&f, u, true);
    EXPECT_NEAR(f.x, 2.5 * d.x, 1e-15);
    EXPECT_NEAR(f.y, 2.5 * d.y, 1e-15);
    EXPECT_NEAR(f.z, 2.5 * d.z, 1e-15);

    const double kn = 7.0, kt = 0.5;
    for (const Vec3d dir : {Vec3d{0.0, 0.0, 1.0}, Unit({1.0, -2.0, 0.5}), Unit({-0.1, 0.2, -3.0})}) {
        lib3::TContact c = NodeContact(6, 0, 1, dir, 0.0);
        c.stiffness[0] = kn;
        c.stiffness[1] = kt;
        c.springForce(&f, u, true);
        // Splits d and the force into parts along and across the direction. stiffness[0] acts on
        // the first and stiffness[1] on the second: for the z direction, f.z = 7 * 0.6 = 4.2 and
        // f.x = 0.5 * 0.2 = 0.1.
        const double dn = d.x * dir.x + d.y * dir.y + d.z * dir.z;
        const double fn = f.x * dir.x + f.y * dir.y + f.z * dir.z;
        EXPECT_NEAR(fn, kn * dn, 1e-13);
        EXPECT_NEAR(f.x - fn * dir.x, kt * (d.x - dn * dir.x), 1e-13);
        EXPECT_NEAR(f.y - fn * dir.y, kt * (d.y - dn * dir.y), 1e-13);
        EXPECT_NEAR(f.z - fn * dir.z, kt * (d.z - dn * dir.z), 1e-13);
    }

    // A contact that is not a spring gives zero force even with a stiffness set, and it must
    // overwrite what the loop left in f.
    lib3::TContact contact = NodeContact(1, 0, 1, {0.0, 0.0, 1.0}, 0.0);
    contact.stiffness[0] = 1.0;
    contact.springForce(&f, u, true);
    EXPECT_EQ(f.x, 0.0);
    EXPECT_EQ(f.z, 0.0);
}

TEST_F(ContactRecordTest, ReplacingSpringFollowsItsBaseType)
{
    Vec3d u[9] = {};
    u[0] = {0.0, 0.0, 1.0};
    lib3::TContact spring = NodeContact(7, 0, 1, {0.0, 0.0, 1.0}, 0.25);
    // Type 4 can switch, so the spring replacing it has an off state and an offset: 0 when off, 2
    // * (1 - 0.25) = 1.5 when on.
    spring.baseType = 4;
    spring.stiffness[0] = spring.stiffness[1] = 2.0;
    Vec3d f;
    spring.setOn(false);
    spring.springForce(&f, u, true);
    EXPECT_EQ(f.z, 0.0);
    spring.setOn(true);
    spring.springForce(&f, u, true);
    EXPECT_DOUBLE_EQ(f.z, 2.0 * (1.0 - 0.25));

    // A spring that cannot switch has no offset and no off state.
    spring.baseType = 2;
    spring.setOn(false);
    spring.springForce(&f, u, true);
    EXPECT_DOUBLE_EQ(f.z, 2.0);
}

// An edge spring (a replacement of a separating contact, on) between edge 0 (nodes 0, 1)
// and node 2: at the vertex level, where the vector holds the vertex dof nodes only, it
// acts between the mean of the edge's ends and its target, as its element does there;
// with the edge dof nodes its midpoint adds the edge mode's share.
TEST_F(ContactRecordTest, EdgeSpringActsFromItsMidpointAtEveryLevel)
{
    lib3::TContact spring = NodeContact(7, 6 + 0, 2, {0.0, 0.0, 1.0}, 0.0);
    spring.baseType = 1;
    spring.slaveKind = 1;
    spring.stiffness[0] = 3.0;
    spring.stiffness[1] = 0.5;
    spring.setOn(true);
    // There are six entries and no edge ones, so the spring must not read entity 6 when the last
    // argument is false.
    const std::vector<Vec3d> vertices = {{0.2, 0.0, 0.1}, {0.0, 0.4, 0.3}, {0.0, 0.0, -0.1}, {}, {}, {}};
    Vec3d f;
    spring.springForce(&f, vertices.data(), false);
    // The mean of the ends is (0.1, 0.2, 0.2) and the target is at z = -0.1, so the difference is
    // (0.1, 0.2, 0.3).
    EXPECT_NEAR(f.x, 0.5 * 0.1, 1e-15);
    EXPECT_NEAR(f.y, 0.5 * 0.2, 1e-15);
    EXPECT_NEAR(f.z, 3.0 * (0.2 + 0.1), 1e-15);

    std::vector<Vec3d> all(9, Vec3d{});
    std::copy(vertices.begin(), vertices.end(), all.begin());
    all[6] = {0.0, 0.0, 0.8};
    spring.springForce(&f, all.data(), true);
    EXPECT_NEAR(f.z, 3.0 * (0.2 + EDGE_MODE_MID * 0.8 + 0.1), 1e-15);
    EXPECT_NEAR(f.x, 0.5 * 0.1, 1e-15);
}

TEST_F(ContactRecordTest, SixDofSpringActsOnBothHalves)
{
    Vec6d u[9] = {};
    u[0] = {0.1, 0.2, 0.3, 1.0, 2.0, 3.0};
    lib6::TContact c;
    c._type = 6;
    c._sDof = 0;
    c.tEntity = 1;
    c.tDim = TARGET_NODE;
    c.targetNodes[0] = 1;
    c.direction = {0.0, 0.0, 1.0};
    c.stiffness[0] = 4.0;
    c.stiffness[1] = 1.0;
    Vec6d f;
    c.springForce(&f, u, true);
    // The same 3x3 stiffness acts on translations and on rotations: along z, 4 * 0.3 = 1.2 and 4 *
    // 3 = 12, and across it, 1 * 0.1 and 1 * 1.
    EXPECT_DOUBLE_EQ(f.tx, 0.1);
    EXPECT_DOUBLE_EQ(f.tz, 1.2);
    EXPECT_DOUBLE_EQ(f.rx, 1.0);
    EXPECT_DOUBLE_EQ(f.rz, 12.0);

    // The direction meets only the translations of a 6-component value.
    c._type = 1;
    c.distance = 0.0;
    double tol;
    EXPECT_DOUBLE_EQ(c.gap(u, &tol, true), 0.3);
}

TEST_F(ContactRecordTest, EdgeSlavesFollowTheirEndNodesUntilTheyHaveSwitchedOften)
{
    lib3::TContact a, b, edge;
    // An edge follows its ends only if it is an edge slave, both end contacts exist, their labels
    // equal its own and it has switched at most 4 times. Each step below breaks one condition and
    // restores the one before, so a failure points to a single condition.
    a._label = b._label = edge._label = 4;
    edge.slaveKind = 1;
    edge.endContacts[0] = &a;
    edge.endContacts[1] = &b;
    edge.nSwitches = 4;
    EXPECT_TRUE(edge.followsEndNodes());
    edge.nSwitches = 5;
    EXPECT_FALSE(edge.followsEndNodes());
    edge.nSwitches = 0;
    b._label = 3;
    EXPECT_FALSE(edge.followsEndNodes());
    b._label = 4;
    edge.slaveKind = 2;
    EXPECT_FALSE(edge.followsEndNodes());
    edge.slaveKind = 1;
    edge.endContacts[1] = nullptr;
    EXPECT_FALSE(edge.followsEndNodes());
}

TEST_F(ContactRecordTest, PrintedLines)
{
    // The manager decides the layout. Without one, the short line with the target's dof node is
    // printed; a nonconforming one gives the long line with label, distance and local coordinates.
    lib3::contactManager = nullptr;
    lib3::TContact c = NodeContact(1, 3, 5, {0.0, 0.0, -1.0}, 0.0);
    c.initFlags();
    EXPECT_EQ(PrintedText([&](FILE* out) { c.print(out); }),
              "node     3:  type = 1  sDof =    3  on   tDof =    5  direction =          0          0         -1"
              "  components = (-1, -1)\n");

    // Entity 8 is printed as edge 8 - 6 = 2, and target edge 1 as dof node 6 + 1 = 7. The state
    // reads off because neither initFlags nor setOn was called.
    lib3::TContact spring = NodeContact(6, 6 + 2, 1, {1.0, 0.0, 0.0}, 0.0);
    spring.slaveKind = 1;
    spring.tDim = TARGET_EDGE;
    spring.stiffness[0] = 1e6;
    spring.stiffness[1] = 2.5;
    spring.components[0] = 1;
    spring.components[1] = 0;
    EXPECT_EQ(PrintedText([&](FILE* out) { spring.print(out); }),
              "iedge    2:  type = 6  sDof =    8  off  tDof =    7  direction =          1          0          0"
              "  components = (1, 0)  stiffness = 1e+06  2.5\n");
    EXPECT_STREQ(spring.kindName(), "spring ");

    lib3::ContactManager manager;
    manager.nonconforming = true;
    lib3::contactManager = &manager;
    c._label = 2;
    // The stored 0.125 appears with the opposite sign in the expected line.
    c.distance = 0.125;
    c.local = 0;
    EXPECT_EQ(PrintedText([&](FILE* out) { c.print(out); }),
              "node     3:  type = 1  sDof =    3  on   label =   2  tDim = 0  tEntity =    5  distance =     -0.125"
              "  direction =          0          0         -1  local = 0  ksi =          0          0          0\n");
    // The manager is a local object, so the global pointer must be cleared before it goes out of
    // scope.
    lib3::contactManager = nullptr;

    lib3::PinContact pin;
    pin.distance = 0.5;
    EXPECT_EQ(PrintedText([&](FILE* out) { pin.print(out); }),
              "node    -1:  sDof =   -1  off  tDim = 2  tEntity =   -1  rhs =        0.5"
              "  direction =          0          0          0  local = -1  ksi =          0          0          0\n");
    // The slave is looked up through slaveIndex: entry 4 holds entity 7, which is edge 7 - 6 = 1.
    pin.slaveIndex = 4;
    pin.targetNodes[4] = 7;
    EXPECT_EQ(PrintedText([&](FILE* out) { pin.print(out); }).substr(0, 24), "edge    1:  sDof =    7 ");
}

TEST(ContactBlocks, SmallBlockOperations)
{
    Mat6d m;
    ScaledIdentityMat6d(&m, 2.0);
    EXPECT_EQ(m.a[0], 2.0);
    // In a 6x6 block stored by rows the diagonal is at multiples of 7, so 0, 7, 14 and 35 are
    // diagonal entries.
    EXPECT_EQ(m.a[7], 2.0);
    EXPECT_EQ(m.a[35], 2.0);
    EXPECT_EQ(m.a[1], 0.0);
    ScaleMat6d(&m, 3.0);
    DivideMat6d(&m, 4.0);
    EXPECT_EQ(m.a[14], 1.5);

    // The same 3x3 block multiplies both halves of the vector. It is not symmetric, so reading it
    // by columns would show: tx is 1 + 2 = 3 by rows but 1 by columns.
    const Mat3d k{{1, 2, 0, 0, 1, 0, 0, 0, 3}};
    const Vec6d v{1, 1, 1, 2, 0, 1};
    Vec6d r;
    MulBlockDiagMat3dVec6d(&r, &k, &v);
    EXPECT_EQ(r.tx, 3.0);
    EXPECT_EQ(r.tz, 3.0);
    EXPECT_EQ(r.rx, 2.0);
    EXPECT_EQ(r.rz, 3.0);

    const Vec3f a{0.1f, 0.2f, 0.3f};
    const Vec3d b{1.0, 2.0, 3.0};
    // Exact equality holds only if each float is widened to double before the product and the
    // terms are added in this order.
    EXPECT_EQ(DotVec3fVec3d(&a, &b), static_cast<double>(0.1f) + 2.0 * static_cast<double>(0.2f) +
                                         3.0 * static_cast<double>(0.3f));
}

} // namespace

// The gaps use directions rounded to single precision; the compiler must keep every rounding.
TEST(ContactBlocks, RoundsEachComponentToSinglePrecision)
{
    const Vec3d a{0.1, 0.7, 1.0 / 3.0};
    const Vec3d r = RoundVec3dToFloat(&a);
    EXPECT_EQ(r.x, static_cast<double>(0.1f));
    EXPECT_EQ(r.y, static_cast<double>(0.7f));
    EXPECT_EQ(r.z, static_cast<double>(static_cast<float>(1.0 / 3.0)));
    // Confirms that a rounding took place at all, since 0.1 differs between the two precisions.
    EXPECT_NE(r.x, 0.1);
}
