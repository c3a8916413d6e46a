// The record queries of the query page on one million readings: the four
// filtered queries with bound parameters, and the full listing, each stepped
// to its last record as the grid's result set reads it.
#include "AdoConnection.h"
#include "Schema.h"
#include "SqlText.h"
#include "DemoTesting.h"
#include "TestSupport.h"

#include <QSqlError>
#include <QSqlQuery>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// The query page's four query texts.
const char* const kDates = "select * from v_charge_info where take_date >= ? and take_date < ?";
const char* const kDatesLine = "select * from v_charge_info where take_date >= ? and take_date < ? and line_id = ?";
const char* const kDatesTower = "select * from v_charge_info where take_date >= ? and take_date < ? and tow_name = ?";
const char* const kDatesLineTower =
    "select * from v_charge_info where take_date >= ? and take_date < ? and line_id = ? "
    "and tow_name = ?";

// SQLite by default; a PostgreSQL database when VELMORA_BENCH_PG_URI names
// one (filled with the same demo when it lacks the tables).
QString benchDatabase()
{
    const QString uri = qEnvironmentVariable("VELMORA_BENCH_PG_URI");
    if (uri.isEmpty())
        return demo::testing::demoDatabase(3000, 1000000);
    storage::testing::ensureApp();
    {
        QSqlDatabase db = storage::openToolDatabase(uri, QStringLiteral("bench_pg"), false);
        if (!storage::missingObjects(db).isEmpty()) {
            std::fprintf(stderr, "filling the PostgreSQL demo database ...\n");
            storage::createSchema(db, storage::SchemaPart::TablesAndView);
            demo::DemoOptions options;
            options.readings = 1000000;
            options.devices = 3000;
            options.now = demo::testing::demoNow();
            demo::fillDemo(db, options);
            QSqlQuery(db).exec(QStringLiteral("vacuum analyze"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_pg"));
    return uri;
}

storage::TADOConnection& connection()
{
    // Kept to the end of the process on purpose: destroyed among the static
    // objects it would outlive Qt's own registry of connections.
    static storage::TADOConnection* conn = nullptr;
    if (!conn) {
        const QString db = benchDatabase();
        conn = new storage::TADOConnection();
        conn->setConnectionString(storage::buildConnectionString(db));
        conn->Open();
    }
    return *conn;
}

void runQuery(benchmark::State& state, const char* sql, bool line, bool tower, bool dates = true)
{
    QSqlDatabase& db = connection().database();
    const QDate end = demo::testing::demoNow().date();
    const QDate start = end.addDays(-90);
    qint64 rows = 0;
    for (auto _ : state) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QString::fromLatin1(sql));
        if (dates) {
            q.addBindValue(storage::dateBound(start));
            q.addBindValue(storage::dateBound(end.addDays(1)));
        }
        if (line)
            q.addBindValue(QStringLiteral("L05"));
        if (tower)
            q.addBindValue(QStringLiteral("010号"));
        if (!q.exec()) {
            state.SkipWithError(qPrintable(q.lastError().text()));
            break;
        }
        rows = 0;
        while (q.next()) {
            for (int i = 0; i < 8; ++i)
                benchmark::DoNotOptimize(q.value(i));
            ++rows;
        }
    }
    state.counters["rows"] = double(rows);
}

}  // namespace

static void BM_QueryDates90Days(benchmark::State& s)
{
    runQuery(s, kDates, false, false);
}
static void BM_QueryDatesLine(benchmark::State& s)
{
    runQuery(s, kDatesLine, true, false);
}
static void BM_QueryDatesTower(benchmark::State& s)
{
    runQuery(s, kDatesTower, false, true);
}
static void BM_QueryDatesLineTower(benchmark::State& s)
{
    runQuery(s, kDatesLineTower, true, true);
}
static void BM_FullListing(benchmark::State& s)
{
    runQuery(s, "select * from v_charge_info", false, false, false);
}

BENCHMARK(BM_QueryDates90Days)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryDatesLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryDatesTower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryDatesLineTower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullListing)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
