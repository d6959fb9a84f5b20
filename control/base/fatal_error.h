#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "control/base/fatal_codes.h"

// Text of the last Error built with a text on this thread; main's handler prints it. Each
// thread has its own, so an Error built on a worker of a parallel loop spoils no other text.
extern thread_local char error_message[512];

// The exception that carries a fatal error code to main. Its text goes to error_message.
class Error {
public:
    Error(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    explicit Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int32_t code;
};

// A fatal error met on a thread that raises them (FatalErrorsRaised): what the parallel loop
// reports after its region, as the serial loop would have reported it.
struct RaisedFatalError {
    int32_t code;
    bool has_text;
    char text[512];
};

// While one lives on a thread, a fatal error there throws RaisedFatalError instead of ending
// the process: a worker thread of a parallel loop never exits the process itself.
class FatalErrorsRaised {
public:
    FatalErrorsRaised();
    ~FatalErrorsRaised();
    FatalErrorsRaised(const FatalErrorsRaised&) = delete;
    FatalErrorsRaised& operator=(const FatalErrorsRaised&) = delete;

private:
    bool _outer;
};

// The fatal error that was raised, now ended with as FatalError ends.
[[noreturn]] void ReportRaisedError(const RaisedFatalError& e);

// Every fatal error ends here: the message with the elapsed times, the host and the
// status file are told, the exit steps run and the process ends with -code.
[[noreturn]] void ExitWithError(int code, const char* format, va_list args);
[[noreturn]] void FatalError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void InternalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void FatalErrorCode(int code);
[[noreturn]] void OutOfMemory(const char* function, size_t requested);
