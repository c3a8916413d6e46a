// velmora-report on PostgreSQL beside the server's own read of the same
// rows, in one run: the demo readings (made as the SQLite benchmark's, by the
// same seed) in a database of their own on the test server
// ($VELMORA_TEST_PG_URI; skipped without it), made once and kept. The
// floors: psql printing every reading the report reads, unaligned, and the
// same rows as COPY ... TO STDOUT; each a program started as the report is,
// so the counters compare (wall time, and cpu_s: the child's processor time).
#include "ChildUsage.h"
#include "Demo.h"
#include "DemoTesting.h"
#include "Readings.h"
#include "Schema.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Times a report program on PostgreSQL against cheaper reads of the same rows, at two sizes of
// demo data. Each benchmark first asks pgDemoDatabase for the URI of a filled database, which is
// built on first use and found again later, and skips itself when there is no test server. The
// report and the psql floors then run as child processes through run, while BM_PgStream reads
// inside this process. All of them report their own measured time, so building the database never
// counts, and each must be registered with UseManualTime.
struct Size {
    int devices;
    int readings;
};

// The same server with another database.
QString withDatabase(const QString& uri, const QString& name)
{
    // Only the path of the URI is replaced, so user, host, port and any query options carry over:
    // a base ending in /postgres becomes one ending in /velmora_bench_92_220000.
    QUrl url(uri);
    url.setPath(QLatin1Char('/') + name);
    return url.toString();
}

