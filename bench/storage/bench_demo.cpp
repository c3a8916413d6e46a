// Making a demo database (what "dbtool demo" does) of 100,000 readings (about
// a second) and of one million, with the devices the readings call for.
#include "Schema.h"
#include "TestSupport.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_DemoDatabase(benchmark::State& state)
{
    storage::testing::ensureApp();
    for (auto _ : state) {
        QTemporaryDir dir;
        {
            QSqlDatabase db =
                storage::openToolDatabase(dir.filePath(QStringLiteral("demo.db")), QStringLiteral("demo"), true);
            storage::createSchema(db, storage::SchemaPart::TablesAndView);
            storage::DemoOptions options;
            options.readings = int(state.range(0));
            options.now = storage::testing::demoNow();
            storage::fillDemo(db, options);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DemoDatabase)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
