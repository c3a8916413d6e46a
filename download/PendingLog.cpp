#include "PendingLog.h"

#include <iterator>
#include <utility>

namespace download {

PendingLog::PendingLog(std::size_t limit) : limit_(limit > 0 ? limit : 1)
{ }

bool PendingLog::add(std::string line)
{
    const bool first = lines_.empty();
    if (lines_.size() == limit_)
        lines_.pop_front();
    lines_.push_back(std::move(line));
    return first;
}

std::vector<std::string> PendingLog::take()
{
    std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    return out;
}

}  // namespace download
