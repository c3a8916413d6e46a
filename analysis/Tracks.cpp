#include "Tracks.h"

#include "Steps.h"

#include <limits>

namespace analysis {

Track::Step Track::add(const Period& period, const Reading& reading)
{
    return add(period.begin(), period.end(), reading);
}

Track::Step Track::add(Stamp begin, Stamp end, const Reading& reading)
{
    if (reading.stamp <= 0 || reading.stamp >= end)
        return {};
    const bool rose = reading.count && previous && *reading.count > *previous;
    if (reading.stamp < begin) {
        // Only the last reading before the period matters: the rises are
        // counted from it.
        if (reading.count) {
            if (rose)
                riseBefore = reading.stamp;
            hasBaseline = true;
            baselineStamp = reading.stamp;
            baselineCount = *reading.count;
            startCount = reading.count;
            previous = reading.count;
        }
        return {0, rose};
    }
    ++readings;
    lastStamp = reading.stamp;
    lastBattery = reading.battery;
    if (!reading.count)
        return {};
    lastCount = reading.count;
    lastCountStamp = reading.stamp;
    const qint64 c = *reading.count;
    qint64 rise = 0;
    if (!previous) {
        startCount = c;
    } else if (c > *previous) {
        rise = c - *previous;
    } else if (c < *previous) {
        if (falls++ == 0) {
            fallStamp = reading.stamp;
            fallCount = c;
            fallPrevious = *previous;
        }
    }
    previous = c;
    increase += rise;
    return {rise, rose};
}

void StillRun::add(Stamp stamp, bool rose, int days)
{
    if (rose) {
        m_stamps.clear();
        m_dropFrom = 0;
    }
    m_stamps.push_back(stamp);
    // Of the moments at least `days` before this one only the latest can
    // still be the one a judgement starts from: later readings only move the
    // limit later. So the first goes once the second is that far back; that
    // moment comes from the calendar, once for each second moment.
    while (m_stamps.size() >= 3) {
        if (m_dropFrom == 0) {
            const Stamp after = daysBefore(m_stamps[1], -days);
            m_dropFrom = after > 0 ? after : std::numeric_limits<Stamp>::max();
        }
        if (stamp < m_dropFrom)
            break;
        m_stamps.erase(m_stamps.begin());
        m_dropFrom = 0;
    }
}

void RiseTrail::add(Stamp stamp, int days)
{
    if (m_stamps.size() >= 2) {
        if (m_reach == 0) {
            const Stamp after = daysBefore(m_stamps[m_stamps.size() - 2], -days);
            m_reach = after > 0 ? after : std::numeric_limits<Stamp>::max();
        }
        if (stamp <= m_reach) {
            m_stamps.back() = stamp;
            return;
        }
        m_reach = 0;
    }
    m_stamps.push_back(stamp);
}

Stamp StillRun::since(Stamp last, int days) const
{
    return latestUpTo(daysBefore(last, days));
}

Stamp StillRun::latestUpTo(Stamp limit) const
{
    for (auto it = m_stamps.rbegin(); it != m_stamps.rend(); ++it) {
        if (*it <= limit)
            return *it;
    }
    return 0;
}

}  // namespace analysis
