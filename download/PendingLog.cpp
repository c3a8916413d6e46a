/*
 * Holds log lines in a bounded queue until take() moves them out together.
 */
#include "PendingLog.h"

#include <iterator>
#include <utility>

namespace download {

// A limit of 0 becomes 1; otherwise add() would call pop_front() on an empty deque.
PendingLog::PendingLog(std::size_t limit) : m_limit(limit > 0 ? limit : 1)
{ }

bool PendingLog::add(std::string line)
{
    const bool first = m_lines.empty();
    if (m_lines.size() == m_limit)
        m_lines.pop_front();
    m_lines.push_back(std::move(line));
    return first;
}

std::vector<std::string> PendingLog::take()
{
    std::vector<std::string> out(std::make_move_iterator(m_lines.begin()), std::make_move_iterator(m_lines.end()));
    m_lines.clear();
    return out;
}

}  // namespace download
