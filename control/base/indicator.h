#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct HostLink;

// The link to the host product: progress, cancel polls, log records and error texts.
// Without a usable host the run goes on alone and every call does nothing.
class Indicator {
public:
    Indicator();
    ~Indicator();
    Indicator(const Indicator&) = delete;
    Indicator& operator=(const Indicator&) = delete;

    // id below -1: no host link at all. Any failure prints one message and leaves the
    // run without host.
    void connect(int32_t id);
    // Polls for a cancel first, then shows the fraction (clamped to [0, 1]) in percent.
    void reportProgress(double fraction);
    // A cancel request ends the process with -27 here.
    void checkCancel();
    std::pair<double, double> stageRange();
    // Sent on the way out only: a failure to deliver it is ignored.
    void sendXml(const char* text);
    void addRecord(int32_t kind, const char* text);
    void disconnect();

    bool connected() const { return _link != nullptr; }
    double fraction() const { return _fraction; }

private:
    // The host's reply to one request; an error reply throws HostCallFailed.
    int32_t request(const std::vector<const char*>& fields);

    std::unique_ptr<HostLink> _link; // null = not connected
    double _fraction = 0.0;          // the last fraction shown
};

// An error reply of the host during the run. It is no std::exception, so it ends the run
// through main's last handler.
struct HostCallFailed {
    int32_t hresult;
};

// The per-thread registration of the host's classes; on this platform there is nothing
// to register, only the guard remains.
void RegisterHostClasses();

extern Indicator indicator; // the run's host link; connected by main, released at exit
