// The export of 65,534 and 1,048,575 records: wall time and peak memory,
// side by side with the same workbook written by openpyxl's write-only mode.
#include "AdoQuery.h"
#include "PeakMemory.h"
#include "DemoTesting.h"
#include "TestSupport.h"
#include "XlsxExport.h"

#include <QCoreApplication>
#include <QProcess>
#include <benchmark/benchmark.h>

namespace {

// An xlsx sheet holds 1,048,576 rows; one less leaves room for the titles.
constexpr int kRows = 1048575;
const QStringList kTitles{"产品编号", "线路编号", "线路名称", "杆塔编号", "相", "放电次数", "电池状态", "采集时间"};

QString demoPath()
{
    // The static is set on the first call, which main makes before any benchmark runs, so the
    // making is never timed.
    static const QString path = demo::testing::demoDatabase(3000, kRows);
    return path;
}

void BM_Export(benchmark::State& state)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(demoPath());
    db.open();
    {
        // The query lives in this block so that it is gone before the connection is closed and
        // removed.
        storage::TADOQuery query;
        query.setDatabase(db);
        query.setDateTimeFields({QStringLiteral("take_date")});
        query.setSQL(QStringLiteral("select * from v_charge_info limit %1").arg(state.range(0)));
        query.Open();
        const QString out = storage::testing::benchDir() + QStringLiteral("/export-%1.xlsx").arg(state.range(0));
        // Opening the query came before the reset and is not timed, but memory it still holds
        // counts in the peak, which starts from present use.
        records::bench::resetPeakMemory();
        for (auto _ : state) {
            // Each iteration takes a cursor of its own, so its creation is part of the measured
            // time.
            auto cursor = query.resultCursor();
            records::writeWorkbook(out, kTitles, *cursor, query.RecordCount(), [](qint64) { return true; });
        }
        state.counters["peak_MB"] = records::bench::peakMemoryMB();
        state.counters["records"] = double(state.range(0));
    }
    db.close();
    // This handle also refers to the connection; it is emptied first because removeDatabase
    // expects no handle left.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}
BENCHMARK(BM_Export)->Arg(65534)->Arg(1048575)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenpyxlWriteOnly(benchmark::State& state)
{
    const QString script = QStringLiteral(VELMORA_BENCH_SOURCE_DIR "/openpyxl_export.py");
    const QString out = storage::testing::benchDir() + QStringLiteral("/openpyxl-%1.xlsx").arg(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {script, demoPath(), QString::number(state.range(0)), out});
        // Waits without a time limit; a false result also covers an interpreter that could not be
        // started.
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            state.SkipWithError(p.readAllStandardError().constData());
            return;
        }
        // The script's output is read as seconds, a space, then the peak: "12.5 300" sets 12.5 s
        // and a peak_MB of 300. A missing part becomes 0. The time is the script's own figure, not
        // the life of the process.
        const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char(' '));
        state.SetIterationTime(parts.value(0).toDouble());
        peak = parts.value(1).toDouble();
    }
    state.counters["peak_MB"] = peak;
    state.counters["records"] = double(state.range(0));
}
BENCHMARK(BM_OpenpyxlWriteOnly)
    ->Arg(65534)
    ->Arg(1048575)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    demoPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
