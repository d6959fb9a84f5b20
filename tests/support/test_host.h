#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A host product of our own on the indicator socket of one item: it answers every request
// and keeps what it was sent. Connections are served one after the other.
class TestHost {
public:
    using Request = std::vector<std::string>; // the fields of one line, unescaped

    TestHost(const std::string& folder, uint32_t item);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The reply line to a command from now on (defaults: isCancelled "1", others "0").
    void answer(const std::string& command, const std::string& reply);
    // Closes the link instead of answering the command.
    void hangUpOn(const std::string& command);
    // The n-th cancel poll (1-based, counted over all connections) answers "0": cancelled.
    void cancelAtPoll(int n);

    // Waits until every connection made so far has been served to its end.
    void settle();
    std::vector<Request> requests() const;
    int connections() const; // connections served, settle's own not counted

private:
    void serve();
    void serveConnection(int fd);
    std::string replyTo(const Request& request, bool* hang_up);

    std::string _path;
    int _listen_fd = -1;
    int _wake[2] = {-1, -1};
    std::thread _thread;

    mutable std::mutex _mutex;
    std::condition_variable _started;
    bool _serving = false;
    std::map<std::string, std::string> _answers;
    std::set<std::string> _hang_up_commands;
    int _cancel_at = 0;
    int _polls = 0;
    std::vector<Request> _requests;
    int _connections = 0;
};
