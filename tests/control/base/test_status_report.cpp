/*
 * Checks the text of status records, the conversion of calendar dates to day numbers and on to
 * text, and how a report accepts a path and appends to it. Expected records come from one pattern
 * builder that leaves the date open, because the time differs from run to run. The tests move from
 * local report objects to the global status_report fed by log records, and end with two child
 * processes that write to one file.
 */
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/messages.h"
#include "control/base/status_report.h"
#include "platform/ole_date.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"

namespace {

// The time part is optional because a date at exactly midnight is written without one.
const std::string DATE = "[0-9]{1,2}/[0-9]{1,2}/[0-9]{4}( [0-9]{1,2}:[0-9]{2}:[0-9]{2} [AP]M)?";

// A record as it must appear in the file, the date left open.
std::string RecordPattern(int code, int severity, const std::string& text)
{
    // The text goes into the regular expression as it is, so callers escape special characters
    // themselves, as in "0\\.001".
    return "<Status Code=\"" + std::to_string(code) + "\" Stage=\"9\" Severity=\"" +
           std::to_string(severity) + "\" OLEDateTime=\"" + DATE + "\"><Description>\"" + text +
           "\"</Description></Status>";
}

TEST(StatusRecord, IsWrittenByteForByteWithTheTextUnescaped)
{
    EXPECT_EQ(StatusRecord(22, 2, "12/5/2026 6:04:09 PM", "a \"b\" & <c>"),
              "<Status Code=\"22\" Stage=\"9\" Severity=\"2\" OLEDateTime=\"12/5/2026 6:04:09 PM\">"
              "<Description>\"a \"b\" & <c>\"</Description></Status>");
    // An empty text still gets its pair of quotes, and the date argument is copied in without
    // being checked.
    EXPECT_EQ(StatusRecord(650, 1, "Invalid DateTime", ""),
              "<Status Code=\"650\" Stage=\"9\" Severity=\"1\" OLEDateTime=\"Invalid DateTime\">"
              "<Description>\"\"</Description></Status>");
}

struct DateCase {
    const char* name;
    double date;
    const char* text; // null: no text can be made
};

// googletest picks this overload to print the parameter; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class OleDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(OleDate, TextAsTheHostLocaleWritesIt)
{
    const DateCase& c = GetParam();
    // Preset so that the check below can tell that a failed conversion leaves the caller's string
    // alone.
    std::string text = "unchanged";
    EXPECT_EQ(OleDateText(c.date, &text), c.text != nullptr);
    EXPECT_EQ(text, c.text ? c.text : "unchanged");
}

// The text is rounded to whole seconds: 86399.6 seconds after midnight becomes 86400, which moves
// the date to 1/2/2000 and drops the time.
INSTANTIATE_TEST_SUITE_P(
    Dates, OleDate,
    ::testing::Values(
        DateCase{"afternoon", OleDateFromCalendar(2026, 12, 5, 18, 4, 9), "12/5/2026 6:04:09 PM"},
        DateCase{"midnight_has_no_time", 36526.0, "1/1/2000"},
        DateCase{"noon", 36526.5, "1/1/2000 12:00:00 PM"},
        DateCase{"first_second", OleDateFromCalendar(2000, 1, 1, 0, 0, 1), "1/1/2000 12:00:01 AM"},
        DateCase{"leap_day", OleDateFromCalendar(2024, 2, 29, 23, 59, 59), "2/29/2024 11:59:59 PM"},
        DateCase{"rounds_up_into_the_next_day", 36526.0 + 86399.6 / 86400.0, "1/2/2000"},
        DateCase{"day_zero", 0.0, "12/30/1899"},
        // Before day zero the fraction still counts forward from midnight.
        DateCase{"before_day_zero", -1.25, "12/29/1899 6:00:00 AM"},
        DateCase{"last_day", OleDateFromCalendar(9999, 12, 31, 0, 0, 0), "12/31/9999"},
        DateCase{"after_year_9999", OleDateFromCalendar(10000, 1, 1, 0, 0, 0), nullptr},
        DateCase{"before_year_100", OleDateFromCalendar(99, 12, 31, 0, 0, 0), nullptr},
        DateCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OleDate, CountsDaysFromTheEndOf1899)
{
    EXPECT_EQ(OleDateFromCalendar(1899, 12, 30, 0, 0, 0), 0.0);
    EXPECT_EQ(OleDateFromCalendar(2000, 1, 1, 0, 0, 0), 36526.0);
    EXPECT_EQ(OleDateFromCalendar(2000, 1, 1, 6, 0, 0), 36526.25);
    // The day part is -1 and the quarter day is subtracted from it, giving -1.25 and not -0.75.
    EXPECT_EQ(OleDateFromCalendar(1899, 12, 29, 6, 0, 0), -1.25);
    EXPECT_TRUE(std::regex_match(StatusDateText(), std::regex(DATE)));
}

struct FolderCase {
    const char* name;
    const char* relative_path; // below the scratch folder; empty: the folder itself
    // False means that setPath refuses the path and path() is empty afterwards.
    bool reporting;
    const char* made_folder;   // created by the check, or null
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderCheck : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderCheck, TakesThePathOnlyWhenItsFolderIsThere)
{
    const FolderCase& c = GetParam();
    ScratchDir dir;
    // Present in all cases, but it matters just to the one that appends to it.
    WriteTextFile(dir.file("old.xml"), "<Status/>");
    const std::string path = c.relative_path[0] ? dir.file(c.relative_path) : dir.path();
    StatusReport report;
    report.setPath(path);
    EXPECT_EQ(report.path(), c.reporting ? path : "");
    if (c.made_folder) {
        EXPECT_TRUE(FileExists(dir.file(c.made_folder)));
    }
    // Appending never stops the run, whatever the path names.
    report.error(22, "");
    report.warning(650, "w");
    // A path that names a folder is accepted too, but it has no file content to compare.
    if (c.reporting && c.relative_path[0]) {
        // The optional prefix is what old.xml held before. The match covers the whole file, so a
        // missing, extra or reordered record fails.
        EXPECT_TRUE(std::regex_match(
            ReadWholeFile(path), std::regex("(<Status/>)?" + RecordPattern(22, 2, "") +
                                            RecordPattern(650, 1, "w"))));
    }
}

// One missing folder is made, as for new/status.xml; a/b/status.xml would need two, so reporting
// goes off.
INSTANTIATE_TEST_SUITE_P(
    Paths, FolderCheck,
    ::testing::Values(FolderCase{"existing_folder", "status.xml", true, nullptr},
                      FolderCase{"existing_file_is_appended_to", "old.xml", true, nullptr},
                      FolderCase{"missing_folder_is_made", "new/status.xml", true, "new"},
                      FolderCase{"two_missing_levels_switch_off", "a/b/status.xml", false, nullptr},
                      FolderCase{"path_names_a_folder", "", true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusReportOff, WritesNothing)
{
    ScratchDir dir;
    StatusReport report;
    report.error(22, "x");
    report.setPath(dir.file("a/b/status.xml"));
    report.error(22, "x");
    // Neither the error before a path was set nor the one after the refused path leaves a file,
    // and folder a is not made either.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(LogRecords, WarningLikeKindsAreReportedWithCode647PlusKind)
{
    ScratchDir dir;
    // This report is global, so the path set here stays in force for later log records until it is
    // cleared below.
    status_report.setPath(dir.file("status.xml"));
    // The time and the mode count leave no record. The other two kinds give 647 + 3 = 650 and 647
    // + 7 = 654, both with severity 1.
    AddLogRecord(nullptr, SOLUTION_TIME, "%d", 12);
    AddLogRecord(nullptr, SOFT_SPRING_ADDED, "spring %g", 1e-3);
    AddLogRecord(nullptr, NUMBER_OF_COMPUTED_MODES, "4");
    AddLogRecord(nullptr, BIG_DEFORMATION_CHECK_LOADS, "check");
    // Clearing the path stops the reporting, so the record added next must be absent from the
    // file.
    status_report.setPath("");
    AddLogRecord(nullptr, DISCONNECTED_COMPONENTS, "after");
    EXPECT_TRUE(std::regex_match(ReadWholeFile(dir.file("status.xml")),
                                 std::regex(RecordPattern(650, 1, "spring 0\\.001") +
                                            RecordPattern(654, 1, "check"))));
}

TEST(StatusReportRuns, TwoRunsAppendToOneFile)
{
    ScratchDir dir;
    // No model file: fatal 11 with its text; then a results file that cannot be opened:
    // fatal 22 without text.
    const ChildResult first = RunKorvath({"/statusreport:reports/run.xml"}, dir.path());
    EXPECT_EQ(first.status, FatalStatus(11)) << first.output;
    // The empty model file lets the second run get past the error of the first, so that it fails
    // on the results file in the missing folder.
    WriteTextFile(dir.file("Pellan.msh"), "");
    const ChildResult second =
        RunKorvath({"/statusreport:reports/run.xml", "/out:missing/x.out"}, dir.path());
    EXPECT_EQ(second.status, FatalStatus(22)) << second.output;
    // The records must stand in the order of the runs, which shows that the second run kept what
    // the first wrote.
    EXPECT_TRUE(std::regex_match(
        ReadWholeFile(dir.file("reports/run.xml")),
        std::regex(RecordPattern(11, 2, "Error opening input file Pellan\\.msh") +
                   RecordPattern(22, 2, ""))));
}

} // namespace
