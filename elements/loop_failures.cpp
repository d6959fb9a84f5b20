/*
 * Keeps one failure for a whole parallel loop, the one with the lowest index, and replays it
 * afterwards. Workers store it under the lock, but report() reads the same fields without locking,
 * so it must run after the region has ended.
 */
#include "elements/loop_failures.h"

#include <cstdio>
#include <utility>

void LoopFailures::keep(int32_t index, kind_t kind, int32_t code, bool has_text, const char* text,
                        std::string* lines)
{
    std::lock_guard<std::mutex> hold(_lock);
    // The lowest index only falls, so a stale unlocked read in settled() can at worst let an index
    // run needlessly.
    if (index >= _lowest.load(std::memory_order_relaxed)) {
        if (lines)
            lines->clear();
        return;
    }
    _lowest.store(index, std::memory_order_relaxed);
    _kind = kind;
    _failure.code = code;
    _failure.has_text = has_text;
    std::snprintf(_failure.text, sizeof _failure.text, "%s", text);
    _lines.clear();
    // Hands the messages over without copying and leaves the caller's string empty, since _lines
    // was just cleared.
    if (lines)
        std::swap(_lines, *lines);
}

void LoopFailures::report(const std::function<int32_t(int32_t)>& number_of)
{
    const int32_t index = _lowest.load(std::memory_order_relaxed);
    if (index == std::numeric_limits<int32_t>::max())
        return;
    PrintHeld(&_lines);
    switch (_kind) {
    case RAISED:
        ReportRaisedError(_failure);
    case ERROR:
        throw Error(_failure.code, "%s", _failure.text);
    case NO_MEMORY:
        OutOfMemory(nullptr, static_cast<size_t>(-1));
    case OTHER:
        break;
    }
    FatalError(FATAL_INTERNAL, "Evaluation of element %d failed: %s", number_of(index), _failure.text);
}
