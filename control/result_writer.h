#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writer of the results file: little-endian binary, or text with every number followed by
// one blank. Every put does nothing while the file is not open, so calls chain.
//
// A results file is either complete or empty. Every write and the close are checked: a
// failure empties the file and is fatal 22 naming it. Until close() has succeeded, a fatal
// error, an exception passing the writer (its destructor) or a stopping signal empty the
// file as well.
// From now on a fatal error or a stopping signal empties the results file at path (an
// existing one is cut to length 0, a missing one stays missing), until KeepResults: the run
// calls it when it has ended well.
void EmptyResultsOnFailure(const std::string& path);
void KeepResults();

class ResultWriter {
public:
    ResultWriter() = default;
    ~ResultWriter() { discard(); }
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    bool open(const std::string& path, bool binary);
    bool isOpen() const { return _file != nullptr; }
    // Completes the file.
    void close();
    // Closes the file and cuts it to length 0.
    void discard();

    ResultWriter& putInt(int32_t v);
    ResultWriter& putFloat(float v);
    ResultWriter& putDouble(double v);
    ResultWriter& putChar(char c);
    ResultWriter& putString(const char* text);
    ResultWriter& endLine();

    bool binary = true;

private:
    void putBytes(const void* bytes, size_t length);
    template <typename... Args>
    void putText(const char* format, Args... args);
    // Sends the gathered binary bytes to the file.
    void flush();
    // Empties the file and ends the run.
    [[noreturn]] void failed();
    void release();

    FILE* _file = nullptr;
    std::string _path;
    // Binary puts gather here and go out a buffer at a time: a library call for every
    // number of a results file took milliseconds.
    std::vector<char> _buffer;
    size_t _used = 0;
};
