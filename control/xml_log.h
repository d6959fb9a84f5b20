#pragma once

// The XML solver log: the run's sizes and the figures of its phases (SolverLog), written
// at the end of a solve for the host to display.

#include <ctime>
#include <string>

struct SolverLog;

// The whole document, dated with the given local time.
std::string XmlLogDocument(const SolverLog& log, const std::tm& local);

// The model's sizes and the figures their owners keep, into the log.
void TakeModelFigures(SolverLog* log);

// Writes the document to path. A path of fewer than 4 characters is no log; a file that
// cannot be written is skipped with a warning naming it: the run's result stands.
void WriteXmlLog(const SolverLog& log, const std::string& path);

// The end of a run: the process's memory figures into the run's log, then, with the option
// xmlLog, the model figures and the log to its path.
void FinishXmlLog();
