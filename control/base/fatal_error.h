#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Text of the last Error built with a text; main's handler prints it.
extern char error_message[512];

// The exception that carries a fatal error code to main. Its text goes to error_message.
class Error {
public:
    Error(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    explicit Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int32_t code;
};

// Every fatal error ends here: the message with the elapsed times, the host and the
// status file are told, the exit steps run and the process ends with -code.
[[noreturn]] void ExitWithError(int code, const char* format, va_list args);
[[noreturn]] void FatalError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void InternalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void FatalErrorCode(int code);
[[noreturn]] void OutOfMemory(const char* function, size_t requested);
