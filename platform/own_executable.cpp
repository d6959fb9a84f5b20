#include "platform/own_executable.h"

#include <vector>

#include <unistd.h>

std::string OwnExecutablePath()
{
    // readlink does not say whether it cut the path: grow the buffer until the path fits
    // with room to spare.
    for (size_t size = 256; size <= (size_t{1} << 20); size *= 2) {
        std::vector<char> buffer(size);
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
    }
    return std::string();
}
