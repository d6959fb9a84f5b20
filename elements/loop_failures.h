#pragma once

// The failures met by the threads of a parallel element loop, kept so that the loop ends as
// the serial loop would have ended: with the failure of the lowest index. Every element runs
// under run(), where a fatal error is raised instead of ending the process from a worker
// thread and the element's messages are held, to be printed whole.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"

class LoopFailures {
public:
    // f() for index on this thread: its messages go to lines (the caller prints them when it
    // succeeds); what it raises is kept when index is the lowest failure so far, its lines
    // with it. False when it failed.
    template <class F>
    bool run(int32_t index, std::string* lines, F&& f)
    {
        FatalErrorsRaised raised;
        HeldOutput held(lines);
        try {
            f();
            return true;
        } catch (const RaisedFatalError& e) {
            keep(index, RAISED, e.code, e.has_text, e.text, lines);
        } catch (const Error& e) {
            keep(index, ERROR, e.code, true, error_message, lines);
        } catch (const std::bad_alloc&) {
            keep(index, NO_MEMORY, 15, false, "", lines);
        } catch (const std::exception& x) {
            keep(index, OTHER, 1, true, x.what(), lines);
        } catch (...) {
            keep(index, OTHER, 1, true, "unknown exception", lines);
        }
        return false;
    }

    // A failure below index is known: the serial loop would never have reached index.
    bool settled(int32_t index) const { return index > _lowest.load(std::memory_order_relaxed); }

    // After the region, on the calling thread: nothing when every index ran; otherwise the
    // lowest failure's lines, then that failure: a raised fatal error as FatalError, an Error
    // thrown again to the caller, out of memory as fatal 15, anything else as fatal 1 with
    // the element number that number_of gives for its index.
    void report(const std::function<int32_t(int32_t)>& number_of);

private:
    enum kind_t { RAISED, ERROR, NO_MEMORY, OTHER };
    void keep(int32_t index, kind_t kind, int32_t code, bool has_text, const char* text, std::string* lines);

    std::atomic<int32_t> _lowest{std::numeric_limits<int32_t>::max()};
    std::mutex _lock;
    kind_t _kind = OTHER;
    RaisedFatalError _failure{};
    std::string _lines;
};
