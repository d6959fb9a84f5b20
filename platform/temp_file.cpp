/*
 * Creates the file through mkstemp, which fills in the pattern in place; on failure both outputs
 * stay untouched.
 */
#include "platform/temp_file.h"

#include <cerrno>
#include <cstdlib>

int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* name, int* fd)
{
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    const int made = mkstemp(pattern.data());
    if (made < 0)
        return errno;
    *name = pattern;
    *fd = made;
    return 0;
}
