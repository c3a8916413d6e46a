// The report beside its floors: each case runs velmora-report as a user runs
// it and, in the same iteration, the cheapest read of the same readings the
// engine itself offers, so that the ratio between the two compares across
// machines and loads. The demo databases (20,000 devices and one million
// readings; 100,000 devices and five or ten million) are made once and kept
// in $VELMORA_BENCH_DIR.
//
//   sqlite/*      the whole two years or one line, on SQLite, against sqlite3
//                 printing the same four columns to /dev/null
//   memory        the peak of five and of ten million readings of the same
//                 100,000 devices
//   postgres      the one-million demo on a PostgreSQL server of the
//                 benchmark's own, against psql's COPY of the same rows
//   pandas        a pandas version of the analysis on the million readings,
//                 its findings checked against the report's workbook
//   kept_current  a computed period brought up to date from 255 appended
//                 readings, beside computing it anew
//
// Counters: the report's wall time (report_s), processor time (cpu_s) and
// peak resident memory (peak_MB); the floor's wall and processor time
// (floor_s, floor_cpu_s); ratio = report_s / floor_s, cpu_ratio the same of
// the processor times where the floor's client does the reading. On two
// cores shared with other work the wall times follow the load: compare the
// ratios and the processor times.
#include "ChildUsage.h"
#include "DemoTesting.h"
#include "ReportSource.h"
#include "Sheet.h"
#include "TestSupport.h"

#include "AdoConnection.h"
#include "Readings.h"
#include "Schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>

