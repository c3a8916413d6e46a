// The report's analysis alone, in this process, on the SQLite demo database
// of 20,000 devices and one million readings over two years: the readings
// read and tallied (report::PeriodTally), without the findings worked out or
// the workbook written. Counters: the heap the tally holds once every
// reading is in (tally_MB, set by the devices, not the readings) and the
// processor time of both threads (cpu_s). VELMORA_BENCH_TALLY_DB names
// another database to measure instead.
#include "AdoConnection.h"
#include "DemoTesting.h"
#include "ReportSource.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0)
        return 0;
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double heapMb()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

void BM_PeriodTally(benchmark::State& state, const QString& lineName)
{
    storage::testing::ensureApp();
    const QString path = qEnvironmentVariableIsSet("VELMORA_BENCH_TALLY_DB")
        ? qEnvironmentVariable("VELMORA_BENCH_TALLY_DB")
        : demo::testing::demoDatabase(20000, 1000000);
    storage::TADOConnection connection;
    report::openDatabase(connection, path);
    QSqlDatabase& db = connection.database();
    const QDate now = demo::testing::demoNow().date();
    const analysis::Period period{now.addYears(-2), now};
    const QString lineId = lineName.isEmpty() ? QString() : report::lineIdFor(db, lineName);
    for (auto _ : state) {
        const double heap = heapMb();
        const double cpu = cpuSeconds();
        const report::PeriodTally tally(db, period, lineId);
        state.counters["cpu_s"] = cpuSeconds() - cpu;
        state.counters["tally_MB"] = heapMb() - heap;
        state.counters["readings"] = double(tally.readingsSeen());
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_PeriodTally, every_line, QString())->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_PeriodTally, one_line, QStringLiteral("110kV东城线"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
