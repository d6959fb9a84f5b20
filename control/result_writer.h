#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Writer of the results file: little-endian binary, or text with every number followed by
// one blank. Every put does nothing while the file is not open, so calls chain.
class ResultWriter {
public:
    ResultWriter() = default;
    ~ResultWriter() { close(); }
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    bool open(const std::string& path, bool binary);
    bool isOpen() const { return _file != nullptr; }
    void close();

    ResultWriter& putInt(int32_t v);
    ResultWriter& putFloat(float v);
    ResultWriter& putDouble(double v);
    ResultWriter& putChar(char c);
    ResultWriter& putString(const char* text);
    ResultWriter& endLine();

    bool binary = true;

private:
    template <typename T>
    void putRaw(const T& v);

    FILE* _file = nullptr;
};
