// velmora-report on the SQLite demo database of 20,000 devices and one
// million readings over two years (target: under 5 s and 200 MB). Each
// iteration starts the program as a user would; the counters are the
// child's peak resident memory (peak_MB) and its processor time (cpu_s),
// which stays meaningful on a machine busy with other work.
#include "ChildUsage.h"
#include "DemoTesting.h"
#include "TestSupport.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Runs the program; returns its exit code and stores its peak memory in MB
// and its processor time (user and system) in seconds.
int runReport(const QStringList& args, double& peakMb, double& cpuSeconds)
{
    const bench::ChildUsage u = bench::runChild(QStringList{QStringLiteral(VELMORA_REPORT_EXE)} + args);
    peakMb = u.peakMb;
    cpuSeconds = u.cpuSeconds;
    return u.code;
}

void BM_Report(benchmark::State& state, const QStringList& extra)
{
    const QString db = demo::testing::demoDatabase(20000, 1000000);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("report.xlsx"));
    const QDate now = demo::testing::demoNow().date();
    const QStringList args =
        QStringList{"--from", now.addYears(-2).toString(Qt::ISODate), "--to", now.toString(Qt::ISODate), "--database",
                    db}
        + extra + QStringList{out};
    double peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        if (runReport(args, peak, cpu) != 0) {
            state.SkipWithError("velmora-report failed");
            break;
        }
        state.counters["peak_MB"] = peak;
        state.counters["cpu_s"] = cpu;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Report, every_line, QStringList{})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Report, one_line, QStringList{"--line", "110kV东城线"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
