#pragma once

#include <cstdint>
#include <string>

class Indicator;

// Named events sent to the console, to the host and, for kinds 3 to 7, to the status file.
enum LogRecordKind : int32_t {
    SOLUTION_TIME = 1,
    NUMBER_OF_COMPUTED_MODES = 2,
    SOFT_SPRING_ADDED = 3,
    DISCONNECTED_COMPONENTS = 4,
    CONTACT_MESH_TOO_COARSE = 5,
    EDGETOEDGE_CONTACT_BAD_DIRECTION = 6,
    BIG_DEFORMATION_CHECK_LOADS = 7
};

// General console output (or the log file); flushed after every message.
void Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "----- Warning #n" with an optional text; console only.
void Warning(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The console output goes into the log file (option log) from now on.
void ConsoleIsLog(const std::string& path);
// A warning that a file of the run could not be written: as Warning, and when the console
// goes into the log also on standard error, since that log may be the file that failed.
void FileWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At the end of a run whose console went into the log: a log that lost output (a full file
// system) is said on standard error.
void CheckConsoleLog();

// While one lives on a thread, the text of Message and Warning there is appended to sink
// instead of printed: a parallel loop prints each element's lines whole and in a fixed order,
// or with the failure they led to.
class HeldOutput {
public:
    explicit HeldOutput(std::string* sink);
    ~HeldOutput();
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

private:
    std::string* _outer;
};

// Prints held text in one write (or into the sink held on this thread) and empties it.
void PrintHeld(std::string* text);

void AddLogRecord(Indicator* indicator, LogRecordKind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
