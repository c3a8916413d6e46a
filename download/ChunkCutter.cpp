/*
 * Gathers incoming bytes in m_pending and hands them out in order as chunks. add returns those
 * filled to the limit, while takeExpired or takeAll gives up the remainder. Each add moves the
 * single deadline that waitMs and takeExpired compare with the caller's time.
 */
#include "ChunkCutter.h"

#include <utility>

namespace download {

ChunkCutter::ChunkCutter(std::chrono::milliseconds gap) : m_gap(gap)
{
    m_pending.reserve(static_cast<qsizetype>(kMaxChunkBytes));
}

std::vector<QByteArray> ChunkCutter::add(const char* bytes, std::size_t count, Clock::time_point now)
{
    std::vector<QByteArray> full;
    while (count > 0) {
        // Never 0: a full m_pending is taken at once below, so every pass makes progress.
        const std::size_t room = kMaxChunkBytes - static_cast<std::size_t>(m_pending.size());
        const std::size_t take = count < room ? count : room;
        m_pending.append(bytes, static_cast<qsizetype>(take));
        bytes += take;
        count -= take;
        if (static_cast<std::size_t>(m_pending.size()) == kMaxChunkBytes)
            full.push_back(takeAll());
    }
    m_deadline = now + m_gap;
    return full;
}

int ChunkCutter::waitMs(Clock::time_point now) const
{
    if (m_pending.isEmpty())
        return -1;
    // Rounded up, so 0.4 ms left waits 1 ms instead of returning 0 before takeExpired would yield
    // the chunk.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

QByteArray ChunkCutter::takeExpired(Clock::time_point now)
{
    if (m_pending.isEmpty() || now < m_deadline)
        return {};
    return takeAll();
}

QByteArray ChunkCutter::takeAll()
{
    QByteArray chunk = std::exchange(m_pending, QByteArray());
    m_pending.reserve(static_cast<qsizetype>(kMaxChunkBytes));
    return chunk;
}

}  // namespace download
