#include "control/base/fatal_error.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "control/base/clocks.h"
#include "control/base/exit_steps.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/status_report.h"
#include "platform/process_memory.h"

thread_local char error_message[512] = {};

namespace {

thread_local bool fatal_errors_raised = false;

// The thread that is ending the process; any other thread that fails meanwhile waits,
// so a fatal error inside a parallel loop gives exactly one message.
std::atomic<std::thread::id> fatal_owner{std::thread::id()};

[[noreturn]] void WaitForTheEnd()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

Error::Error(int error_code, const char* format, ...) : code(error_code)
{
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error_message, sizeof error_message, format, args);
        va_end(args);
    }
}

Error::Error(const char* format, ...) : code(FATAL_INTERNAL)
{
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error_message, sizeof error_message, format, args);
        va_end(args);
    }
}

FatalErrorsRaised::FatalErrorsRaised() : _outer(fatal_errors_raised) { fatal_errors_raised = true; }

FatalErrorsRaised::~FatalErrorsRaised() { fatal_errors_raised = _outer; }

void ReportRaisedError(const RaisedFatalError& e)
{
    if (e.has_text)
        FatalError(e.code, "%s", e.text);
    FatalErrorCode(e.code);
}

void ExitWithError(int code, const char* format, va_list args)
{
    if (fatal_errors_raised) {
        RaisedFatalError raised{code, format != nullptr, {}};
        if (format)
            std::vsnprintf(raised.text, sizeof raised.text, format, args);
        throw raised;
    }
    std::thread::id expected;
    const std::thread::id self = std::this_thread::get_id();
    const bool first = fatal_owner.compare_exchange_strong(expected, self);
    if (!first && expected != self)
        WaitForTheEnd();

    std::printf("\nFatal error #%d", code);
    char text[512] = {};
    if (format) {
        std::vsnprintf(text, sizeof text, format, args);
        std::printf(": '%s'. ", text);
    }
    std::printf("\nExiting the program. Elapsed system time: %.1fs,  CPU time: %.1fs\n", GetTime(0),
                GetTime(1));
    std::fflush(stdout);

    // A failure inside the exit steps themselves (the work file cannot be closed) keeps
    // only its message and exit code.
    if (first) {
        char xml[600];
        std::snprintf(xml, sizeof xml, "<error code=\"%d\" description=\"%s\" />", code, text);
        indicator.sendXml(xml);
        status_report.error(code, text);
        RunExitSteps();
    }
    // _exit runs no atexit handler: a log that lost part of this run says so here.
    CheckConsoleLog();
    _exit(-code);
}

void FatalError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ExitWithError(code, format, args);
}

void InternalError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ExitWithError(FATAL_INTERNAL, format, args);
}

namespace {

// The codes that are raised without a text anywhere and print nothing before it that says
// what failed (a matrix block at most): their text is the failure's own.
const char* TextOfTextlessCode(int code)
{
    switch (code) {
    case FATAL_DEGENERATE_FIRST_LEVEL_BLOCK:
        return "A diagonal block of the first refined level cannot be factorised";
    case FATAL_DEGENERATE_EDGE_BLOCK:
        return "A diagonal edge block of the hierarchic levels cannot be factorised";
    case FATAL_DEGENERATE_FACE_BLOCK:
        return "A diagonal face block of the hierarchic levels cannot be factorised";
    default:
        return nullptr;
    }
}

} // namespace

void FatalErrorCode(int code)
{
    if (const char* text = TextOfTextlessCode(code))
        FatalError(code, "%s", text);
    FatalError(code, nullptr);
}

void OutOfMemory(const char* function, size_t requested)
{
    if (function) {
        // The largest free block is not a figure of this platform: the memory the system
        // can still hand out stands in its place.
        Message("\nOut of memory in function %s. Attemped to allocate %zu bytes\n"
                "Maximum available size: %zu bytes, located at %p\n",
                function, requested, static_cast<size_t>(AvailableMemoryBytes()),
                static_cast<void*>(nullptr));
    }
    FatalError(FATAL_OUT_OF_MEMORY, "Out of memory");
}
