// A wrong device that floods the download port with garbage: the real window
// (off screen) with its port open on a pseudo-terminal, 4 MB of random bytes
// poured in at once. Reports, per MB of garbage, the processor time and the
// growth of the resident memory, the log's size afterwards, and the longest
// time the event loop did not answer (what a click on "信息录入" would wait).
// Targets: the longest wait under 500 ms, the memory bounded whatever the
// amount (the log keeps the newest 3000 lines).
#include "Application.h"
#include "TComm.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <pty.h>
#include <random>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

double residentMB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_FloodOfGarbage(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1000 * 1000;
    for (auto _ : state) {
        ui::testing::FakeDialogs dialogs;  // no sys.txt here: its report must not wait for a click
        TForm1 form;
        Form1 = &form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        int master = -1, slave = -1;
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
            state.SkipWithError("no pseudo-terminal");
            break;
        }
        form.CB_comm->setEditText(QString::fromLocal8Bit(name));
        form.Button1->click();
        ::close(slave);
        if (!form.Comm1->isOpen()) {
            state.SkipWithError("the port did not open");
            break;
        }
        std::string garbage(bytes, '\0');
        std::mt19937 rng(1);
        for (char& c : garbage)
            c = static_cast<char>(rng() & 0xFF);
        qsizetype received = 0;
        QObject::connect(form.Comm1, &download::TComm::ReceiveData, &form,
                         [&](const QByteArray& chunk) { received += chunk.size(); });
        QCoreApplication::processEvents();

        // The event loop's answer: a timer due every 10 ms, and the longest
        // gap, with the window thread's own processor time in it (on a busy
        // machine the gap also holds the time the thread waited for a core).
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        double longestGapCpu = 0;
        double lastTickCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            const double now = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            if (gap > longestGap) {
                longestGap = gap;
                longestGapCpu = now - lastTickCpu;
            }
            lastTickCpu = now;
        });

        const double rssBefore = residentMB("VmRSS:");
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        sinceTick.start();
        lastTickCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        tick.start(10);
        std::thread device([&] {
            std::size_t off = 0;
            while (off < garbage.size()) {
                const ssize_t n = ::write(master, garbage.data() + off, garbage.size() - off);
                if (n > 0)
                    off += static_cast<std::size_t>(n);
            }
        });
        while (received < static_cast<qsizetype>(bytes) && wall.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        device.join();
        QCoreApplication::processEvents();  // the last lines' turn
        tick.stop();
        const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuBefore;
        const double mb = static_cast<double>(bytes) / 1e6;
        state.SetIterationTime(seconds);
        state.counters["cpu_s_per_MB"] = cpu / mb;
        state.counters["rss_growth_MB"] = residentMB("VmRSS:") - rssBefore;
        state.counters["rss_growth_MB_per_MB"] = (residentMB("VmRSS:") - rssBefore) / mb;
        state.counters["longest_wait_ms"] = static_cast<double>(longestGap);
        state.counters["longest_wait_cpu_ms"] = longestGapCpu * 1000.0;
        state.counters["log_lines"] = form.Memo1->document()->blockCount();
        if (received < static_cast<qsizetype>(bytes))
            state.SkipWithError("not every byte arrived");
        form.Comm1->StopComm();
        ::close(master);
        Form1 = nullptr;
    }
}
BENCHMARK(BM_FloodOfGarbage)->Arg(4)->Arg(12)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::TApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
