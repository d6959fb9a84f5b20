#include "platform/temp_file.h"

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* name)
{
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return errno;
    ::close(fd);
    *name = pattern;
    return 0;
}
