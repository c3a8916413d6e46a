// Start-up on a demo database with 20,000 devices: read sys.txt, connect,
// open ADOTable1, 2, 3 and 5.
#include "AdoConnection.h"
#include "AdoTable.h"
#include "Startup.h"
#include "DemoTesting.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

// Times one whole start-up per iteration, with a new connection and new tables each time; the demo
// database and sys.txt are made once beforehand.
static void BM_StartupOpenFourTables(benchmark::State& state)
{
    const QString db = demo::testing::demoDatabase(int(state.range(0)), 100000);
    QTemporaryDir dir;
    const QString sys = dir.filePath(QStringLiteral("sys.txt"));
    {
        // The block closes the file, so its text is on disk before formShow reads it.
        QFile f(sys);
        f.open(QIODevice::WriteOnly);
        f.write(db.toLocal8Bit() + "\r\n");
    }
    for (auto _ : state) {
        storage::TADOConnection conn;
        QList<storage::TDataSet*> tables;
        // The second and fourth tables both open tab_line_info.
        const char* names[] = {"tab_id_name", "tab_line_info", "tab_cust_info", "tab_line_info"};
        for (const char* n : names) {
            auto* t = new storage::TADOTable(&conn);
            t->setConnection(&conn);
            t->setTableName(QString::fromLatin1(n));
            tables << t;
        }
        QByteArray path;
        bool noticed = false;
        storage::formShow(
            conn, path, tables, [&](const QString&) { noticed = true; }, sys);
        // A notice counts as a failure, and so does a first table without one record for each of
        // the 20,000 devices.
        if (noticed || tables[0]->RecordCount() != state.range(0))
            state.SkipWithError("start-up did not open the demo database");
        benchmark::DoNotOptimize(tables[0]->RecordCount());
        // Closing is kept out of the time, tables first and then the connection they use.
        state.PauseTiming();
        for (auto* t : tables)
            t->Close();
        conn.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupOpenFourTables)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
