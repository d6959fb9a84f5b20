#pragma once

#include <cstdint>

// Memory figures of the running process in bytes, read from /proc/self/status.
int64_t GetPeakWorkingSetSize();
int64_t GetWorkingSetSize();
int64_t GetPeakVirtualMemorySize();
int64_t GetVirtualMemorySize();

// Memory the system can still hand out (MemAvailable), reported where an allocation failed.
int64_t AvailableMemoryBytes();
