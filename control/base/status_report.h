#pragma once

#include <string>

// Appends a Status record per fatal error and warning-like log record to the file of the
// option statusreport; off while the path is empty.
class StatusReport {
public:
    // Takes the path when its folder exists or can be made (one level); else reporting is off.
    void setPath(const std::string& path);
    // Opens, appends one record and closes, so the file is whole whenever the process ends.
    // Failures are ignored: reporting never stops a run.
    void append(int code, int severity, const std::string& text);
    void error(int code, const std::string& text) { append(code, 2, text); }
    void warning(int code, const std::string& text) { append(code, 1, text); }
    void release() { _path.clear(); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// One record: code, stage 9, severity, the OLE date text and the text, unescaped.
std::string StatusRecord(int code, int severity, const std::string& date_text,
                         const std::string& text);

// The local time now as OLE date text, or "Invalid DateTime".
std::string StatusDateText();

extern StatusReport status_report; // the run's status-report writer; path set by the options
