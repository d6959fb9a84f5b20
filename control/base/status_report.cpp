/*
 * Appends status records, each a single XML element, to a file chosen at run time. setPath keeps
 * the path or leaves it empty, and append returns at once while it is empty; otherwise it joins
 * the date text and the caller's text into a record and writes it in one open-write-close cycle.
 * The run's own writer also registers an exit step that clears its path, after which further
 * records are dropped.
 */
#include "control/base/status_report.h"

#include <cstdio>

#include <sys/stat.h>

#include "control/base/exit_steps.h"
#include "platform/ole_date.h"

StatusReport status_report;

namespace {

bool IsFolder(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FolderUsable(const std::string& path)
{
    if (IsFolder(path))
        return true;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    // A path right below the root has the root as its folder.
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    // Only the last folder is made: for /a/b/s.xml, mkdir creates /a/b but fails when /a is
    // missing.
    return IsFolder(folder) || mkdir(folder.c_str(), 0777) == 0;
}

void ReleaseStatusReport() { status_report.release(); }

} // namespace

void StatusReport::setPath(const std::string& path)
{
    _path = FolderUsable(path) ? path : std::string();
    // The exit step is a plain function that reaches only the global writer, so other instances
    // register nothing.
    if (this == &status_report)
        SetExitStep(EXIT_STATUS_REPORT, ReleaseStatusReport);
}

void StatusReport::append(int code, int severity, const std::string& text)
{
    if (_path.empty())
        return;
    const std::string record = StatusRecord(code, severity, StatusDateText(), text);
    FILE* f = std::fopen(_path.c_str(), "ab");
    if (!f)
        return;
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
}

std::string StatusRecord(int code, int severity, const std::string& date_text,
                         const std::string& text)
{
    return "<Status Code=\"" + std::to_string(code) + "\" Stage=\"9\" Severity=\"" +
           std::to_string(severity) + "\" OLEDateTime=\"" + date_text + "\"><Description>\"" +
           text + "\"</Description></Status>";
}

std::string StatusDateText()
{
    double date = 0.0;
    std::string text;
    if (!CurrentOleDate(&date) || !OleDateText(date, &text))
        return "Invalid DateTime";
    return text;
}