// The demo database of the size on the test server, or empty without one.
QString pgDemoDatabase(const Size& size)
{
    storage::testing::ensureApp();
    const QString base = storage::testing::pgBaseUri();
    if (base.isEmpty())
        return {};
    // The size is part of the name, so each size keeps its own database and a changed size builds
    // a new one instead of reusing the wrong rows.
    const QString name = QStringLiteral("velmora_bench_%1_%2").arg(size.devices).arg(size.readings);
    const QString uri = withDatabase(base, name);
    {
        // The inner blocks make the QSqlDatabase and QSqlQuery objects go out of scope before
        // removeDatabase is called with their connection's name; Qt warns that the connection is
        // still in use otherwise.
        QSqlDatabase server = storage::openToolDatabase(base, QStringLiteral("bench-server"), false);
        QSqlQuery q(server);
        q.prepare(QStringLiteral("select 1 from pg_database where datname = ?"));
        q.addBindValue(name);
        bool made = q.exec() && q.next();
        if (made) {
            // Complete only when it was marked so: an interrupted run leaves none.
            QSqlDatabase db = storage::openToolDatabase(uri, QStringLiteral("bench-check"), false);
            // The success of exec is the test, not a row: the marker table is empty, so the select
            // returns nothing when it exists and fails when it doesn't.
            made = QSqlQuery(db).exec(QStringLiteral("select 1 from bench_complete"));
            db.close();
        }
        // Does nothing when the database did not exist and this connection was never opened.
        QSqlDatabase::removeDatabase(QStringLiteral("bench-check"));
        if (!made) {
            std::fprintf(stderr, "making %s on the server ...\n", qPrintable(name));
            // Clears away a half-filled database from an interrupted run. PostgreSQL refuses to
            // drop a database that has open connections, so the check connection is closed before
            // this. The name is put into the text because an identifier can't be a bound value.
            QSqlQuery(server).exec(QStringLiteral("drop database if exists %1").arg(name));
            QSqlQuery(server).exec(QStringLiteral("create database %1").arg(name));
            {
                QSqlDatabase db = storage::openToolDatabase(uri, QStringLiteral("bench-fill"), false);
                storage::createSchema(db, storage::SchemaPart::TablesAndView);
                demo::DemoOptions options;
                options.devices = size.devices;
                options.readings = size.readings;
                options.now = demo::testing::demoNow();
                demo::fillDemo(db, options);
                // Indexes come after the rows, since building them once over a full table is
                // cheaper than updating them on every insert.
                storage::createSchema(db, storage::SchemaPart::Indexes);
                // Gives the planner fresh statistics before anything is measured, so the timings
                // don't depend on when autovacuum gets to the new tables.
                QSqlQuery(db).exec(QStringLiteral("vacuum analyze"));
                // Must stay the last step: the marker vouches for rows, indexes and statistics
                // together, and a database without it is dropped and made again.
                QSqlQuery(db).exec(QStringLiteral("create table bench_complete ()"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
        }
        server.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-server"));
    return uri;
}

QDate reportFrom()
{
    return demo::testing::demoNow().date().addYears(-2);
}

QDate reportTo()
{
    return demo::testing::demoNow().date();
}

// The readings the report reads, in its order.
QString readingsSql()
{
    // The bound is the midnight after the last day, compared with a strict less-than, so the whole
    // of that day counts: a report to 2026-03-31 takes everything before 2026-04-01 00:00:00.
    // There is no lower bound, so reportFrom plays no part here.
    return QStringLiteral("select id, produ_id, charge_time, bett_con, take_date from tab_charge"
                          " where take_date < '%1 00:00:00' order by take_date, id")
        .arg(reportTo().addDays(1).toString(Qt::ISODate));
}

// Runs the command once per iteration and takes the child's wall time as the iteration's time. The
// counters are overwritten each time, so they show the last iteration, while the benchmark's time
// averages them all.
void run(benchmark::State& state, const QStringList& command)
{
    for (auto _ : state) {
        const bench::ChildUsage u = bench::runChild(command);
        if (u.code != 0) {
            state.SkipWithError(qPrintable(command.first() + QStringLiteral(" failed")));
            // After SkipWithError the loop has to be left by hand; the library doesn't leave it
            // for us.
            break;
        }
        state.SetIterationTime(u.wallSeconds);
        state.counters["cpu_s"] = u.cpuSeconds;
        state.counters["peak_MB"] = u.peakMb;
    }
}

// An empty line name means every line, and the --line option is then left out.
void BM_PgReport(benchmark::State& state, Size size, QString line)
{
    const QString uri = pgDemoDatabase(size);
    if (uri.isEmpty()) {
        state.SkipWithError("VELMORA_TEST_PG_URI is not set");
        return;
    }
    QTemporaryDir dir;
    QStringList command{QStringLiteral(VELMORA_REPORT_EXE),
                        "--from",
                        reportFrom().toString(Qt::ISODate),
                        "--to",
                        reportTo().toString(Qt::ISODate),
                        "--database",
                        uri};
    if (!line.isEmpty())
        command << "--line" << line;
    // The workbook goes into a temporary folder that lives until run returns, and each iteration
    // writes to the same path.
    run(state, command << dir.filePath(QStringLiteral("report.xlsx")));
}

void BM_PgPsql(benchmark::State& state, Size size, bool copy)
{
    const QString uri = pgDemoDatabase(size);
    if (uri.isEmpty()) {
        state.SkipWithError("VELMORA_TEST_PG_URI is not set");
        return;
    }
    // Both floors share one query, sorting included, so they differ only in how the rows are sent
    // and printed.
    const QString sql = copy ? QStringLiteral("copy (%1) to stdout").arg(readingsSql()) : readingsSql();
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty()) {
        state.SkipWithError("psql is not installed");
        return;
    }
    // -X ignores the user's psqlrc, which could change the output, -q drops the messages, and -A
    // with -t prints bare rows without alignment, headings or footer.
    run(state, QStringList{psql, "-X", "-q", "-A", "-t", "-d", uri, "-c", sql});
}

// The report's own read alone, in this process: every reading it reads
// through storage::streamReadings, taken and dropped.
void BM_PgStream(benchmark::State& state, Size size, storage::ReadOrder order)
{
    const QString uri = pgDemoDatabase(size);
    if (uri.isEmpty()) {
        state.SkipWithError("VELMORA_TEST_PG_URI is not set");
        return;
    }
    QSqlDatabase db = storage::openToolDatabase(uri, QStringLiteral("bench-stream"), false);
    // Passes the same end date that readingsSql puts in its text.
    const storage::ReadScope scope{reportTo().addDays(1), QString(), 0, order};
    qint64 taken = 0;
    for (auto _ : state) {
        // The clock covers the read alone. The connection is opened before the loop, whereas the
        // child programs connect within their measured time.
        QElapsedTimer clock;
        clock.start();
        taken = 0;
        // Adds one for each reading whose stamp is not empty, which also makes the callback touch
        // the row. The count restarts every iteration, so the counter is for one pass, not the sum
        // of three.
        storage::streamReadings(db, scope, [&](const storage::StoredReading& r) { taken += r.stamp.size() > 0; });
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["readings"] = double(taken);
    db.close();
}

const Size kPgSmall{92, 220000};
const Size kPgMillion{20000, 1000000};

}  // namespace

// The argument must be the name of a Size constant, because it is also pasted into the case names,
// as in kPgSmall_every_line. The last registration has no semicolon; the place of use supplies it.
#define VELMORA_PG_BENCH(size)                                                                                         \
    BENCHMARK_CAPTURE(BM_PgReport, size##_every_line, size, QString())                                                 \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(3)                                                                                                \
        ->UseManualTime();                                                                                             \
    BENCHMARK_CAPTURE(BM_PgPsql, size##_psql, size, false)                                                             \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(3)                                                                                                \
        ->UseManualTime();                                                                                             \
    BENCHMARK_CAPTURE(BM_PgPsql, size##_copy, size, true)                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(3)                                                                                                \
        ->UseManualTime();                                                                                             \
    BENCHMARK_CAPTURE(BM_PgStream, size##_read_by_time, size, storage::ReadOrder::Time)                                \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(3)                                                                                                \
        ->UseManualTime();                                                                                             \
    BENCHMARK_CAPTURE(BM_PgStream, size##_read_as_stored, size, storage::ReadOrder::Table)                             \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(3)                                                                                                \
        ->UseManualTime()

VELMORA_PG_BENCH(kPgSmall);
VELMORA_PG_BENCH(kPgMillion);
// Registered apart from the macro, so the single-line report runs on the million readings only.
// Its floors are still the whole-table reads above.
BENCHMARK_CAPTURE(BM_PgReport, kPgMillion_one_line, kPgMillion, QStringLiteral("110kV东城线"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

BENCHMARK_MAIN();
