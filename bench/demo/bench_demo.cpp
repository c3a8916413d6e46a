// Making a demo database (what "dbtool demo" does) of 100,000 readings and of
// one million, with the devices the readings call for (README figures).
#include "Schema.h"
#include "DemoTesting.h"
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
            demo::DemoOptions options;
            options.readings = int(state.range(0));
            options.now = demo::testing::demoNow();
            demo::fillDemo(db, options);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DemoDatabase)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