namespace {

const QString kLineName = QStringLiteral("110kV东城线");

// The two years up to the demo's "now", as the report is asked for them.
QStringList periodArgs()
{
    const QDate now = demo::testing::demoNow().date();
    return {QStringLiteral("--from"), now.addYears(-2).toString(Qt::ISODate), QStringLiteral("--to"),
            now.toString(Qt::ISODate)};
}

analysis::Period period()
{
    const QDate now = demo::testing::demoNow().date();
    return analysis::Period{now.addYears(-2), now};
}

// A program of the system's PATH, by its full path (runChild does not search).
QString program(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

// The demo database, made once; the first making of one is timed on the
// standard error, as it may take minutes.
QString demoDatabase(int devices, int readings)
{
    QElapsedTimer clock;
    clock.start();
    const QString db = demo::testing::demoDatabase(devices, readings);
    if (clock.elapsed() > 1000)
        std::fprintf(stderr, "made %s in %.0f s\n", qPrintable(db), double(clock.elapsed()) / 1000.0);
    return db;
}

// A short answer of sqlite3 (the line's id); empty when it fails.
QString sqliteAnswer(const QString& db, const QString& sql)
{
    QProcess p;
    p.start(program(QStringLiteral("sqlite3")), {db, sql});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The four columns the analysis reads, of every reading or of one line's.
QString floorSql(const QString& lineId)
{
    QString sql = QStringLiteral("select produ_id, charge_time, bett_con, take_date from tab_charge");
    if (!lineId.isEmpty()) {
        QString quoted = lineId;
        quoted.replace(u'\'', QLatin1String("''"));
        sql += QStringLiteral(" where produ_id in (select produ_id from tab_id_name where line_id = '%1')").arg(quoted);
    }
    return sql;
}

// Sums of the iterations, set as counters at the end.
struct Pair {
    double reportS = 0;
    double reportCpu = 0;
    double peak = 0;
    double floorS = 0;
    double floorCpu = 0;
    int runs = 0;

    void add(const bench::ChildUsage& report, const bench::ChildUsage& floor)
    {
        reportS += report.wallSeconds;
        reportCpu += report.cpuSeconds;
        peak = std::max(peak, report.peakMb);
        floorS += floor.wallSeconds;
        floorCpu += floor.cpuSeconds;
        ++runs;
    }
    void set(benchmark::State& state, bool floorReads) const
    {
        if (runs == 0)
            return;
        state.counters["report_s"] = reportS / runs;
        state.counters["cpu_s"] = reportCpu / runs;
        state.counters["peak_MB"] = peak;
        state.counters["floor_s"] = floorS / runs;
        state.counters["floor_cpu_s"] = floorCpu / runs;
        state.counters["ratio"] = floorS > 0 ? reportS / floorS : 0;
        // A client's processor time is the whole read only when the client
        // reads the file itself (sqlite3), not when a server does (psql).
        if (floorReads)
            state.counters["cpu_ratio"] = floorCpu > 0 ? reportCpu / floorCpu : 0;
    }
};

// The report and the floor in turn, each iteration; the iteration's time is
// the report's.
void runPair(benchmark::State& state, const QStringList& report, const QStringList& floor, bool floorReads)
{
    bench::runChild(floor);  // the file in the page cache for both
    Pair pair;
    for (auto _ : state) {
        const bench::ChildUsage r = bench::runChild(report);
        const bench::ChildUsage f = bench::runChild(floor);
        if (r.code != 0 || f.code != 0) {
            state.SkipWithError(r.code != 0 ? "velmora-report failed" : "the floor's read failed");
            return;
        }
        state.SetIterationTime(r.wallSeconds);
        pair.add(r, f);
    }
    pair.set(state, floorReads);
}

// velmora-report on a SQLite demo database beside sqlite3 printing the same
// readings in table order.
void BM_Sqlite(benchmark::State& state, int devices, int readings, bool oneLine)
{
    if (program(QStringLiteral("sqlite3")).isEmpty()) {
        state.SkipWithError("sqlite3 is missing: bash scripts/install-deps.sh");
        return;
    }
    const QString db = demoDatabase(devices, readings);
    QString lineId;
    QStringList extra;
    if (oneLine) {
        lineId = sqliteAnswer(db, QStringLiteral("select line_id from tab_line_info where line_name = '%1' "
                                                 "order by id limit 1")
                                      .arg(kLineName));
        if (lineId.isEmpty()) {
            state.SkipWithError("the demo database has no line 110kV东城线");
            return;
        }
        extra = {QStringLiteral("--line"), kLineName};
    }
    QTemporaryDir dir;
    runPair(state,
            QStringList{QStringLiteral(VELMORA_REPORT_EXE)} + periodArgs()
                + QStringList{QStringLiteral("--database"), db} + extra
                + QStringList{dir.filePath(QStringLiteral("report.xlsx"))},
            {program(QStringLiteral("sqlite3")), db, floorSql(lineId)}, true);
}

// The peak memory of five and of ten million readings of the same 100,000
// devices, the whole two years: set by the devices, it should hardly grow.
void BM_Memory(benchmark::State& state)
{
    const QString five = demoDatabase(100000, 5000000);
    const QString ten = demoDatabase(100000, 10000000);
    QTemporaryDir dir;
    const auto report = [&](const QString& db) {
        return bench::runChild(QStringList{QStringLiteral(VELMORA_REPORT_EXE)} + periodArgs()
                               + QStringList{QStringLiteral("--database"), db,
                                             dir.filePath(QStringLiteral("report.xlsx"))});
    };
    for (auto _ : state) {
        const bench::ChildUsage a = report(five);
        const bench::ChildUsage b = report(ten);
        if (a.code != 0 || b.code != 0) {
            state.SkipWithError("velmora-report failed");
            return;
        }
        state.SetIterationTime(a.wallSeconds + b.wallSeconds);
        state.counters["peak_5M_MB"] = a.peakMb;
        state.counters["peak_10M_MB"] = b.peakMb;
        state.counters["peak_ratio"] = a.peakMb > 0 ? b.peakMb / a.peakMb : 0;
        state.counters["s_5M"] = a.wallSeconds;
        state.counters["s_10M"] = b.wallSeconds;
        state.counters["cpu_s_5M"] = a.cpuSeconds;
        state.counters["cpu_s_10M"] = b.cpuSeconds;
    }
}

// A PostgreSQL server of the benchmark's own, in a temporary folder, holding
// the one-million demo copied from its SQLite file (the same rows with the
// same ids, in the same order); stopped when it goes.
class PgServer {
public:
    PgServer()
    {
        QProcess start;
        start.start(QStringLiteral("bash"), {QStringLiteral(VELMORA_PG_SERVER_SCRIPT), QStringLiteral("start"),
                                             m_dir.path()});
        if (!start.waitForFinished(120000) || start.exitCode() != 0) {
            m_error = QStringLiteral("could not start a PostgreSQL server: ")
                + QString::fromUtf8(start.readAllStandardError()).trimmed();
            return;
        }
        m_uri = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    }
    ~PgServer()
    {
        if (!m_uri.isEmpty())
            QProcess::execute(QStringLiteral("bash"),
                              {QStringLiteral(VELMORA_PG_SERVER_SCRIPT), QStringLiteral("stop"), m_dir.path()});
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    QString uri() const { return m_uri; }
    QString error() const { return m_error; }

    // Our schema, the rows of the SQLite file's tables, then the indexes.
    bool load(const QString& sqliteFile)
    {
        const QString name = QStringLiteral("bench-pg-load");
        bool ok = true;
        try {
            QSqlDatabase db = storage::openToolDatabase(m_uri, name, false);
            storage::createSchema(db, storage::SchemaPart::TablesAndView);
            const QList<QPair<QString, QString>> tables{
                {QStringLiteral("tab_line_info"), QStringLiteral("id, line_id, line_name")},
                {QStringLiteral("tab_id_name"), QStringLiteral("id, produ_id, line_id, tow_name, ABC")},
                {QStringLiteral("tab_charge"), QStringLiteral("id, produ_id, charge_time, bett_con, take_date")}};
            for (const auto& [table, columns] : tables)
                ok = ok && copy(sqliteFile, table, columns);
            if (ok) {
                storage::createSchema(db, storage::SchemaPart::Indexes);
                QSqlQuery(db).exec(QStringLiteral("vacuum analyze"));
            }
            db.close();
        } catch (const std::exception& e) {  // the schema refused, the server gone
            m_error = QString::fromUtf8(e.what());
            QSqlDatabase::removeDatabase(name);
            return false;
        }
        QSqlDatabase::removeDatabase(name);
        if (!ok)
            m_error = QStringLiteral("could not copy the demo into the PostgreSQL server");
        return ok;
    }

private:
    // sqlite3's CSV of the table in id order piped into psql's COPY.
    bool copy(const QString& sqliteFile, const QString& table, const QString& columns)
    {
        QProcess from;
        QProcess to;
        from.setStandardOutputProcess(&to);
        from.start(program(QStringLiteral("sqlite3")),
                   {QStringLiteral("-csv"), sqliteFile,
                    QStringLiteral("select %1 from %2 order by id").arg(columns, table)});
        to.start(program(QStringLiteral("psql")),
                 {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                  m_uri, QStringLiteral("-c"),
                  QStringLiteral("copy %1 (%2) from stdin with (format csv)").arg(table, columns)});
        const bool done = from.waitForFinished(600000) && to.waitForFinished(600000);
        if (!done || from.exitCode() != 0 || to.exitCode() != 0) {
            std::fprintf(stderr, "copy of %s failed: %s\n", qPrintable(table),
                         qPrintable(QString::fromUtf8(to.readAllStandardError())));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_uri;
    QString m_error;
};

// velmora-report on the one-million demo in PostgreSQL, beside psql copying
// the same four columns of every reading out.
void BM_Postgres(benchmark::State& state)
{
    if (program(QStringLiteral("psql")).isEmpty() || program(QStringLiteral("sqlite3")).isEmpty()) {
        state.SkipWithError("psql or sqlite3 is missing: bash scripts/install-deps.sh");
        return;
    }
    const QString file = demoDatabase(20000, 1000000);
    PgServer server;
    QElapsedTimer loading;
    loading.start();
    if (server.uri().isEmpty() || !server.load(file)) {
        state.SkipWithError(qPrintable(server.error()));
        return;
    }
    state.counters["load_s"] = double(loading.elapsed()) / 1000.0;
    QTemporaryDir dir;
    runPair(state,
            QStringList{QStringLiteral(VELMORA_REPORT_EXE)} + periodArgs()
                + QStringList{QStringLiteral("--database"), server.uri(), dir.filePath(QStringLiteral("report.xlsx"))},
            {program(QStringLiteral("psql")), QStringLiteral("-X"), QStringLiteral("-q"), server.uri(),
             QStringLiteral("-c"), QStringLiteral("copy (%1) to stdout").arg(floorSql(QString()))},
            false);
}

// The findings of the workbook's "异常" sheet as "product<TAB>kind" lines.
QStringList workbookFindings(const QString& workbook)
{
    QStringList found;
    for (const sheet::Sheet& s : sheet::readSheets(workbook)) {
        if (s.name != QStringLiteral("异常"))
            continue;
        for (const sheet::Row& row : s.rows) {
            if (row.number == 1 || row.cells.size() < 5)
                continue;  // the heading
            found << row.cells[0].toString() + u'\t' + row.cells[4].toString();
        }
    }
    found.sort();
    return found;
}

QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// The pandas version of the analysis and velmora-report on the million
// readings, the whole two years, in turn; their findings (product and kind)
// must agree.
void BM_Pandas(benchmark::State& state)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import pandas")}) != 0) {
        state.SkipWithError("python3-pandas is missing: bash scripts/install-deps.sh");
        return;
    }
    const QString db = demoDatabase(20000, 1000000);
    QTemporaryDir dir;
    const QString workbook = dir.filePath(QStringLiteral("report.xlsx"));
    const QString pandasOut = dir.filePath(QStringLiteral("pandas.tsv"));
    const QStringList report = QStringList{QStringLiteral(VELMORA_REPORT_EXE)} + periodArgs()
        + QStringList{QStringLiteral("--database"), db, workbook};
    const QStringList pandas = QStringList{python, QStringLiteral(VELMORA_PANDAS_REPORT)} + periodArgs()
        + QStringList{QStringLiteral("--database"), db, QStringLiteral("--out"), pandasOut};
    double reportS = 0, reportCpu = 0, pandasS = 0, pandasCpu = 0, pandasPeak = 0;
    int runs = 0;
    qsizetype findings = 0;
    for (auto _ : state) {
        const bench::ChildUsage r = bench::runChild(report);
        const bench::ChildUsage p = bench::runChild(pandas);
        if (r.code != 0 || p.code != 0) {
            state.SkipWithError(r.code != 0 ? "velmora-report failed" : "pandas_report.py failed");
            return;
        }
        state.SetIterationTime(r.wallSeconds);
        QStringList ours;
        try {
            ours = workbookFindings(workbook);
        } catch (const sheet::SheetError& e) {
            state.SkipWithError(e.what());
            return;
        }
        const QStringList theirs = fileLines(pandasOut);
        if (ours != theirs || ours.isEmpty()) {
            QStringList onlyOurs, onlyTheirs;
            std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
            std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                                std::back_inserter(onlyTheirs));
            std::fprintf(stderr, "findings differ: %lld only in the workbook, %lld only from pandas\n",
                         qlonglong(onlyOurs.size()), qlonglong(onlyTheirs.size()));
            for (const QString& f : onlyOurs.mid(0, 10))
                std::fprintf(stderr, "  workbook: %s\n", qPrintable(f));
            for (const QString& f : onlyTheirs.mid(0, 10))
                std::fprintf(stderr, "  pandas:   %s\n", qPrintable(f));
            state.SkipWithError("the pandas version and velmora-report disagree");
            return;
        }
        findings = ours.size();
        reportS += r.wallSeconds;
        reportCpu += r.cpuSeconds;
        pandasS += p.wallSeconds;
        pandasCpu += p.cpuSeconds;
        pandasPeak = std::max(pandasPeak, p.peakMb);
        ++runs;
    }
    if (runs == 0)
        return;
    state.counters["report_s"] = reportS / runs;
    state.counters["cpu_s"] = reportCpu / runs;
    state.counters["pandas_s"] = pandasS / runs;
    state.counters["pandas_cpu_s"] = pandasCpu / runs;
    state.counters["pandas_MB"] = pandasPeak;
    state.counters["x_faster"] = reportS > 0 ? pandasS / reportS : 0;
    state.counters["x_faster_cpu"] = reportCpu > 0 ? pandasCpu / reportCpu : 0;
    state.counters["findings"] = double(findings);
}

// report::PeriodTally on a copy of the million readings: worked out in full,
// then 255 readings of registered devices appended after the newest one,
// and the tally brought up to date and finished (the iteration's time,
// catch_up_ms; of_it_read_ms is catchUp alone, the rest finish).
void keptCurrent(benchmark::State& state)
{
    const QString source = demoDatabase(20000, 1000000);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kept-current.db"));
    if (!QFile::copy(source, db)) {
        state.SkipWithError("could not copy the demo database");
        return;
    }
    // One connection reads and appends: the report's own opens read-only.
    storage::TADOConnection connection;
    connection.setDatabase(db);
    connection.Open();
    QSqlDatabase& sql = connection.database();
    QDateTime at = demo::testing::demoNow();  // after the newest reading, within the period
    double fullS = 0, catchUpMs = 0, readMs = 0;
    int runs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        report::PeriodTally tally(sql, period(), QString());
        const analysis::Report first = tally.finish();
        const double full = double(clock.nsecsElapsed()) / 1e9;

        QList<storage::Reading> appended;
        for (int i = 0; i < 255 && i < first.devices.size(); ++i) {
            const analysis::DeviceRow& d = first.devices[i * (first.devices.size() / 255)];
            at = at.addSecs(1);
            appended << storage::Reading{d.device.product.toUtf8(), d.track.lastCount.value_or(0) + i % 3,
                                         QByteArrayLiteral("正常"),
                                         at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()};
        }
        if (!sql.transaction()) {
            state.SkipWithError("could not begin a transaction");
            return;
        }
        storage::ReadingAppender appender(sql);
        for (const storage::Reading& r : appended)
            appender.add(r);
        appender.finish();
        if (!sql.commit()) {
            state.SkipWithError("could not commit the appended readings");
            return;
        }

        const qint64 seen = tally.readingsSeen();
        clock.restart();
        const bool caughtUp = tally.catchUp(sql);
        const double reading = double(clock.nsecsElapsed()) / 1e9;
        const analysis::Report after = tally.finish();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        benchmark::DoNotOptimize(after.findings.size());
        if (!caughtUp || tally.readingsSeen() != seen + appended.size()) {
            state.SkipWithError("the tally refused the appended readings");
            return;
        }
        state.SetIterationTime(seconds);
        fullS += full;
        catchUpMs += seconds * 1000;
        readMs += reading * 1000;
        ++runs;
    }
    if (runs == 0)
        return;
    state.counters["catch_up_ms"] = catchUpMs / runs;
    state.counters["of_it_read_ms"] = readMs / runs;  // catchUp alone; the rest is finish
    state.counters["full_s"] = fullS / runs;
}

void BM_KeptCurrent(benchmark::State& state)
{
    try {
        keptCurrent(state);
    } catch (const std::exception& e) {  // the database's errors, worded
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Sqlite, report_1M, 20000, 1000000, false)
    ->Name("sqlite/all_lines_1M")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Sqlite, report_1M_one_line, 20000, 1000000, true)
    ->Name("sqlite/one_line_1M")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Sqlite, report_5M, 100000, 5000000, false)
    ->Name("sqlite/all_lines_5M")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Sqlite, report_5M_one_line, 100000, 5000000, true)
    ->Name("sqlite/one_line_5M")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK(BM_Memory)->Name("memory")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Postgres)->Name("postgres")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_Pandas)->Name("pandas")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_KeptCurrent)->Name("kept_current")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

BENCHMARK_MAIN();
