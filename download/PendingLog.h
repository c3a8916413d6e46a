// The download log's lines on their way to the screen, and the log's bound.
//
// The exchange logs five lines for every chunk it cannot use, one of them the
// dump of the whole chunk (up to 6,150 characters for 2048 bytes). A wrong
// device on the port that sends without pause therefore adds lines as fast
// as the port delivers, and a log that keeps them all outgrows the memory in
// an afternoon. The window keeps the newest kLogLineLimit lines only and
// shows the lines of every chunk that arrived in one go with one update of
// the screen; PendingLog holds those lines in between.
//
// @note kLogLineLimit (3000) holds two complete downloads of the largest frame
//       (255 records log about 1,300 lines). With at most 6,150 characters a
//       dump line among every five lines, the log holds at most about 3.7
//       million characters.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace download {

inline constexpr std::size_t kLogLineLimit = 3000;

class PendingLog {
public:
    explicit PendingLog(std::size_t limit = kLogLineLimit);

    // Queues one line. True when the queue was empty before: the caller then
    // arranges for one take() once the chunks at hand are handled.
    bool add(std::string line);

    // The queued lines, oldest first, and an empty queue. Of more than
    // limit() lines only the newest limit() are kept: the log would drop the
    // older ones anyway.
    std::vector<std::string> take();

    std::size_t size() const { return m_lines.size(); }
    std::size_t limit() const { return m_limit; }

private:
    std::size_t m_limit;
    std::deque<std::string> m_lines;
};

}  // namespace download
