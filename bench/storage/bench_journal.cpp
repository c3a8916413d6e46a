// How long a write waits when it is issued while page 2 reads one million
// readings (the whole of v_charge_info, in slices from the event loop, as the
// page's query does), 50, 300 and 800 ms after the page was shown: in the
// write-ahead log that the database tool gives a new file, and under the
// rollback journal (dbtool create --journal delete). The write is the
// collector's: one reading inserted on a connection of its own, with
// SQLite's usual 5 s wait for the lock.
//
// The two files are copies of the storage benchmarks' demo database, made
// once and kept in $VELMORA_BENCH_DIR (default: the temporary directory).
#include "AdoQuery.h"
#include "DataSet.h"
#include "Journal.h"
#include "Schema.h"
#include "DemoTesting.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The demo database in one journal mode.
QString databaseIn(storage::JournalMode mode)
{
    const QString base = demo::testing::demoDatabase(3000, 1000000);
    const QString path =
        QDir(storage::testing::benchDir())
            .filePath(QStringLiteral("velmora-bench-journal-%1-v1.db").arg(storage::journalModeName(mode)));
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    QFile::copy(base, partial);
    {
        QSqlDatabase db = storage::openToolDatabase(partial, QStringLiteral("journal"), false);
        storage::setJournalMode(db, mode);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("journal"));
    QFile::rename(partial, path);
    return path;
}

// The collector's write, on a thread and a connection of its own, `delay`
// after `shown`.
void collectorWrites(const QString& path, const QElapsedTimer& shown, int delay, storage::testing::TimedWrite& write)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(delay - shown.elapsed()));
    write = storage::testing::timedWrite(path,
                                         QStringLiteral("insert into tab_charge (produ_id, charge_time, "
                                                        "bett_con, take_date) values ('bench', 1, '正常', "
                                                        "'2026-12-01 12:00:00')"));
}

// Counters: the write's wait (the median and the longest of the runs), the
// writes that gave up after SQLite's 5 s ("database is locked"), and how long
// the page read.
void BM_WriteWhilePage2Reads(benchmark::State& state)
{
    const auto mode = state.range(0) != 0 ? storage::JournalMode::Wal : storage::JournalMode::Delete;
    const int delay = int(state.range(1));
    const QString path = databaseIn(mode);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("page"));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    db.open();
    std::vector<double> waits;
    int failed = 0;
    double reading = 0;
    qint64 records = 0;
    for (auto _ : state) {
        storage::TADOQuery page;
        page.setDatabase(db);
        page.setSQL(QStringLiteral("select * from v_charge_info"));
        page.setDateTimeFields({QStringLiteral("take_date")});
        storage::testing::TimedWrite write;
        QElapsedTimer shown;
        shown.start();
        page.Open();
        std::thread collector(collectorWrites, path, std::cref(shown), delay, std::ref(write));
        while (page.isReading())
            QCoreApplication::processEvents();
        reading = std::max(reading, double(shown.elapsed()));
        collector.join();
        records = page.fetchedCount();
        page.Close();
        waits.push_back(write.ms);
        if (!write.written)
            ++failed;
        QSqlQuery(db).exec(QStringLiteral("delete from tab_charge where produ_id = 'bench'"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("page"));
    std::sort(waits.begin(), waits.end());
    state.counters["wait_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
    state.counters["worst_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["gave_up"] = failed;
    state.counters["page_read_ms"] = reading;
    state.counters["records"] = double(records);
}
BENCHMARK(BM_WriteWhilePage2Reads)
    ->ArgNames({"wal", "after_ms"})
    ->ArgsProduct({{0, 1}, {50, 300, 800}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    storage::testing::ensureApp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
