#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/pressed_blocks.h"
#include "tests/support/results_reader.h"

namespace {

// The pressed blocks through a pair of the given type, a base of 9 x 9 x 2 hexahedra under a
// block of 10 x 10 x 2: at p2 the whole-system iteration runs over some 4,000 unknowns, enough
// for its vector loops to share them on a team. A spring pair constrains nothing, so its
// model takes that iteration under /solveRM.
struct ContactThreadCase {
    const char* name;
    uint8_t type;
    std::vector<std::string> options;
};

ModelFile LargerPressedBlocks(uint8_t type)
{
    ModelContactPair pair = SeparatingPairAlongZ();
    pair.type = type;
    if (type == 6)
        pair.stiffness = {PRESSED_BLOCKS_SPRING, PRESSED_BLOCKS_SPRING};
    return PressedNonMatchingBlocksWith(pair, 9, 10);
}

ThreadRun SolveWithThreads(const ScratchDir& dir, const std::vector<std::string>& options, const std::string& threads)
{
    std::vector<std::string> args = {"/in:m.msh", "/p:2", "/epsCG:1e-10"};
    args.insert(args.end(), options.begin(), options.end());
    return RunKorvathOnThreads(dir, args, threads);
}

class ContactThreadCounts : public ::testing::TestWithParam<ContactThreadCase> {};

// The whole-system iteration of a contact model gives the same bits on every run at a thread
// count, and on one thread the same displacements to rounding.
TEST_P(ContactThreadCounts, WholeSystemSolveRepeatsAndAgreesWithOneThread)
{
    ScratchDir dir;
    const ModelFile m = LargerPressedBlocks(GetParam().type);
    ASSERT_GE(m.nodes.size() + m.edges.size(), 4000u);
    m.write(dir.file("m.msh"));
    const ThreadRun first = SolveWithThreads(dir, GetParam().options, "3");
    ASSERT_EQ(first.child.status, 0) << first.child.output;
    ASSERT_TRUE(first.results.ok) << first.results.error;
    EXPECT_NE(first.child.output.find("PCG converged after"), std::string::npos) << first.child.output;

    const ThreadRun again = SolveWithThreads(dir, GetParam().options, "3");
    ASSERT_EQ(again.child.status, 0) << again.child.output;
    EXPECT_TRUE(again.bytes == first.bytes);

    const ThreadRun one = SolveWithThreads(dir, GetParam().options, "1");
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ASSERT_TRUE(one.results.ok) << one.results.error;
    ASSERT_EQ(one.results.entities3.size(), first.results.entities3.size());
    const FieldDifference d = CompareEntityDisplacements(one.results, first.results);
    EXPECT_GT(d.largest, 0.0);
    EXPECT_LE(d.difference, 1e-6 * d.largest);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ContactThreadCounts,
                         ::testing::Values(ContactThreadCase{"Separating", 1, {}}, ContactThreadCase{"Bonded", 0, {}},
                                           ContactThreadCase{"SpringsUnderSolveRM", 6, {"/solveRM"}}),
                         [](const ::testing::TestParamInfo<ContactThreadCase>& info) { return info.param.name; });

} // namespace
