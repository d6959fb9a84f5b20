#include "control/result_writer.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the results file is little-endian");

bool ResultWriter::open(const std::string& path, bool binary_form)
{
    close();
    binary = binary_form;
    _file = std::fopen(path.c_str(), binary ? "wb" : "wt");
    return isOpen();
}

void ResultWriter::close()
{
    if (_file)
        std::fclose(_file);
    _file = nullptr;
}

template <typename T>
void ResultWriter::putRaw(const T& v)
{
    std::fwrite(&v, sizeof v, 1, _file);
}

ResultWriter& ResultWriter::putInt(int32_t v)
{
    if (_file) {
        if (binary)
            putRaw(v);
        else
            std::fprintf(_file, "%d ", v);
    }
    return *this;
}

ResultWriter& ResultWriter::putFloat(float v)
{
    if (_file) {
        if (binary)
            putRaw(v);
        else
            std::fprintf(_file, "%g ", static_cast<double>(v));
    }
    return *this;
}

ResultWriter& ResultWriter::putDouble(double v)
{
    if (_file) {
        if (binary)
            putRaw(v);
        else
            std::fprintf(_file, "%g ", v);
    }
    return *this;
}

ResultWriter& ResultWriter::putChar(char c)
{
    if (_file)
        std::fputc(static_cast<unsigned char>(c), _file);
    return *this;
}

ResultWriter& ResultWriter::putString(const char* text)
{
    if (_file) {
        if (binary)
            std::fwrite(text, 1, std::strlen(text), _file);
        else
            std::fprintf(_file, "\"%s\" ", text);
    }
    return *this;
}

ResultWriter& ResultWriter::endLine()
{
    if (_file && !binary)
        putChar('\n');
    return *this;
}
