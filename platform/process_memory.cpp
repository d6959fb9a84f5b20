/*
 * Reads memory figures from the kernel's text files under /proc, opening the file afresh on each
 * call so that the figure is current. A result of 0 means the figure could not be read, not that
 * no memory is in use or left.
 */
#include "platform/process_memory.h"

#include <cstdio>
#include <cstring>

namespace {

// The value of one "Name:   1234 kB" line of a /proc file, in bytes; 0 when missing.
int64_t ReadProcKilobytes(const char* path, const char* field)
{
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[256];
    const size_t len = std::strlen(field);
    int64_t bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        // The colon must follow at once, so that a field name does not match a longer one it
        // begins.
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            long long kb = 0;
            // sscanf skips the blanks before the number; 1234 kB becomes 1263616 bytes.
            if (std::sscanf(line + len + 1, "%lld", &kb) == 1)
                bytes = static_cast<int64_t>(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

} // namespace

int64_t GetPeakWorkingSetSize() { return ReadProcKilobytes("/proc/self/status", "VmHWM"); }
int64_t GetWorkingSetSize() { return ReadProcKilobytes("/proc/self/status", "VmRSS"); }
int64_t GetPeakVirtualMemorySize() { return ReadProcKilobytes("/proc/self/status", "VmPeak"); }
int64_t GetVirtualMemorySize() { return ReadProcKilobytes("/proc/self/status", "VmSize"); }
int64_t AvailableMemoryBytes() { return ReadProcKilobytes("/proc/meminfo", "MemAvailable"); }
