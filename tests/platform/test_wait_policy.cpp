#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wait_policy.h"
#include "tests/support/child_process.h"

namespace {

const char* const WAIT_VARIABLES[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "GLIBC_TUNABLES",
                                      "KORVATH_WAIT_POLICY_SET", "OMP_DISPLAY_ENV"};

// The wait variables of the test's environment are put aside for each test and put back
// after it.
class WaitPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : WAIT_VARIABLES) {
            const char* value = std::getenv(name);
            _saved.emplace_back(value != nullptr, value ? value : "");
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (size_t i = 0; i < _saved.size(); ++i) {
            if (_saved[i].first)
                setenv(WAIT_VARIABLES[i], _saved[i].second.c_str(), 1);
            else
                unsetenv(WAIT_VARIABLES[i]);
        }
    }

private:
    std::vector<std::pair<bool, std::string>> _saved;
};

struct environment_case_t {
    const char* name;  // set to value before the start, or nothing when null
    const char* value;
    std::vector<std::string> missing; // the variables the second start is to get
};

class WaitPolicyEnvironment : public WaitPolicy, public ::testing::WithParamInterface<environment_case_t> {};

// The user's own settings, even an empty one, are kept, each for its runtime; the mark of the
// second start leaves the environment alone.
TEST_P(WaitPolicyEnvironment, GetsOnlyTheSettingsNotMade)
{
    const environment_case_t& c = GetParam();
    if (c.name)
        setenv(c.name, c.value, 1);
    std::vector<std::string> missing;
    for (const runtime_setting_t& s : MissingRuntimeSettings())
        missing.push_back(s.variable);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(NeedsWaitPolicy(), !c.missing.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WaitPolicyEnvironment,
    ::testing::Values(environment_case_t{nullptr, nullptr, {"GOMP_SPINCOUNT", "GLIBC_TUNABLES"}},
                      environment_case_t{"OMP_WAIT_POLICY", "active", {"GLIBC_TUNABLES"}},
                      environment_case_t{"OMP_WAIT_POLICY", "", {"GLIBC_TUNABLES"}},
                      environment_case_t{"GOMP_SPINCOUNT", "200000", {"GLIBC_TUNABLES"}},
                      environment_case_t{"GLIBC_TUNABLES", "glibc.malloc.check=0", {"GOMP_SPINCOUNT"}},
                      environment_case_t{"KORVATH_WAIT_POLICY_SET", "1", {}}));

// The spin is bounded, and the allocator keeps freed blocks instead of mapping each anew.
TEST(RuntimeSettings, BoundTheSpinAndKeepFreedMemory)
{
    EXPECT_STREQ(WAIT_POLICY_SETTING.variable, "GOMP_SPINCOUNT");
    const long spins = std::atol(WAIT_POLICY_SETTING.value);
    EXPECT_GT(spins, 0);
    EXPECT_LT(spins, 300000);
    const std::string tunables = ALLOCATOR_SETTING.value;
    for (const char* tunable : {"glibc.malloc.hugetlb=1", "glibc.malloc.trim_threshold=", "glibc.malloc.mmap_threshold="})
        EXPECT_NE(tunables.find(tunable), std::string::npos) << tunable;
}

// A start that fails goes on with the environment as it was.
TEST_F(WaitPolicy, FailedStartReturnsWithTheEnvironmentUnchanged)
{
    char name[] = "test_platform";
    char* argv[] = {name, nullptr};
    StartWithWaitPolicy(argv, "/nonexistent/korvath");
    EXPECT_EQ(std::getenv(WAIT_POLICY_SETTING.variable), nullptr);
    EXPECT_EQ(std::getenv(ALLOCATOR_SETTING.variable), nullptr);
    EXPECT_EQ(std::getenv(WAIT_POLICY_GUARD), nullptr);
    EXPECT_TRUE(NeedsWaitPolicy());
}

// The settings the OpenMP runtime of a Korvath run read when it was loaded, one block per
// start: the runtime prints them when OMP_DISPLAY_ENV asks.
std::vector<std::string> RuntimeSettingBlocks(const std::string& output)
{
    std::vector<std::string> blocks;
    const std::string begin = "OPENMP DISPLAY ENVIRONMENT BEGIN", end = "OPENMP DISPLAY ENVIRONMENT END";
    for (size_t at = output.find(begin); at != std::string::npos; at = output.find(begin, at + 1))
        blocks.push_back(output.substr(at, output.find(end, at) - at));
    return blocks;
}

struct korvath_case_t {
    const char* name; // a setting of the user, or nothing when null
    const char* value;
    const char* runtime_sees; // what the runtime of the start that runs reads
    size_t starts;
};

class WaitPolicyKorvath : public WaitPolicy, public ::testing::WithParamInterface<korvath_case_t> {};

// Korvath without a model file ends at once with fatal 11: enough to see its starts.
TEST_P(WaitPolicyKorvath, RuntimeOfTheRunReadsThePolicy)
{
    const korvath_case_t& c = GetParam();
    if (c.name)
        setenv(c.name, c.value, 1);
    setenv("OMP_DISPLAY_ENV", "verbose", 1);
    ScratchDir dir;
    const ChildResult r = RunKorvath({"/in:missing.msh"}, dir.path());
    EXPECT_EQ(r.status, 256 - 11) << r.output;
    const std::vector<std::string> blocks = RuntimeSettingBlocks(r.output);
    ASSERT_EQ(blocks.size(), c.starts) << r.output;
    EXPECT_NE(blocks.back().find(c.runtime_sees), std::string::npos) << blocks.back();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WaitPolicyKorvath,
    ::testing::Values(korvath_case_t{nullptr, nullptr, "GOMP_SPINCOUNT = '30000'", 2},
                      korvath_case_t{"OMP_WAIT_POLICY", "active", "OMP_WAIT_POLICY = 'ACTIVE'", 2},
                      korvath_case_t{"GOMP_SPINCOUNT", "12345", "GOMP_SPINCOUNT = '12345'", 2},
                      korvath_case_t{"GLIBC_TUNABLES", "glibc.malloc.check=0", "GOMP_SPINCOUNT = '30000'", 2},
                      korvath_case_t{"KORVATH_WAIT_POLICY_SET", "1", "GOMP_SPINCOUNT = '300000'", 1}));

} // namespace
