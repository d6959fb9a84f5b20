/*
 * Plays the host side of a line-based protocol on a Unix socket, with a background thread that
 * accepts one connection at a time and answers its requests. The test's thread sets replies and
 * reads the records through the same mutex that replyTo takes for each request. A pipe wakes the
 * thread for shutdown. Call settle before reading the records, so that earlier connections have
 * been served and counted.
 */
#include "tests/support/test_host.h"

#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/host_socket.h"

namespace {

// The connection that settle() makes marks itself with this command.
const char* const SETTLE = "settle";

// Splits before unescaping, so an escaped tab stays inside its field. At least one field comes
// back, even for an empty line, which is why callers may read request[0] unchecked.
TestHost::Request SplitFields(const std::string& line)
{
    TestHost::Request fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(UnescapeHostField(line.substr(start, tab - start)));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A client that went away must not kill the test with SIGPIPE.
bool SendAll(int fd, const std::string& bytes)
{
    // A partial send counts as failure.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

} // namespace

TestHost::TestHost(const std::string& folder, uint32_t item)
    : _path(folder + "/quillon-host-" + std::to_string(item) + ".sock")
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps room for the terminating null, which the copy below includes.
    if (_path.size() >= sizeof address.sun_path)
        throw std::runtime_error("host socket path too long");
    std::memcpy(address.sun_path, _path.c_str(), _path.size() + 1);
    _listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listen_fd < 0 || bind(_listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(_listen_fd, 16) != 0 || pipe2(_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen on " + _path);
    // Started only when the socket and pipe exist, and in the body because the mutex and condition
    // the thread uses are declared, and so constructed, after _thread.
    _thread = std::thread([this] { serve(); });
    // Tests fork right after this: the new thread must be past its start-up by then.
    std::unique_lock<std::mutex> lock(_mutex);
    _started.wait(lock, [this] { return _serving; });
}

TestHost::~TestHost()
{
    const char stop = 's';
    // The byte is never read, so the pipe stays readable: it ends serveConnection's wait first and
    // then serve's loop. If the write failed, the join below could wait forever.
    if (::write(_wake[1], &stop, 1) != 1)
        std::terminate();
    _thread.join();
    ::close(_listen_fd);
    ::close(_wake[0]);
    ::close(_wake[1]);
    // Closing a Unix socket leaves its file behind.
    unlink(_path.c_str());
}

void TestHost::answer(const std::string& command, const std::string& reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answers[command] = reply;
}

void TestHost::hangUpOn(const std::string& command)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _hang_up_commands.insert(command);
}

void TestHost::cancelAtPoll(int n)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _cancel_at = n;
}

void TestHost::settle()
{
    // Connections are taken in the order they were made: once this one is answered,
    // every earlier one has been served.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, _path.c_str(), _path.size() + 1);
    // Connections are served in turn, so an earlier link that is still open keeps settle waiting;
    // clients must have closed theirs.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot reach the test host");
    const std::string request = std::string(SETTLE) + "\n";
    char reply[8];
    if (!SendAll(fd, request) || ::read(fd, reply, sizeof reply) <= 0)
        throw std::runtime_error("the test host did not answer");
    ::close(fd);
}

std::vector<TestHost::Request> TestHost::requests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

int TestHost::connections() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _connections;
}

void TestHost::serve()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _serving = true;
    }
    _started.notify_all();
    for (;;) {
        pollfd fds[2] = {{_listen_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        // An interrupted poll is simply retried.
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const int fd = accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            serveConnection(fd);
    }
}

void TestHost::serveConnection(int fd)
{
    std::string received;
    bool settling = false;
    for (;;) {
        // Bytes stay in received between rounds, as one read may bring part of a line or several
        // lines. The socket is polled only when no whole line is left.
        const size_t end = received.find('\n');
        if (end == std::string::npos) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                break;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
            continue;
        }
        const Request request = SplitFields(received.substr(0, end));
        received.erase(0, end + 1);
        // Handled before replyTo, so settle's request is not recorded.
        if (request[0] == SETTLE) {
            settling = true; // settle's own link is no client's
            if (!SendAll(fd, "0\n"))
                break;
            continue;
        }
        bool hang_up = false;
        const std::string reply = replyTo(request, &hang_up) + "\n";
        if (hang_up || !SendAll(fd, reply))
            break;
    }
    if (!settling) {
        // Counted before the close, so a client that sees the link end already finds it in
        // connections().
        std::lock_guard<std::mutex> lock(_mutex);
        ++_connections;
    }
    ::close(fd);
}

std::string TestHost::replyTo(const Request& request, bool* hang_up)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Recorded first, so requests that end in a hang-up are kept too. A hang-up then takes
    // precedence over a cancel, and a cancel over a set answer.
    _requests.push_back(request);
    const std::string& command = request[0];
    if (_hang_up_commands.count(command)) {
        *hang_up = true;
        return std::string();
    }
    // Only isCancelled advances the count. With _cancel_at = 3 the third poll gets "0" and the
    // fourth its usual reply again; the initial 0 never matches, as counting starts at 1.
    if (command == "isCancelled" && ++_polls == _cancel_at)
        return "0";
    const auto answer = _answers.find(command);
    if (answer != _answers.end())
        return answer->second;
    return command == "isCancelled" ? "1" : "0";
}
