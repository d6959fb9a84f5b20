/*
 * Talks to the host product's objects over Unix-domain stream sockets. The item name gives a
 * socket path, open() connects to it and checks who owns the other end, and each call() then sends
 * one escaped request line and blocks until one reply line has come. The descriptor and the bytes
 * received beyond the last reply are the state the calls share, so requests and replies must
 * alternate on one link.
 */
#include "platform/host_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

std::string HostFolder()
{
    // A variable that is set but empty counts as unset, and the next choice is tried.
    for (const char* variable : {"SOLVER_HOST_DIR", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(variable);
        if (value && value[0])
            return value;
    }
    return "/tmp";
}

std::string HostSocketPath(const std::string& item_name)
{
    return HostFolder() + "/quillon-host-" + item_name + ".sock";
}

// A raw TAB or LF inside a field would read as a field or request end, so both are escaped, and
// the backslash too, to keep the way back unambiguous.
std::string EscapeHostField(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string UnescapeHostField(const std::string& text)
{
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char next = text[++i];
        // Any other escaped character stands for itself, which is also how a doubled backslash
        // becomes one.
        plain += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return plain;
}

bool HostSocket::open(const std::string& item_name)
{
    close();
    const std::string path = HostSocketPath(item_name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: a path exactly as long as sun_path is refused,
    // not cut.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // The kernel supplies the peer's user id, so the check does not depend on anything the other
    // side says; /tmp, the last folder tried, is shared by all users.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (rc != 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != getuid()) {
        ::close(fd);
        return false;
    }
    _fd = fd;
    return true;
}

int32_t HostSocket::call(const std::vector<std::string>& fields)
{
    if (_fd < 0)
        return HOST_E_FAIL;
    std::string request;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            request += '\t';
        request += EscapeHostField(fields[i]);
    }
    request += '\n';
    std::string reply;
    if (!sendAll(request) || !receiveLine(&reply))
        return HOST_E_FAIL;
    // strtoll reports an overflow only through errno, which it never clears itself.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(reply.c_str(), &end, 10);
    if (reply.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN ||
        value > INT32_MAX)
        return HOST_E_FAIL;
    return static_cast<int32_t>(value);
}

void HostSocket::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    _received.clear();
}

bool HostSocket::sendAll(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A host that went away must not kill the solver with SIGPIPE.
        const ssize_t n = send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A stream socket may take only part of the bytes; the loop goes on from there.
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool HostSocket::receiveLine(std::string* line)
{
    // Only the bytes that arrived since the last look are searched.
    size_t searched = 0;
    for (;;) {
        const size_t end = _received.find('\n', searched);
        if (end != std::string::npos) {
            line->assign(_received, 0, end);
            // Bytes after the LF stay for the next call.
            _received.erase(0, end + 1);
            return true;
        }
        searched = _received.size();
        // No reply of the protocol comes near this: a longer line is a broken link.
        if (_received.size() > HOST_REPLY_CAP) {
            // Closing also drops the partial line, whose rest would otherwise be read as the reply
            // to a later request.
            close();
            return false;
        }
        char buffer[4096];
        const ssize_t n = recv(_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        _received.append(buffer, static_cast<size_t>(n));
    }
}
