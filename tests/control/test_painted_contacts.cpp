#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

struct PaintCase {
    std::vector<std::string> options;
    float lower, upper; // the painted value of the vertex nodes of each box on the plane
    const char* name;
};

class PaintedContacts : public ::testing::TestWithParam<PaintCase> {};

// Two bonded boxes written without a solve: raw painting numbers the sides of the pair 1
// and 2 at their vertex nodes (the bonded pair keeps no face dofs, its corners come from the
// face table); processed painting marks the slaves (the finer upper box) with the pair
// index plus one; a number that names no pair paints nothing.
TEST_P(PaintedContacts, MarkTheContactNodes)
{
    ModelContactPair pair;
    int32_t lower_nodes = 0;
    const ModelFile model = TwoBoxesWithPair(1, 2, pair, &lower_nodes);
    const SolvedRun run = Solve(model, GetParam().options);
    EXPECT_NE(run.child.output.find("Painting displacements for "), std::string::npos) << run.child.output;
    EXPECT_EQ(run.child.output.find("Problem solved"), std::string::npos);
    ASSERT_EQ(run.results.entities3.size(), model.nodes.size() + model.edges.size());
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const std::array<float, 6>& u = run.results.entities3[i].displacement;
        float expected = 0.0f;
        if (model.nodes[i].xyz.z == 1.0)
            expected = static_cast<int32_t>(i) < lower_nodes ? GetParam().lower : GetParam().upper;
        EXPECT_EQ(u[0], expected);
        EXPECT_EQ(u[1], 0.0f);
        EXPECT_EQ(u[2], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, PaintedContacts,
                         ::testing::Values(PaintCase{{"/paintcontacts", "/raw"}, 1.0f, 2.0f, "raw"},
                                           PaintCase{{"/paintcontacts:0", "/raw"}, 1.0f, 2.0f, "raw_pair"},
                                           PaintCase{{"/paintcontacts:5", "/raw"}, 0.0f, 0.0f, "raw_no_pair"},
                                           PaintCase{{"/paintcontacts"}, 0.0f, 1.0f, "processed"}),
                         [](const ::testing::TestParamInfo<PaintCase>& info) { return info.param.name; });

// With /final the bonded boxes, held at the bottom and pressed on the top, are solved first;
// the results file then holds the processed painting instead of the solution.
TEST(PaintedContactsAfterTheSolve, ReplaceTheSolution)
{
    ModelContactPair pair;
    int32_t lower_nodes = 0;
    ModelFile model = TwoBoxesWithPair(1, 2, pair, &lower_nodes);
    model.addFaceGroup(1, model.facesWhere([](const Vec3d& x) { return x.z == 0.0; }));
    model.addFaceGroup(2, model.facesWhere([](const Vec3d& x) { return x.z == 2.0; }));
    model.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true)};
    const SolvedRun run = Solve(model, {"/paintcontacts", "/final"});
    EXPECT_NE(run.child.output.find("Problem solved"), std::string::npos) << run.child.output;
    EXPECT_NE(run.child.output.find("Painting displacements for "), std::string::npos) << run.child.output;
    ASSERT_EQ(run.results.entities3.size(), model.nodes.size() + model.edges.size());
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const std::array<float, 6>& u = run.results.entities3[i].displacement;
        const bool slave = model.nodes[i].xyz.z == 1.0 && static_cast<int32_t>(i) >= lower_nodes;
        EXPECT_EQ(u[0], slave ? 1.0f : 0.0f);
        EXPECT_EQ(u[1], 0.0f);
        EXPECT_EQ(u[2], 0.0f);
    }
}

// Individual contacts carry no pair number to paint: a model bonded by node and edge
// contacts says so and writes zero displacements, raw or processed, instead of zeros alone.
class PaintedIndividualContacts : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(PaintedIndividualContacts, SayThatOnlyPairsArePainted)
{
    ModelBuilder b;
    AddBoxMesh(b, 1, 1, 1, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    const int32_t lower = b.nodeCount();
    AddBoxMesh(b, 1, 1, 1, {0.0, 0.0, 1.0}, {1.0, 1.0, 1.0});
    ModelFile model = b.build();
    BondCoincidentInterface(model, lower, 1.0);
    const SolvedRun run = Solve(model, GetParam());
    const std::string& out = run.child.output;
    EXPECT_NE(out.find("Painting displacements for "), std::string::npos) << out;
    EXPECT_NE(out.find("----- Warning #1: 'Only contact pairs are painted, and the model has none: every "
                       "displacement is zero'"),
              std::string::npos)
        << out;
    ASSERT_EQ(run.results.entities3.size(), model.nodes.size() + model.edges.size());
    for (const EntityResult& e : run.results.entities3)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(e.displacement[k], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, PaintedIndividualContacts,
                         ::testing::Values(std::vector<std::string>{"/paintcontacts"},
                                           std::vector<std::string>{"/paintcontacts", "/raw"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& i) {
                             return i.param.size() == 1 ? "Processed" : "Raw";
                         });

} // namespace
