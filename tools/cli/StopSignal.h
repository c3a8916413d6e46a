// A stop request that reaches every wait of a serving program (velmora-collect,
// velmora-web): SIGINT and SIGTERM (or a test's request) write to a pipe,
// which wakes the event loop and cuts short a pause in progress. The request stays pending, so every later wait
// returns at once.
#pragma once

#include <atomic>

namespace cli {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Routes SIGINT and SIGTERM to this object (one at a time per process).
    void installHandlers();

    // Async-signal-safe.
    void request();
    bool requested() const { return m_requested.load(); }

    // Waits the given time, or less when a stop is requested; true when the
    // whole time passed.
    bool wait(unsigned milliseconds) const;

    // Readable once a stop is requested (for an event-loop notifier).
    int fd() const { return m_pipe[0]; }

private:
    int m_pipe[2] = {-1, -1};
    std::atomic<bool> m_requested{false};
};

}  // namespace cli
