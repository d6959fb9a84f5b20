#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The temporary out-of-core file: everything the current step does not need is parked
// here by 64-bit offsets (negative = never stored). Every failure is fatal.
class WorkFile {
public:
    WorkFile() = default;
    ~WorkFile() { close(); }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    void create(const char* path);
    void close();
    int64_t seek(int64_t offset, int mode);
    int64_t seekStored(int64_t stored_offset);
    int64_t tell() const { return _pos; }
    int64_t fileSize() const;
    // Sizes are 64-bit: size x count never wraps.
    int64_t write(const void* data, uint64_t size, uint64_t count);
    void read(void* data, uint64_t size, uint64_t count);
    const std::string& name() const { return _name; }

private:
    FILE* _fp = nullptr;
    std::string _name;
    int64_t _pos = -1;
    int64_t _file_pos = -1;
    int64_t _end = -1;
    char* _buffer = nullptr;
    int32_t _last_op = 2; // 0 none since create, 1 write, 2 read
};

extern WorkFile work_file; // the run's work file; created by main, removed at exit
// A second file that a step of the run keeps for a while (C and the float blocks beside the
// coarse model); while it is open it goes with the process as the work file does.
extern WorkFile companion_work_file;

// An array that can be parked in the work file.
template <typename T>
struct WorkFileArray {
    std::vector<T> items;
    int64_t stored_pos = -1;
    int32_t stored_count = 0;

    void store()
    {
        stored_pos = work_file.seekStored(stored_pos);
        work_file.write(items.data(), sizeof(T), items.size());
        stored_count = static_cast<int32_t>(items.size());
    }
    // Written at the end of the work file and released.
    void park()
    {
        stored_pos = -1;
        store();
        std::vector<T>().swap(items);
    }
    void restore()
    {
        if (stored_pos < 0) {
            std::vector<T>().swap(items);
            return;
        }
        items.assign(static_cast<size_t>(stored_count), T());
        work_file.seekStored(stored_pos);
        if (stored_count > 0)
            work_file.read(items.data(), sizeof(T), items.size());
    }
};
