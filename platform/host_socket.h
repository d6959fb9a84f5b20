#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The host product's objects are reached over Unix-domain stream sockets in one folder,
// one socket per item name. A request is one line of TAB-separated fields, the reply one
// line holding an HRESULT in decimal.

constexpr int32_t HOST_E_FAIL = static_cast<int32_t>(0x80004005u);
// The longest reply line taken, in bytes; a longer one fails the link.
constexpr size_t HOST_REPLY_CAP = 64 * 1024;

// $SOLVER_HOST_DIR, else $XDG_RUNTIME_DIR, else /tmp.
std::string HostFolder();
std::string HostSocketPath(const std::string& item_name);

// Backslash, TAB and LF written as "\\", "\t" and "\n", and back.
std::string EscapeHostField(const std::string& text);
std::string UnescapeHostField(const std::string& text);

class HostSocket {
public:
    HostSocket() = default;
    ~HostSocket() { close(); }
    HostSocket(const HostSocket&) = delete;
    HostSocket& operator=(const HostSocket&) = delete;

    // Connects to the item's socket. False when there is none, or when it belongs to
    // another user (whose objects are never ours to talk to).
    bool open(const std::string& item_name);
    // Sends one request and waits for its reply. A closed link or a reply that is not an
    // integer gives HOST_E_FAIL; a reply line longer than HOST_REPLY_CAP also closes the link.
    int32_t call(const std::vector<std::string>& fields);
    void close();
    bool isOpen() const { return _fd >= 0; }

private:
    bool sendAll(const std::string& bytes);
    bool receiveLine(std::string* line);

    int _fd = -1;
    std::string _received; // bytes after the last complete reply line
};
