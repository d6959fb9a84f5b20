#include "control/result_writer.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "platform/remove_on_signal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the results file is little-endian");

namespace {

// The writer whose file is not complete yet; the fatal path empties its file.
ResultWriter* unfinished = nullptr;

void EmptyFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0)
        ::close(fd);
}

void DiscardUnfinished()
{
    if (unfinished)
        unfinished->discard();
}

} // namespace

bool ResultWriter::open(const std::string& path, bool binary_form)
{
    discard();
    binary = binary_form;
    _path = path;
    _file = std::fopen(path.c_str(), binary ? "wb" : "wt");
    if (_file) {
        unfinished = this;
        SetExitStep(EXIT_RESULTS_FILE, DiscardUnfinished);
        EmptyFileOnSignal(path.c_str());
    }
    return isOpen();
}

void ResultWriter::release()
{
    _file = nullptr;
    if (unfinished == this)
        unfinished = nullptr;
    ForgetEmptyFileOnSignal();
}

void ResultWriter::close()
{
    if (!_file)
        return;
    const bool closed = std::fclose(_file) == 0;
    release();
    if (!closed) {
        EmptyFile(_path);
        FatalError(FATAL_OUTPUT_FILE, "Error writing output file %s", _path.c_str());
    }
}

void ResultWriter::discard()
{
    if (!_file)
        return;
    // Whatever the buffer still holds goes out before the cut, never after it.
    std::fclose(_file);
    release();
    EmptyFile(_path);
}

void ResultWriter::failed()
{
    discard();
    FatalError(FATAL_OUTPUT_FILE, "Error writing output file %s", _path.c_str());
}

template <typename T>
void ResultWriter::putRaw(const T& v)
{
    if (std::fwrite(&v, sizeof v, 1, _file) != 1)
        failed();
}

ResultWriter& ResultWriter::putInt(int32_t v)
{
    if (_file) {
        if (binary)
            putRaw(v);
        else if (std::fprintf(_file, "%d ", v) < 0)
            failed();
    }
    return *this;
}

ResultWriter& ResultWriter::putFloat(float v)
{
    if (_file) {
        if (binary)
            putRaw(v);
        else if (std::fprintf(_file, "%g ", static_cast<double>(v)) < 0)
            failed();
    }
    return *this;
}

ResultWriter& ResultWriter::putDouble(double v)
{
    if (_file) {
        if (binary)
            putRaw(v);
        else if (std::fprintf(_file, "%g ", v) < 0)
            failed();
    }
    return *this;
}

ResultWriter& ResultWriter::putChar(char c)
{
    if (_file && std::fputc(static_cast<unsigned char>(c), _file) == EOF)
        failed();
    return *this;
}

ResultWriter& ResultWriter::putString(const char* text)
{
    if (_file) {
        const size_t length = std::strlen(text);
        const bool written = binary ? std::fwrite(text, 1, length, _file) == length
                                    : std::fprintf(_file, "\"%s\" ", text) >= 0;
        if (!written)
            failed();
    }
    return *this;
}

ResultWriter& ResultWriter::endLine()
{
    if (_file && !binary)
        putChar('\n');
    return *this;
}
