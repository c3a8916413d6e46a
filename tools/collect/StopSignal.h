// A stop request that reaches every wait of the collector: SIGINT and SIGTERM
// (or a test's request) write to a pipe, which wakes the event loop and cuts
// short a pause in progress. The request stays pending, so every later wait
// returns at once.
#pragma once

#include <atomic>

namespace collect {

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
    bool requested() const { return requested_.load(); }

    // Waits the given time, or less when a stop is requested; true when the
    // whole time passed.
    bool wait(unsigned milliseconds) const;

    // Readable once a stop is requested (for an event-loop notifier).
    int fd() const { return pipe_[0]; }

private:
    int pipe_[2] = {-1, -1};
    std::atomic<bool> requested_{false};
};

}  // namespace collect
