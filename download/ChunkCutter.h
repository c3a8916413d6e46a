// How the port's reading thread cuts the bytes it reads into chunks, apart
// from the thread and the clock: the time every call stands for is passed in,
// so the rules can be checked without waiting on a real device.
#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <vector>

namespace download {

// @note A chunk ends after `gap` without a further byte, or as soon as it
//       holds kMaxChunkBytes (2048) bytes; it is never empty. Bytes keep their
//       order across chunks.
class ChunkCutter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxChunkBytes = 2048;

    explicit ChunkCutter(std::chrono::milliseconds gap);

    // Bytes read at `now`. They join the pending chunk even when its gap has
    // passed: a reader that wakes late cannot tell when they arrived. Returns
    // the chunks that reached 2048 bytes; the rest waits for its gap.
    std::vector<QByteArray> add(const char* bytes, std::size_t count, Clock::time_point now);
    // How long a reader may wait at `now` for a further byte before the
    // pending chunk ends: -1 when nothing is pending (as long as it takes), 0
    // when the gap has passed.
    int waitMs(Clock::time_point now) const;
    // The pending chunk when its gap has passed at `now`; empty otherwise.
    QByteArray takeExpired(Clock::time_point now);
    // The pending chunk whatever the time (the device went away).
    QByteArray takeAll();

private:
    std::chrono::milliseconds m_gap;
    QByteArray m_pending;
    Clock::time_point m_deadline{};
};

}  // namespace download
