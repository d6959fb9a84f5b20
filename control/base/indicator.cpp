/*
 * Talks to the host over one socket, which exists only while a link is held; a null link turns the
 * public calls into no-ops. Most calls go through request, which turns a negative reply into
 * HostCallFailed. Progress reports poll for a cancel before they send anything, so a long solve
 * that reports progress can also be stopped by the host. A cancel ends the process from inside the
 * poll and does not return to the caller.
 */
#include "control/base/indicator.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

#include "control/base/clocks.h"
#include "control/base/exit_steps.h"
#include "control/base/fatal_codes.h"
#include "control/base/messages.h"
#include "platform/host_socket.h"

Indicator indicator;

// The host object and the indicator it handed out share one socket.
struct HostLink {
    HostSocket host;
    bool has_indicator = false;
};

namespace {

constexpr int32_t S_OK_REPLY = 0;

void DisconnectIndicator() { indicator.disconnect(); }

} // namespace

void RegisterHostClasses()
{
    thread_local bool registered = false;
    if (registered)
        return;
    registered = true;
}

Indicator::Indicator() = default;
Indicator::~Indicator() = default;

int32_t Indicator::request(const std::vector<const char*>& fields)
{
    const int32_t hresult =
        _link->host.call(std::vector<std::string>(fields.begin(), fields.end()));
    if (hresult < 0)
        throw HostCallFailed{hresult};
    return hresult;
}

void Indicator::connect(int32_t id)
{
    // An id of -1 passes this test and opens the host, but asks for no indicator, so it ends in
    // the failure message below.
    if (id < -1)
        return;
    _link = std::make_unique<HostLink>();
    RegisterHostClasses();
    // The item name is the upper 16 bits of the id, taken as unsigned: 131077 = 2 * 65536 + 5
    // gives "2".
    const std::string item_name = std::to_string(static_cast<uint32_t>(id) >> 16);
    try {
        if (_link->host.open(item_name) && id >= 0) {
            request({"getIndicator", std::to_string(id).c_str()});
            _link->has_indicator = true;
        }
        // The first report also proves the link: an error reply to it, or to the cancel poll it
        // makes, lands in the handler below and drops the link.
        if (_link->has_indicator)
            reportProgress(0.0);
    } catch (const HostCallFailed&) {
        _link->has_indicator = false;
    }
    if (!_link->has_indicator) {
        Message("Failed to connect to the indicator\n");
        _link.reset();
        return;
    }
    // The exit step calls disconnect on the global object, so only that object installs it.
    if (this == &indicator)
        SetExitStep(EXIT_INDICATOR, DisconnectIndicator);
}

void Indicator::reportProgress(double fraction)
{
    if (!_link)
        return;
    checkCancel();
    // Written as a negation so that a NaN, which fails every comparison, becomes 0.
    if (!(fraction > 0.0))
        fraction = 0.0;
    else if (fraction > 1.0)
        fraction = 1.0;
    _fraction = fraction;
    const std::pair<double, double> range = stageRange();
    const double position = (1.0 - fraction) * range.first + fraction * range.second;
    char percent[32];
    // The percentage is rounded to a whole number before it is formatted: 0.256 is sent as "26".
    std::snprintf(percent, sizeof percent, "%.17g", std::round(100.0 * position));
    request({"setProgress", percent});
}

// No stage is ever opened in this system, so the whole bar is the range.
std::pair<double, double> Indicator::stageRange() { return {0.0, 1.0}; }

void Indicator::checkCancel()
{
    // Only a reply of exactly 0 means cancelled; a positive reply lets the run go on, and a
    // negative one has already thrown in request.
    if (!_link || request({"isCancelled"}) != S_OK_REPLY)
        return;
    std::printf("\nFatal error #%d: Simulation cancelled by the user.", FATAL_CANCELLED);
    std::printf("\nExiting the program. Elapsed system time: %.1fs,  CPU time: %.1fs\n", GetTime(0),
                GetTime(1));
    std::fflush(stdout);
    char xml[600];
    std::snprintf(xml, sizeof xml, "<error code=\"%d\" description=\"%s\" type=\"warning\"/>", FATAL_CANCELLED,
                  "Simulation cancelled by the user");
    sendXml(xml);
    // As after a fatal error: the exit steps remove the work file, then the process ends
    // without running anything else.
    RunExitSteps();
    std::fflush(stdout);
    _exit(-FATAL_CANCELLED);
}

void Indicator::sendXml(const char* text)
{
    // Calls the host directly instead of through request, so an error reply does not throw on the
    // way out.
    if (_link)
        _link->host.call({"sendText", text});
}

void Indicator::addRecord(int32_t kind, const char* text)
{
    if (_link)
        request({"addRecord", std::to_string(kind).c_str(), text});
}

void Indicator::disconnect()
{
    if (_link) {
        // Gives the host time to take the last messages before the link goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        _link.reset();
    }
}
