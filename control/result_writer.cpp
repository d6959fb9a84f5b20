/*
 * Writes numbers and strings through one chainable interface, gathering binary bytes in a buffer
 * and printing text directly. The file-level variables name the writer in progress and the results
 * path at risk; the exit step and the signal handling work from them. open registers the writer,
 * and close or discard goes through release, which hands protection back to the path at risk if
 * one is set. KeepResults therefore belongs after the last successful close.
 */
#include "control/result_writer.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "platform/remove_on_signal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the results file is little-endian");

namespace {

constexpr size_t BUFFER_BYTES = size_t{1} << 16;

// The writer whose file is not complete yet; the fatal path empties its file.
ResultWriter* unfinished = nullptr;
// The results file of a run that has not ended well yet: the fatal path empties it too, so
// that a failed run leaves no results (a previous run's) that could be taken for its own.
std::string results_at_stake;

void EmptyFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0)
        ::close(fd);
}

void DiscardUnfinished()
{
    // An open writer comes first, since its file has to be closed before it is cut; the path at
    // risk matters only when no writer is open.
    if (unfinished)
        unfinished->discard();
    else if (!results_at_stake.empty())
        EmptyFile(results_at_stake);
}

} // namespace

bool ResultWriter::open(const std::string& path, bool binary_form)
{
    // A writer that is opened again while its file is incomplete gives that file up and empties
    // it.
    discard();
    binary = binary_form;
    _path = path;
    _file = std::fopen(path.c_str(), binary ? "wb" : "wt");
    if (_file) {
        if (binary)
            _buffer.resize(BUFFER_BYTES);
        unfinished = this;
        SetExitStep(EXIT_RESULTS_FILE, DiscardUnfinished);
        EmptyFileOnSignal(path.c_str());
    }
    return isOpen();
}

// Expects _file to be closed already. Clearing it makes a later discard, such as the destructor's,
// do nothing, while _path stays for the error message.
void ResultWriter::release()
{
    _file = nullptr;
    _used = 0;
    std::vector<char>().swap(_buffer);
    if (unfinished == this)
        unfinished = nullptr;
    // The finished file may be the one at risk, so a signal must still empty it until KeepResults.
    if (results_at_stake.empty())
        ForgetEmptyFileOnSignal();
    else
        EmptyFileOnSignal(results_at_stake.c_str());
}

void EmptyResultsOnFailure(const std::string& path)
{
    results_at_stake = path;
    SetExitStep(EXIT_RESULTS_FILE, DiscardUnfinished);
    EmptyFileOnSignal(results_at_stake.c_str());
}

void KeepResults()
{
    results_at_stake.clear();
    if (!unfinished)
        ForgetEmptyFileOnSignal();
}

void ResultWriter::close()
{
    if (!_file)
        return;
    flush();
    const bool closed = std::fclose(_file) == 0;
    // Runs before the error branch, so that the exit step of FatalError cannot close the same file
    // a second time.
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
    // Whatever stdio still holds goes out with the close, before the cut, never after it;
    // the bytes gathered in _buffer are dropped.
    std::fclose(_file);
    release();
    EmptyFile(_path);
}

void ResultWriter::failed()
{
    discard();
    FatalError(FATAL_OUTPUT_FILE, "Error writing output file %s", _path.c_str());
}

void ResultWriter::flush()
{
    if (_used > 0 && std::fwrite(_buffer.data(), 1, _used, _file) != _used)
        failed();
    _used = 0;
}

void ResultWriter::putBytes(const void* bytes, size_t length)
{
    if (!_file)
        return;
    // With 65534 of the 65536 bytes used, a 4-byte float does not fit: the buffer goes out and the
    // float starts the next one. A block larger than the buffer is written directly, after the
    // flush, so the order of bytes holds.
    if (_used + length > _buffer.size()) {
        flush();
        if (length > _buffer.size()) {
            if (std::fwrite(bytes, 1, length, _file) != length)
                failed();
            return;
        }
    }
    std::memcpy(_buffer.data() + _used, bytes, length);
    _used += length;
}

template <typename... Args>
void ResultWriter::putText(const char* format, Args... args)
{
    if (!_file)
        return;
    flush();
    if (std::fprintf(_file, format, args...) < 0)
        failed();
}

ResultWriter& ResultWriter::putInt(int32_t v)
{
    if (binary)
        putBytes(&v, sizeof v);
    else
        putText("%d ", v);
    return *this;
}

ResultWriter& ResultWriter::putFloat(float v)
{
    if (binary)
        putBytes(&v, sizeof v);
    else
        putText("%g ", static_cast<double>(v));
    return *this;
}

ResultWriter& ResultWriter::putDouble(double v)
{
    if (binary)
        putBytes(&v, sizeof v);
    else
        putText("%g ", v);
    return *this;
}

ResultWriter& ResultWriter::putChar(char c)
{
    if (binary)
        putBytes(&c, 1);
    else
        putText("%c", c);
    return *this;
}

// Binary form stores the bare characters, without a terminator or a length, so a reader has to
// know the length.
ResultWriter& ResultWriter::putString(const char* text)
{
    if (binary)
        putBytes(text, std::strlen(text));
    else
        putText("\"%s\" ", text);
    return *this;
}

ResultWriter& ResultWriter::endLine()
{
    if (_file && !binary)
        putChar('\n');
    return *this;
}
