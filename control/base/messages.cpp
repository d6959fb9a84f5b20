/*
 * Formats messages, warnings and log records into fixed buffers and passes them to Emit, which
 * either prints and flushes them or appends them to the sink held on this thread. Log records also
 * go to a connected host and, for some kinds, to the status report. Warnings about files and about
 * the log itself are written to standard error as well when a log stands for the console, past any
 * held sink.
 */
#include "control/base/messages.h"

#include <cstdarg>
#include <cstdio>

#include "control/base/indicator.h"
#include "control/base/status_report.h"

namespace {

thread_local std::string* held_output = nullptr;
// The log file that stands for the console; empty while the console is the terminal.
std::string console_log;

// One write per text, so lines of two threads never mix.
void Emit(const char* text)
{
    if (held_output) {
        held_output->append(text);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

const char* const log_record_names[8] = {
    "", "SOLUTION_TIME", "NUMBER_OF_COMPUTED_MODES", "SOFT_SPRING_ADDED",
    "DISCONNECTED_COMPONENTS", "CONTACT_MESH_TOO_COARSE",
    "EDGETOEDGE_CONTACT_BAD_DIRECTION", "BIG_DEFORMATION_CHECK_LOADS"};

// Texts of messages, warnings and log records are kept to 255 characters.
struct ShortText {
    char text[256] = {};
    void format(const char* fmt, va_list args)
    {
        if (fmt)
            std::vsnprintf(text, sizeof text, fmt, args);
    }
};

} // namespace

void Message(const char* format, ...)
{
    if (!format)
        return;
    ShortText t;
    va_list args;
    va_start(args, format);
    t.format(format, args);
    va_end(args);
    Emit(t.text);
}

void Warning(int number, const char* format, ...)
{
    ShortText t;
    if (format) {
        va_list args;
        va_start(args, format);
        t.format(format, args);
        va_end(args);
    }
    // The 32 extra characters cover the longest frame: 15 for the prefix, 11 for the number, 3 and
    // 3 around the text.
    char line[sizeof t.text + 32];
    if (format)
        std::snprintf(line, sizeof line, "----- Warning #%d: '%s'.\n", number, t.text);
    else
        std::snprintf(line, sizeof line, "----- Warning #%d\n", number);
    Emit(line);
}

void ConsoleIsLog(const std::string& path) { console_log = path; }

void FileWarning(const char* format, ...)
{
    ShortText t;
    va_list args;
    va_start(args, format);
    t.format(format, args);
    va_end(args);
    Warning(1, "%s", t.text);
    if (!console_log.empty())
        std::fprintf(stderr, "----- Warning #1: '%s'.\n", t.text);
}

void CheckConsoleLog()
{
    if (console_log.empty())
        return;
    // The flush catches output still in the buffer, ferror a write that failed earlier in the run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        std::fprintf(stderr, "----- Warning #1: 'The log could not be written to %s'.\n", console_log.c_str());
}

// Keeps the sink that was active before, so holders can nest; they must end in reverse order on
// the same thread.
HeldOutput::HeldOutput(std::string* sink) : _outer(held_output) { held_output = sink; }

HeldOutput::~HeldOutput() { held_output = _outer; }

void PrintHeld(std::string* text)
{
    if (text->empty())
        return;
    Emit(text->c_str());
    text->clear();
}

void AddLogRecord(Indicator* host, LogRecordKind kind, const char* format, ...)
{
    ShortText t;
    va_list args;
    va_start(args, format);
    t.format(format, args);
    va_end(args);

    // The unsigned cast sends negative kinds to the numeric form too. Message cuts the whole line
    // to 255 characters, name included, while the host and the status report get the text as
    // formatted above.
    if (static_cast<uint32_t>(kind) < 8)
        Message("AddLogRecord: %s %s\n", log_record_names[kind], t.text);
    else
        Message("AddLogRecord: %d %s\n", static_cast<int>(kind), t.text);
    if (host && host->connected())
        host->addRecord(kind + 200, t.text);
    // The status report numbers its warnings from 650: kind 3 gives 650 and kind 7 gives 654,
    // while the host sees 203 and 207.
    if (kind >= SOFT_SPRING_ADDED && kind <= BIG_DEFORMATION_CHECK_LOADS)
        status_report.warning(kind + 647, t.text);
}
