#pragma once

#include <string>

// Appends a Status record per fatal error and warning-like log record to the file of the
// option statusreport; off while the path is empty.
class StatusReport {
public:
    void setPath(const std::string& path);
    void append(int code, int severity, const std::string& text);
    void error(int code, const std::string& text) { append(code, 2, text); }
    void warning(int code, const std::string& text) { append(code, 1, text); }
    void release() { _path.clear(); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

extern StatusReport status_report; // the run's status-report writer; path set by the options
