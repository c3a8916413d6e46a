#include "LibraryGuard.h"

#include "ImportError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace importer {

namespace {

constexpr int kStreams[2] = {STDOUT_FILENO, STDERR_FILENO};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Everything the signal handler and the watchdog touch is prepared before a
// fence opens: they only copy bytes and end the process.
struct Fence {
    int depth = 0;  // fences open on the reading thread
    std::atomic<pid_t> owner{0};  // that thread
    std::atomic<int> saved[2] = {-1, -1};  // our standard output and error while silenced
    struct sigaction previous[kSignalCount] = {};
    char crashLine[1024] = {};
    std::size_t crashLength = 0;
    char stallLine[1024] = {};
    std::size_t stallLength = 0;
    std::atomic<qint64> openedAt{0};  // QElapsedTimer's clock, ms; 0: no fence open
    std::atomic<qint64> limitMs{10000};
};

Fence& fence()
{
    static Fence f;
    return f;
}

qint64 nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1;  // never 0, which means "closed"
}

[[noreturn]] void endNow(const char* line, std::size_t length)
{
    Fence& f = fence();
    const int err = f.saved[1].load();
    if (err >= 0)
        ::dup2(err, STDERR_FILENO);
    if (::write(STDERR_FILENO, line, length) < 0) {
        // Nothing more can be said.
    }
    ::_exit(ExitSource);
}

extern "C" void onFatalSignal(int signal)
{
    // Only the thread inside the fence is in libmdb: a crash of another
    // thread (the one storing readings) is not the file's, and ends the
    // program as it would have without the fence.
    if (::gettid() != fence().owner.load()) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    endNow(fence().crashLine, fence().crashLength);
}

// Looks five times a second whether a fence has stood open too long.
void startWatchdog()
{
    static std::jthread watchdog([](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock lock(m);
        while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
            Fence& f = fence();
            const qint64 opened = f.openedAt.load();
            if (opened != 0 && nowMs() - opened > f.limitMs.load())
                endNow(f.stallLine, f.stallLength);
        }
    });
}

void prepare(char* buffer, std::size_t size, std::size_t& length, const QString& text)
{
    const QByteArray bytes = text.toUtf8().left(qsizetype(size) - 2) + '\n';
    std::memcpy(buffer, bytes.constData(), std::size_t(bytes.size()));
    length = std::size_t(bytes.size());
}

}  // namespace

void LibraryGuard::setFile(const QString& fileName)
{
    const QString program =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("velmora-import");
    Fence& f = fence();
    prepare(f.crashLine, sizeof f.crashLine, f.crashLength,
            QStringLiteral("%1: %2：libmdb 读取时崩溃（文件已损坏），没有写入任何数据").arg(program, fileName));
    prepare(f.stallLine, sizeof f.stallLine, f.stallLength,
            QStringLiteral("%1: %2：libmdb 读取 %3 秒没有结果（文件已损坏），没有写入任何数据")
                .arg(program, fileName)
                .arg(double(f.limitMs.load()) / 1000.0));
    startWatchdog();
}

void LibraryGuard::setStallLimit(std::chrono::milliseconds limit)
{
    fence().limitMs = limit.count();
}

LibraryGuard::LibraryGuard()
{
    Fence& f = fence();
    if (f.depth++ > 0)
        return;
    f.owner = ::gettid();
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int i = 0; i < 2; ++i) {
        const int saved = ::dup(kStreams[i]);
        f.saved[i] = saved;
        if (saved >= 0 && null >= 0)
            ::dup2(null, kStreams[i]);
    }
    if (null >= 0)
        ::close(null);
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kFatalSignals[i], &action, &f.previous[i]);
    f.openedAt = nowMs();
}

LibraryGuard::~LibraryGuard()
{
    Fence& f = fence();
    if (--f.depth > 0)
        return;
    f.openedAt = 0;
    for (std::size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kFatalSignals[i], &f.previous[i], nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
        const int saved = f.saved[i].exchange(-1);
        if (saved >= 0) {
            ::dup2(saved, kStreams[i]);
            ::close(saved);
        }
    }
}

}  // namespace importer
