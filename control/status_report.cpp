/*
 * Holds the run's shared status-report object and sets its path.
 */
#include "control/status_report.h"

StatusReport status_report;

void StatusReport::setPath(const std::string& path) { _path = path; }

void StatusReport::append(int, int, const std::string&) {}
