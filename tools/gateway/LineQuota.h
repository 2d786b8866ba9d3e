#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace gateway {

// The clock the flood quota reads: milliseconds on any steady scale. The gateway counts whole
// seconds of it (floor(ms / 1000)), as real gateways do. Tests replace it with a fake clock,
// which they may share with a client under test, so no test sleeps through the window.
using Clock = std::function<std::int64_t()>;

// The default clock: the machine's steady clock.
std::int64_t steadyClockMs();

// The flood rule of the chat gateways, applied to every chat line of a connection after its
// login. The numbers are those of the gateways' default configuration.
class LineQuota {
public:
    static constexpr std::size_t MaxLine = 200;         // longer lines are refused and not counted
    static constexpr std::size_t BytesPerUnit = 40;      // a line costs one unit per 40 bytes begun
    static constexpr int RefuseAt = 5;                   // window units at which a line is refused
    static constexpr int CloseAt = 10;                   // window units at which the connection ends
    static constexpr std::int64_t WindowSeconds = 5;     // an entry counts for this many whole seconds

    enum class Verdict {
        Deliver,    // within the quota
        TooLong,    // over MaxLine bytes: refused, not counted
        Refuse,     // counted, not delivered
        Close,      // counted, not delivered, and the connection ends
    };

    // max(1, ceil(length / BytesPerUnit)).
    static int cost(std::size_t length);
    // Whole seconds of a clock reading.
    static std::int64_t secondsOf(std::int64_t ms);

    // Judges a line of `length` bytes (without its end) arriving at `nowMs`: the line's cost is
    // added to the window first, then the window's units decide.
    Verdict charge(std::size_t length, std::int64_t nowMs);

    // Units in the window as of the last charge.
    int units() const { return m_units; }

private:
    struct Entry {
        std::int64_t second;
        int units;
    };
    std::deque<Entry> m_entries;   // bounded: a connection is closed once they reach CloseAt
    int m_units = 0;
};

} // namespace gateway
