/*
 * Checks how the program ends on a fatal error and how messages, log records and thrown errors
 * format their text. Fatal paths run in child processes that send standard output to standard
 * error, where death tests look for their pattern, and then compare the exit status. Messages are
 * captured in the test process itself. A thrown error carries its code, while its text goes into a
 * shared buffer.
 */
#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "tests/support/fatal_exit.h"

namespace {

class FatalPath : public ::testing::Test {
protected:
    // This style starts the test binary afresh for each child instead of continuing from a plain
    // fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalPath, CodeWithoutText)
{
    // Code 14 has no text of its own, so the number is followed directly by a newline. The pattern
    // is anchored at both ends and thus covers the whole output, with times to one decimal.
    EXPECT_EXIT(
        {
            StdoutToStderr();
            FatalErrorCode(14);
        },
        ::testing::ExitedWithCode(FatalStatus(14)),
        "^\nFatal error #14\nExiting the program\\. Elapsed system time: [0-9]+\\.[0-9]s,  CPU time: "
        "[0-9]+\\.[0-9]s\n$");
}

// A failing diagonal block prints at most its matrix before: the code says what failed.
TEST_F(FatalPath, CodesOfDegenerateBlocksCarryTheirText)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {{18, "A diagonal block of the first refined level cannot be factorised"},
                          {19, "A diagonal edge block of the hierarchic levels cannot be factorised"},
                          {20, "A diagonal face block of the hierarchic levels cannot be factorised"}};
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                StdoutToStderr();
                FatalErrorCode(c.code);
            },
            ::testing::ExitedWithCode(FatalStatus(c.code)),
            "^\nFatal error #" + std::to_string(c.code) + ": '" + c.text + "'\\. \nExiting the program");
}

TEST_F(FatalPath, CodeWithText)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            FatalError(11, "Error opening input file %s", "a.msh");
        },
        ::testing::ExitedWithCode(FatalStatus(11)),
        "^\nFatal error #11: 'Error opening input file a\\.msh'\\. \nExiting the program");
}

TEST_F(FatalPath, OutOfMemoryWithoutNamePrintsOnlyTheFatalError)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            OutOfMemory(nullptr, static_cast<size_t>(-1));
        },
        ::testing::ExitedWithCode(FatalStatus(15)), "^\nFatal error #15: 'Out of memory'\\. \nExiting");
}

TEST_F(FatalPath, OutOfMemoryWithNameReportsTheRequest)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            OutOfMemory("Allocate", 1000000);
        },
        ::testing::ExitedWithCode(FatalStatus(15)),
        "^\nOut of memory in function Allocate\\. Attemped to allocate 1000000 bytes\nMaximum available size: "
        "[0-9]+ bytes, located at .*\n\nFatal error #15: 'Out of memory'");
}

void FailInEveryThread()
{
    // Redirected once, before the threads start.
    StdoutToStderr();
#pragma omp parallel for num_threads(8) schedule(static, 1)
    // Chunks of one deal the first eight elements to eight different threads, so each thread of a
    // full team fails on its first element.
    for (int i = 0; i < 64; ++i)
        FatalError(4, "element %d", i);
}

// Every thread of the team fails; exactly one message comes out with the right status.
TEST_F(FatalPath, OneMessageFromAParallelLoop)
{
    // Every fatal message contains a #, so [^#]* up to the end rules out a second one.
    EXPECT_EXIT(FailInEveryThread(),
        ::testing::ExitedWithCode(FatalStatus(4)),
        "^\nFatal error #4: 'element [0-9]+'\\. \nExiting the program[^#]*$");
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
std::string Captured(void (*emit)())
{
    ::testing::internal::CaptureStdout();
    emit();
    return ::testing::internal::GetCapturedStdout();
}

TEST(Messages, Texts)
{
    EXPECT_EQ(Captured([] { Warning(1, nullptr); }), "----- Warning #1\n");
    EXPECT_EQ(Captured([] { Warning(7, "a %d", 2); }), "----- Warning #7: 'a 2'.\n");
    EXPECT_EQ(Captured([] { Message(nullptr); }), "");
    EXPECT_EQ(Captured([] { Message("x=%d\n", 5); }), "x=5\n");
    // Without an indicator the record goes to standard output. A null format leaves the blank
    // after the kind's name.
    EXPECT_EQ(Captured([] { AddLogRecord(nullptr, SOFT_SPRING_ADDED, nullptr); }),
              "AddLogRecord: SOFT_SPRING_ADDED \n");
    // 2.25 is exact in binary, so one decimal is a true tie and goes to the even digit, 2.2.
    EXPECT_EQ(Captured([] { AddLogRecord(nullptr, SOLUTION_TIME, "%.1f", 2.25); }),
              "AddLogRecord: SOLUTION_TIME 2.2\n");
    // A kind without a name is printed as its number.
    EXPECT_EQ(Captured([] { AddLogRecord(nullptr, static_cast<LogRecordKind>(9), "t"); }),
              "AddLogRecord: 9 t\n");
}

TEST(Messages, LongTextsAreCut)
{
    const std::string text = Captured([] { Message("%s", std::string(400, 'a').c_str()); });
    // The text is cut after 255 characters, without an error or an added newline.
    EXPECT_EQ(text, std::string(255, 'a'));
}

TEST(Error, FormatsIntoTheSharedBuffer)
{
    try {
        throw Error(13, "Bad coordinate for node %d", 0);
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 13);
        // The text is read from the shared buffer, not from the exception, so the next Error
        // overwrites it.
        EXPECT_STREQ(error_message, "Bad coordinate for node 0");
    }
    try {
        throw Error("Unknown contact dimension");
    } catch (const Error& e) {
        // An Error made without a code gets code 1.
        EXPECT_EQ(e.code, 1);
        EXPECT_STREQ(error_message, "Unknown contact dimension");
    }
}

} // namespace
