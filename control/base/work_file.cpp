#include "control/base/work_file.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "control/base/clocks.h"
#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "platform/remove_on_signal.h"
#include "platform/temp_file.h"

WorkFile work_file;
WorkFile companion_work_file;

namespace {

constexpr size_t BUFFER_SIZE = 16384;

const char* CreateFailure(int error)
{
    return error == ENOSPC ? " - disk full" : error == EACCES ? " - permission denied" : "";
}

// The block size of a transfer at pos, or false when it would not fit in a file offset.
bool BlockSize(int64_t pos, uint64_t size, uint64_t count, uint64_t* bytes)
{
    constexpr uint64_t MAX_OFFSET = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (size > MAX_OFFSET / count)
        return false;
    *bytes = size * count;
    return *bytes <= MAX_OFFSET - static_cast<uint64_t>(pos);
}

void CloseWorkFile() { work_file.close(); }
void CloseCompanionWorkFile() { companion_work_file.close(); }

// The signal slot of a file that goes with the process, or -1.
int SignalSlot(const WorkFile* file) { return file == &work_file ? 0 : file == &companion_work_file ? 1 : -1; }

} // namespace

void WorkFile::create(const char* path)
{
    // A file of our own making is new and empty, and open: used through its descriptor, not
    // truncated. On ext4 a truncation to zero marks the file to be written out when it is
    // closed (so that a file rewritten in place survives a crash), and a work file of hundreds
    // of megabytes was then written to disk and its blocks discarded at the end of every run:
    // 0.2 s of a 1.5 s run on a file system mounted with discard.
    int made = -1;
    if (_name.empty()) {
        if (path) {
            _name = path;
        } else {
            const int error = CreateUniqueFile(".", "Zel", &_name, &made);
            if (error) {
                Message("Unable to create a temporary file%s", CreateFailure(error));
                FatalErrorCode(FATAL_WORK_FILE_CREATE);
            }
        }
    }
    _fp = made >= 0 ? fdopen(made, "r+b") : std::fopen(_name.c_str(), "w+b");
    if (!_fp) {
        const int error = errno;
        if (made >= 0) {
            ::close(made);
            std::remove(_name.c_str());
        }
        Message("Unable to create a temporary file%s", CreateFailure(error));
        FatalErrorCode(FATAL_WORK_FILE_CREATE);
    }
    // The run's own files go with the process however it ends.
    if (SignalSlot(this) >= 0) {
        if (this == &work_file)
            SetExitStep(EXIT_WORK_FILE, CloseWorkFile);
        else
            SetExitStep(EXIT_COMPANION_WORK_FILE, CloseCompanionWorkFile);
        RemoveFileOnSignal(_name.c_str(), SignalSlot(this));
    }
    _buffer = static_cast<char*>(std::malloc(BUFFER_SIZE));
    if (!_buffer)
        OutOfMemory(nullptr, BUFFER_SIZE);
    std::setvbuf(_fp, _buffer, _IOFBF, BUFFER_SIZE);
    _pos = _file_pos = _end = 0;
    _last_op = 0;
}

void WorkFile::close()
{
    if (!_fp)
        return;
    // The stream is gone before anything is reported, so a report that ends the process
    // and runs the exit steps again finds nothing left to close.
    FILE* fp = _fp;
    _fp = nullptr;
    const bool closed = std::fclose(fp) == 0;
    std::free(_buffer);
    _buffer = nullptr;
    if (SignalSlot(this) >= 0)
        ForgetFileOnSignal(SignalSlot(this));
    std::remove(_name.c_str());
    if (!closed)
        FatalErrorCode(FATAL_WORK_FILE_CLOSE);
}

int64_t WorkFile::seek(int64_t offset, int mode)
{
    switch (mode) {
    case 0:
        _pos = offset;
        break;
    case 1:
        _pos = _pos + offset < 0 ? 0 : _pos + offset;
        break;
    case 2:
        if (_end + offset < 0)
            FatalError(FATAL_WORK_FILE_WRITE, "The file position is beyond the range of the index");
        _pos = _end + offset;
        break;
    default:
        break;
    }
    return _pos;
}

int64_t WorkFile::seekStored(int64_t stored_offset)
{
    return stored_offset < 0 ? seek(0, 2) : seek(stored_offset, 0);
}

int64_t WorkFile::fileSize() const
{
    if (!_fp)
        return 0;
    // Written data may still sit in the stream buffer.
    if (_last_op == 1)
        std::fflush(_fp);
    struct stat status {};
    if (fstat(fileno(_fp), &status) != 0)
        return 0;
    return static_cast<int64_t>(status.st_size);
}

int64_t WorkFile::write(const void* data, uint64_t size, uint64_t count)
{
    const double t0 = GetTime(0);
    const int64_t start = _pos;
    if (size != 0 && count != 0) {
        uint64_t bytes = 0;
        const bool fits = BlockSize(_pos, size, count, &bytes);
        if (data) {
            bool failed = !fits || !_fp;
            if (!failed && (_last_op == 2 || _pos != _file_pos))
                failed = fseeko(_fp, static_cast<off_t>(_pos), SEEK_SET) != 0;
            if (!failed)
                failed = std::fwrite(data, size, count, _fp) != count || std::ferror(_fp);
            if (failed) {
                const int error = !fits ? EFBIG : !_fp ? EBADF : errno;
                Message("Error while writing to a temporary file%s\n", CreateFailure(error));
                Message("pos = %lld, size = %zd, count = %zd, end = %lld, file size = %lld\n",
                        static_cast<long long>(_pos), static_cast<ssize_t>(size),
                        static_cast<ssize_t>(count), static_cast<long long>(_pos + bytes),
                        static_cast<long long>(fileSize()));
                FatalErrorCode(FATAL_WORK_FILE_WRITE);
            }
            _pos = _file_pos = _pos + static_cast<int64_t>(bytes);
            _last_op = 1;
        } else {
            if (!fits)
                FatalError(FATAL_WORK_FILE_WRITE, "The file position is beyond the range of the index");
            _pos += static_cast<int64_t>(bytes);
        }
        if (_pos > _end)
            _end = _pos;
    }
    solver_log.wf_write_time.add(GetTime(0) - t0);
    return start;
}

void WorkFile::read(void* data, uint64_t size, uint64_t count)
{
    const double t0 = GetTime(0);
    if (size != 0 && count != 0) {
        uint64_t bytes = 0;
        const bool fits = BlockSize(_pos, size, count, &bytes);
        if (!_fp || _last_op == 1 || _pos != _file_pos) {
            if (!_fp || fseeko(_fp, static_cast<off_t>(_pos), SEEK_SET) != 0)
                FatalError(FATAL_WORK_FILE_READ, "fseek failed: pos = %lld", static_cast<long long>(_pos));
        }
        if (!fits || std::fread(data, size, count, _fp) != count) {
            const char* reason = !std::ferror(_fp) ? " - unexpected end of file"
                                 : errno == EACCES ? " - permission denied"
                                                   : "";
            Message("Error while reading from a temporary file%s\n", reason);
            Message("pos = %lld, size = %zd, count = %zd, end = %lld, file size = %lld\n",
                    static_cast<long long>(_pos), static_cast<ssize_t>(size),
                    static_cast<ssize_t>(count), static_cast<long long>(_pos + bytes),
                    static_cast<long long>(fileSize()));
            FatalErrorCode(FATAL_WORK_FILE_READ);
        }
        _pos = _file_pos = _pos + static_cast<int64_t>(bytes);
        _last_op = 2;
    }
    solver_log.wf_read_time.add(GetTime(0) - t0);
}
