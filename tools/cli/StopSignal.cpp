/*
 * Turns a stop request into a flag and one byte in a pipe. A signal handler gets no object of its
 * own, so onSignal() finds the target through g_target and calls request() on it. wait() polls the
 * pipe's read end against a deadline, and nothing here reads the byte back, which keeps the pipe
 * readable from then on.
 */
#include "StopSignal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace cli {
namespace {

std::atomic<StopSignal*> g_target{nullptr};

void onSignal(int)
{
    if (StopSignal* s = g_target.load())
        s->request();
}

}  // namespace

StopSignal::StopSignal()
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the stop pipe");
}

StopSignal::~StopSignal()
{
    StopSignal* self = this;
    if (g_target.compare_exchange_strong(self, nullptr)) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void StopSignal::installHandlers()
{
    g_target.store(this);
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

void StopSignal::request()
{
    // The handler can interrupt code between a failed call and its look at errno, so the value
    // write() may set is undone.
    const int saved = errno;
    if (!m_requested.exchange(true)) {
        const char b = 1;
        [[maybe_unused]] const ssize_t w = ::write(m_pipe[1], &b, 1);
    }
    errno = saved;
}

bool StopSignal::wait(unsigned milliseconds) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (m_requested.load())
            return false;
        // Rounded up: with 0.4 ms left this polls for 1 ms, where rounding down would give 0 and
        // report the whole time as passed too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true;
        pollfd f{m_pipe[0], POLLIN, 0};
        const int r = ::poll(&f, 1, static_cast<int>(left));
        if (r > 0)
            return false;
        if (r < 0 && errno != EINTR)
            return !m_requested.load();
    }
}

}  // namespace cli
