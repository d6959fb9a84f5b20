// The test programs' main. Many tests share one process (the programs run as shards), and
// the model readers keep what they read in program-wide arrays that a second load would
// overwrite: releasing the model after every test keeps the tests independent of their order
// and lets the leak check at a shard's end see only what a test itself lost.

#include <gtest/gtest.h>

#include "tests/support/model_loader.h"

namespace {

class ReleaseModelAfterEachTest : public testing::EmptyTestEventListener {
    // GoogleTest reports the end after the fixture is gone, so a fixture's own restores of
    // the globals run first.
    void OnTestEnd(const testing::TestInfo&) override { ReleaseModel(); }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ReleaseModelAfterEachTest);
    return RUN_ALL_TESTS();
}
