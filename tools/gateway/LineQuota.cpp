/*
 * Keeps a sliding window of line costs: charge drops expired entries, adds the new line's cost and
 * judges the total.
 */
#include "LineQuota.h"

namespace gateway {

std::int64_t steadyClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int LineQuota::cost(std::size_t length)
{
    // Rounds up: 40 bytes cost 1 unit, 41 cost 2.
    const std::size_t units = (length + BytesPerUnit - 1) / BytesPerUnit;
    return units == 0 ? 1 : static_cast<int>(units);
}

std::int64_t LineQuota::secondsOf(std::int64_t ms)
{
    // Rounds down below zero too: -1 ms belongs to second -1, where plain division would give 0.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

LineQuota::Verdict LineQuota::charge(std::size_t length, std::int64_t nowMs)
{
    if (length > MaxLine)
        return Verdict::TooLong;
    const std::int64_t now = secondsOf(nowMs);
    // An entry from second 10 stops counting at second 15.
    while (!m_entries.empty() && now >= m_entries.front().second + WindowSeconds) {
        m_units -= m_entries.front().units;
        m_entries.pop_front();
    }
    const int units = cost(length);
    m_entries.push_back({now, units});
    m_units += units;
    if (m_units >= CloseAt)
        return Verdict::Close;
    if (m_units >= RefuseAt)
        return Verdict::Refuse;
    return Verdict::Deliver;
}

} // namespace gateway
