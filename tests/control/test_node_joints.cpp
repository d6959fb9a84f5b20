#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"

namespace {

// Two unit boxes of one hexahedron each that share only the corner (1, 1, 1): the lower one
// clamped at x = 0, 1 N down on the upper one's face at x = 2. The upper box turns about the
// corner; the linear solve gave it 1,669 m of displacement and "Problem solved".
ModelFile BoxesOnOneNode()
{
    ModelBuilder b;
    AddBoxMesh(b, 1, 1, 1, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    const int32_t corner = 7;
    AddBoxMesh(b, 1, 1, 1, {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, corner);
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0}, true)};
    return m;
}

class NodeJoints : public ::testing::TestWithParam<const char*> {};

// The first level finds the joint as the refined levels' graphs do: fatal 13 with the
// component counts, after a line that names the node and the components it joins.
TEST_P(NodeJoints, APartOnASingleNodeEndsTheRun)
{
    const ChildResult r = RunModelBytes(BoxesOnOneNode().bytes(), {GetParam()});
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Node and edge graphs don't match: number of components 1 and 2"))
        << r.output;
    EXPECT_NE(r.output.find("Node 7 alone joins edge components 0 and 1 of node component 0\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Levels, NodeJoints, ::testing::Values("/p:1", "/p:2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("p") + (info.param + 3);
                         });

// Boxes that share a face are one part: the check lets them through at the first level.
TEST(NodeJoints, BoxesOnACommonFaceSolve)
{
    ModelFile m = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0}, true)};
    const SolvedRun r = Solve(m, {"/p:1"});
    EXPECT_EQ(r.child.output.find("alone joins"), std::string::npos) << r.child.output;
}

} // namespace
