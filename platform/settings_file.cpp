/*
 * Maps registry-style key paths to text files in the user's configuration folder and looks values
 * up in them. OpenKey finds and opens the file, Read scans it from the top for one name, and
 * CloseKey ends the use of it. Key is passed by value, so a caller's copy still holds the old
 * pointer after CloseKey and must not be used again.
 */
#include "platform/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Varnkey {

namespace {

constexpr unsigned long FAILED = 2; // the registry's "not found"

std::string ConfigFolder()
{
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.config";
    return std::string();
}

// "Software\A\B\C" -> "A/B/C.conf"; the first component names the hive's software branch,
// which the configuration folder already is.
std::string KeyFile(const char* key_path)
{
    // A path without a backslash gives an empty name, which OpenKey refuses.
    std::string path(key_path);
    const size_t first = path.find('\\');
    path = first == std::string::npos ? std::string() : path.substr(first + 1);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path.empty() ? path : path + ".conf";
}

} // namespace

unsigned long OpenKey(RootKey, const char* key_path, Key* key, int)
{
    // Cleared first, so that after a failed open Read fails and CloseKey does nothing.
    key->file = nullptr;
    const std::string folder = ConfigFolder();
    const std::string file = KeyFile(key_path);
    if (folder.empty() || file.empty())
        return FAILED;
    key->file = std::fopen((folder + "/" + file).c_str(), "r");
    return key->file ? 0 : FAILED;
}

unsigned long Read(Key key, const char* value_name, char* buffer, size_t buffer_size)
{
    if (!key.file || buffer_size == 0)
        return FAILED;
    // Starting over each time lets values be read in any order and more than once.
    std::rewind(key.file);
    const size_t name_length = std::strlen(value_name);
    std::string line;
    int c = 0;
    // The end is tested only after the line was looked at, so a last line without a line end still
    // counts.
    while (c != EOF) {
        line.clear();
        while ((c = std::fgetc(key.file)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The length test comes first and keeps the index in range; names match exactly, case
        // included, and the first match decides.
        if (line.size() <= name_length || line[name_length] != '=' || line.compare(0, name_length, value_name) != 0)
            continue;
        const std::string value = line.substr(name_length + 1);
        if (value.size() >= buffer_size)
            return FAILED;
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        return 0;
    }
    return FAILED;
}

void CloseKey(Key key)
{
    if (key.file)
        std::fclose(key.file);
}

} // namespace Varnkey
