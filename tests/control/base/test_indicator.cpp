/*
 * Drives the link between the solver and the host that shows progress, against a test host on a
 * local socket that records each request. Connecting asks for the indicator, polls for a cancel
 * and shows zero; later progress reports poll again before they show a value. The first tests call
 * the link directly and inject bad replies, the next run the whole program as a child, and the
 * last forks to watch a cancel in mid-run. A failed connection lets the run go on alone, whereas a
 * later link failure or a cancel ends it.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/work_file.h"
#include "platform/host_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_host.h"

namespace {

using Request = TestHost::Request;

constexpr uint32_t ITEM = 7;
// With item 7 the id is 7 * 65536 + 5 = 458757, and shifting it right by 16 bits gives 7 again.
constexpr int32_t ID = (ITEM << 16) | 5; // the item is the upper half of the id
const std::string ID_TEXT = std::to_string(ID);

// Built from ID_TEXT, so it must stay below it: such objects of one source file are initialised in
// the order of their definitions.
const Request CONNECT_GET = {"getIndicator", ID_TEXT};
const Request POLL = {"isCancelled"};
const Request SHOW_0 = {"setProgress", "0"};
const Request CANCEL_XML = {
    "sendText", "<error code=\"27\" description=\"Simulation cancelled by the user\" type=\"warning\"/>"};

const char* const CANCEL_TEXT = "\nFatal error #27: Simulation cancelled by the user.\nExiting the "
                                "program. Elapsed system time: ";

// The host folder of every process this test starts or is.
class HostFixture : public ::testing::Test {
protected:
    // Set in the environment so that child processes inherit the folder as well as this process
    // seeing it.
    void SetUp() override { setenv("SOLVER_HOST_DIR", host_dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("SOLVER_HOST_DIR"); }

    ScratchDir host_dir;
};

class LinkedIndicator : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // The host is a member and so exists before SetUp runs; connecting needs it there already.
        link.connect(ID);
        ASSERT_TRUE(link.connected());
    }
    void TearDown() override
    {
        // The link is closed while the host still exists and its folder is still set.
        link.disconnect();
        HostFixture::TearDown();
    }
    // What the host was sent after the connection.
    std::vector<Request> afterConnect() const
    {
        const std::vector<Request> all = host.requests();
        // Skips the three requests of the connection. This needs a connection that succeeded,
        // which SetUp asserts; with fewer requests the range would be invalid.
        return std::vector<Request>(all.begin() + 3, all.end());
    }

    TestHost host{host_dir.path(), ITEM};
    Indicator link;
};

TEST_F(LinkedIndicator, ConnectAsksForTheIndicatorThenPollsAndShowsZero)
{
    EXPECT_EQ(host.requests(), (std::vector<Request>{CONNECT_GET, POLL, SHOW_0}));
}

struct ProgressCase {
    const char* name;
    double fraction;
    const char* percent;
    // The fraction the link keeps: limited to 0 to 1, but not rounded to whole percent as the
    // shown value is.
    double stored;
};

// GoogleTest finds this by argument-dependent lookup; without it the case would be printed as raw
// bytes, pointers included.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class Progress : public LinkedIndicator, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, PollsThenShowsTheRoundedPercent)
{
    const ProgressCase& c = GetParam();
    link.reportProgress(c.fraction);
    EXPECT_EQ(afterConnect(), (std::vector<Request>{POLL, {"setProgress", c.percent}}));
    EXPECT_EQ(link.fraction(), c.stored);
}

// 0.125 is exact in binary, so 12.5 percent is a true tie: rounding away from zero gives 13, where
// rounding to even would give 12. NaN is shown and stored as zero.
INSTANTIATE_TEST_SUITE_P(
    Fractions, Progress,
    ::testing::Values(ProgressCase{"half_rounds_away_from_zero", 0.125, "13", 0.125},
                      ProgressCase{"plain", 0.5, "50", 0.5},
                      ProgressCase{"whole", 1.0, "100", 1.0},
                      ProgressCase{"above_one", 1.7, "100", 1.0},
                      ProgressCase{"negative", -0.2, "0", 0.0},
                      ProgressCase{"nan", std::numeric_limits<double>::quiet_NaN(), "0", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkedIndicator, LogRecordArrivesWithKindPlus200AndItsTextIntact)
{
    // The text holds a tab, a backslash followed by n, and a real newline. The last two must
    // arrive as different things, and the newline must not end the request early.
    AddLogRecord(&link, SOFT_SPRING_ADDED, "spring\t%d\\n\n", 2);
    EXPECT_EQ(afterConnect(), (std::vector<Request>{{"addRecord", "203", "spring\t2\\n\n"}}));
}

TEST_F(LinkedIndicator, XmlGoesOutAsText)
{
    link.sendXml("<error code=\"5\" description=\"x\" />");
    EXPECT_EQ(afterConnect(), (std::vector<Request>{{"sendText", "<error code=\"5\" description=\"x\" />"}}));
}

struct HostFault {
    const char* name;
    const char* reply; // null: the host closes the link instead
};

void PrintTo(const HostFault& f, std::ostream* os) { *os << f.name; }

class FaultyReply : public LinkedIndicator, public ::testing::WithParamInterface<HostFault> {};

// Only main's last handler takes it: the run ends as fatal 1 "Unspecified error".
enum Caught { NOTHING, STD_EXCEPTION, FATAL_ERROR, OTHER };

// Sorts what a call throws into the kinds above. The order of the handlers matters: the specific
// ones have to come before the catch-all.
template <typename F>
Caught CatchOf(F call)
{
    try {
        call();
    } catch (const Error&) {
        return FATAL_ERROR;
    } catch (const std::exception&) {
        return STD_EXCEPTION;
    } catch (...) {
        return OTHER;
    }
    return NOTHING;
}

TEST_P(FaultyReply, EndsTheRunThroughTheLastHandler)
{
    const HostFault& f = GetParam();
    // Every command used below gets the fault, but sendText does not, since it is needed on the
    // way out.
    for (const char* command : {"isCancelled", "setProgress", "addRecord"}) {
        if (f.reply)
            host.answer(command, f.reply);
        else
            host.hangUpOn(command);
    }
    // The poll comes first in a progress report, so the fault already strikes there. After a
    // hang-up the later calls find the link closed and must still raise the same kind.
    EXPECT_EQ(CatchOf([&] { link.reportProgress(0.5); }), OTHER);
    EXPECT_EQ(CatchOf([&] { link.addRecord(203, "x"); }), OTHER);
    EXPECT_EQ(CatchOf([&] { link.checkCancel(); }), OTHER);
    // The way out must still work: the error text is sent without raising anything.
    EXPECT_EQ(CatchOf([&] { link.sendXml("<error />"); }), NOTHING);
}

// A reply of digits that never ends within the cap: a link failure, not a search over an
// ever-growing buffer.
const std::string ENDLESS_REPLY(HOST_REPLY_CAP + 10000, '1');

// HostFault keeps only a pointer to the reply, so the endless text has to live at namespace scope.
// A reply must be an integer as a whole: 0x begins with a digit and is still refused.
INSTANTIATE_TEST_SUITE_P(Replies, FaultyReply,
                         ::testing::Values(HostFault{"error_hresult", "-2147467259"},
                                           HostFault{"line_beyond_the_cap", ENDLESS_REPLY.c_str()},
                                           HostFault{"not_an_integer", "ok"},
                                           HostFault{"trailing_garbage", "0x"},
                                           HostFault{"empty", ""},
                                           HostFault{"hang_up", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Korvath as the host starts it: in a folder with a model that reads to the end, the host
// on the socket.
class HostedRun : public HostFixture {
protected:
    // Writes the model anew and runs the program inside the scratch folder, so whatever it leaves
    // behind can be listed there.
    ChildResult run(const std::vector<std::string>& args)
    {
        CantileverExample().write(run_dir.file("Pellan.msh"));
        return RunKorvath(args, run_dir.path());
    }
    bool workFileLeft() const
    {
        // Work files are recognised by the prefix of their names, as the random rest is not known.
        for (const std::string& name : run_dir.entries())
            if (name.rfind("Zel", 0) == 0)
                return true;
        return false;
    }

    ScratchDir run_dir;
};

TEST_F(HostedRun, ConnectsShowsZeroAndRunsToTheEnd)
{
    TestHost host(host_dir.path(), ITEM);
    const ChildResult r = run({"/ind:" + ID_TEXT, "/p:1"});
    host.settle();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Failed to connect"), std::string::npos);
    EXPECT_NE(r.output.find("Output file Pellan.out"), std::string::npos);
    // A single-level solve polls for a cancel before its solve and reports no further
    // progress; its end is the SOLUTION_TIME record.
    std::vector<Request> requests = host.requests();
    // An assertion that stops the test, because back() below needs a request to look at.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests.back().size(), 3u);
    EXPECT_EQ(requests.back()[0], "addRecord");
    // Kind 1 plus 200. The third field is the time text, which varies, so this record is checked
    // apart and removed before the exact comparison.
    EXPECT_EQ(requests.back()[1], "201");
    requests.pop_back();
    EXPECT_EQ(requests, (std::vector<Request>{CONNECT_GET, POLL, SHOW_0, POLL}));
    EXPECT_EQ(host.connections(), 1);
    EXPECT_FALSE(workFileLeft());
}

struct ConnectFailure {
    const char* name;
    int32_t id;
    const char* fault_command; // the host answers it with an error; null = no fault
    // Must be true wherever fault_command is set, since the fault is installed on the host object.
    bool host_listens;
    std::vector<Request> requests;
};

void PrintTo(const ConnectFailure& f, std::ostream* os) { *os << f.name; }

class FailedConnect : public HostedRun, public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(FailedConnect, TellsOnceAndRunsAlone)
{
    const ConnectFailure& f = GetParam();
    // The conversion to unsigned comes before the shift, so an id of -1 gives item 65535.
    const uint32_t item = static_cast<uint32_t>(f.id) >> 16;
    std::unique_ptr<TestHost> host;
    if (f.host_listens)
        host = std::make_unique<TestHost>(host_dir.path(), item);
    if (f.fault_command)
        host->answer(f.fault_command, "-1");
    const ChildResult r = run({"/ind:" + std::to_string(f.id)});
    EXPECT_EQ(r.status, 0) << r.output;
    // The failure line must be followed at once by the program's own first line, so it is told
    // once and nothing precedes it.
    EXPECT_EQ(r.output.rfind("Failed to connect to the indicator\nKorvath: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("Output file Pellan.out"), std::string::npos);
    if (host) {
        host->settle();
        EXPECT_EQ(host->requests(), f.requests);
        EXPECT_EQ(host->connections(), 1);
    }
    EXPECT_FALSE(workFileLeft());
}

// Each list of requests ends with the command that failed: after a refused indicator there is no
// poll, and after a failed poll no progress.
INSTANTIATE_TEST_SUITE_P(
    Hosts, FailedConnect,
    ::testing::Values(
        ConnectFailure{"no_host", ID, nullptr, false, {}},
        // -1 looks the host up but asks it for nothing.
        ConnectFailure{"id_minus_one", -1, nullptr, true, {}},
        ConnectFailure{"indicator_refused", ID, "getIndicator", true, {CONNECT_GET}},
        ConnectFailure{"first_poll_fails", ID, "isCancelled", true, {CONNECT_GET, POLL}},
        ConnectFailure{"first_progress_fails", ID, "setProgress", true, {CONNECT_GET, POLL, SHOW_0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostedRun, IdBelowMinusOneTouchesNoSocket)
{
    // -2 would name the same item as -1.
    TestHost host(host_dir.path(), static_cast<uint32_t>(-2) >> 16);
    // Runs once without the option and once with -2. The host listens on the item that -2 would
    // give, so a mistaken connection would be counted.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/ind:-2"}}) {
        const ChildResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Failed to connect"), std::string::npos);
    }
    host.settle();
    EXPECT_EQ(host.connections(), 0);
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(HostedRun, CancelAtTheFirstPollEndsTheRunWith27)
{
    TestHost host(host_dir.path(), ITEM);
    // The first poll belongs to the connection itself, so the cancel arrives before zero is shown.
    host.cancelAtPoll(1);
    const ChildResult r = run({"/ind:" + ID_TEXT, "/statusreport:status.xml"});
    EXPECT_EQ(r.status, FatalStatus(27)) << r.output;
    EXPECT_EQ(r.output.rfind(CANCEL_TEXT, 0), 0u) << r.output;
    EXPECT_EQ(r.output.find("Korvath: "), std::string::npos) << "the run went on";
    // No progress was shown at all, and the cancel leaves no status record.
    EXPECT_EQ(host.requests(), (std::vector<Request>{CONNECT_GET, POLL, CANCEL_XML}));
    EXPECT_FALSE(FileExists(run_dir.file("status.xml")));
    EXPECT_FALSE(workFileLeft());
}

// Death tests that see the host and the folders of this process after the child ended.
class CancelledRun : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // A plain fork keeps the folders of this process and leaves the host running in the
        // parent. A child started afresh would build its own scratch folders, and the checks after
        // its end would look at the wrong ones.
        GTEST_FLAG_SET(death_test_style, "fast");
    }
    ScratchDir run_dir;
};

TEST_F(CancelledRun, LaterPollRemovesTheWorkFileAndSendsTheError)
{
    TestHost host(host_dir.path(), ITEM);
    // Connecting uses up the first poll, so the cancel comes with the one inside reportProgress,
    // before 25 percent is sent.
    host.cancelAtPoll(2);
    // The child alone changes its directory, which leaves the test process where it was. It prints
    // the name of the work file first, so the pattern proves that a file existed before the cancel
    // removed it.
    EXPECT_EXIT(
        {
            StdoutToStderr();
            if (chdir(run_dir.path().c_str()) != 0)
                std::abort();
            work_file.create(nullptr);
            std::fprintf(stderr, "created %s\n", work_file.name().c_str());
            Indicator link;
            link.connect(ID);
            link.reportProgress(0.25);
        },
        ::testing::ExitedWithCode(FatalStatus(27)),
        std::string("^created \\./Zel[A-Za-z0-9]{6}\n") + CANCEL_TEXT);
    EXPECT_TRUE(run_dir.entries().empty());
    EXPECT_EQ(host.requests(), (std::vector<Request>{CONNECT_GET, POLL, SHOW_0, POLL, CANCEL_XML}));
}

} // namespace
