// velmora-import jet on a copy of an old desk with 200,000 readings, into a
// fresh SQLite database made as dbtool create makes it (target: no slower
// than mdb-export piped into sqlite3 .import on the same file, and memory
// flat in the number of readings). Each iteration starts the program as a
// user would. Counters: readings_per_s (over the wall time), wall_s, cpu_s
// (the program's user and system time, which stays comparable on a machine
// busy with other work) and peak_MB (its peak resident memory).
//
//   BM_Import/desk_200k            the import into an empty database
//   BM_Import/desk_200k_journal    the same into a database with SQLite's
//                               rollback journal (as on a shared folder, and
//                               as sqlite3 makes a new file for the pipelines)
//   BM_Import/desk_200k_again      the same file again: every reading is looked
//                               up and found, nothing is written
//   BM_Import/desk_500             the test fixture's 500 readings, for the
//                               memory the program needs whatever the size
//   BM_MdbExportSqlite/desk_200k_bare
//                               mdb-export | sqlite3 .import of the bare
//                               readings into a table without indexes
//   BM_MdbExportSqlite/desk_200k_bare_indexed
//                               the same, then the two indexes of our readings
//                               table built on it: the same storing as ours
//   BM_MdbExportSqlite/desk_200k_into_tab_charge
//                               the same through a scratch table into
//                               tab_charge, whose two indexes every row enters
//                               (the three skipped when Debian's mdbtools is missing)
#include "ChildUsage.h"
#include "Journal.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

constexpr double kReadings200k = 200000;

// The 200,000-reading desk, unpacked once per run of the benchmark.
class Desk {
public:
    static Desk& instance()
    {
        static Desk desk;
        return desk;
    }
    bool ok() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString scratch(const QString& name) const { return m_dir.filePath(name); }

private:
    Desk()
    {
        const QString mdb = m_dir.filePath(QStringLiteral("old-desk-200k.mdb"));
        QProcess xz;
        xz.setStandardOutputFile(mdb);
        xz.start(QStringLiteral("xz"), {QStringLiteral("-dc"), QStringLiteral(BENCH_IMPORT_DESK)});
        if (xz.waitForFinished(120000) && xz.exitStatus() == QProcess::NormalExit && xz.exitCode() == 0)
            m_path = mdb;
    }
    QTemporaryDir m_dir;
    QString m_path;
};

// An empty database with our schema, made as dbtool create makes it (or in
// the journal mode given).
bool freshDatabase(const QString& path, std::optional<storage::JournalMode> mode = std::nullopt)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    const QString name = QStringLiteral("bench_import_create");
    bool ok = true;
    try {
        QSqlDatabase db = storage::openToolDatabase(path, name, true);
        storage::createSchema(db);
        storage::setJournalMode(db, mode.value_or(storage::journalModeFor(path)));
        db.close();
    } catch (const std::exception&) {
        ok = false;
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void report(benchmark::State& state, const bench::ChildUsage& u, double readings)
{
    state.SetIterationTime(u.wallSeconds);
    state.counters["readings_per_s"] = readings / u.wallSeconds;
    state.counters["wall_s"] = u.wallSeconds;
    state.counters["cpu_s"] = u.cpuSeconds;
    state.counters["peak_MB"] = u.peakMb;
}

enum class Kind { Fresh, Journal, Again, Small };

void BM_Import(benchmark::State& state, Kind kind)
{
    Desk& desk = Desk::instance();
    if (!desk.ok()) {
        state.SkipWithError("cannot unpack old-desk-200k.mdb.xz (is xz there?)");
        return;
    }
    const QString db = desk.scratch(QStringLiteral("import.db"));
    const QString source = kind == Kind::Small ? QStringLiteral(BENCH_IMPORT_SMALL_DESK) : desk.path();
    const QStringList command{QStringLiteral(VELMORA_IMPORT_EXE), QStringLiteral("jet"), source,
                              QStringLiteral("--database"), db};
    if (kind == Kind::Again && (!freshDatabase(db) || bench::runChild(command).code != 0)) {
        state.SkipWithError("the first import failed");
        return;
    }
    for (auto _ : state) {
        const auto mode = kind == Kind::Journal ? std::optional(storage::JournalMode::Delete) : std::nullopt;
        if (kind != Kind::Again && !freshDatabase(db, mode)) {
            state.SkipWithError("cannot make the database");
            break;
        }
        const bench::ChildUsage u = bench::runChild(command);
        if (u.code != 0) {
            state.SkipWithError("velmora-import failed");
            break;
        }
        report(state, u, kind == Kind::Small ? 500 : kReadings200k);
    }
}

enum class Pipeline { Bare, BareIndexed, IntoTabCharge };

// mdb-export | sqlite3 .import of the readings: the bare rows into a table of
// their own (the comparison the target names), the same with our readings
// table's two indexes built after the rows, or through a scratch table into
// tab_charge of a fresh database, whose two indexes every reading enters.
void BM_MdbExportSqlite(benchmark::State& state, Pipeline kind)
{
    const bool intoOurSchema = kind == Pipeline::IntoTabCharge;
    Desk& desk = Desk::instance();
    const QString mdbExport = QStandardPaths::findExecutable(QStringLiteral("mdb-export"));
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (!desk.ok() || mdbExport.isEmpty() || sqlite.isEmpty()) {
        state.SkipWithError("needs xz, mdb-export (mdbtools) and sqlite3");
        return;
    }
    const QString db = desk.scratch(QStringLiteral("bare.db"));
    const QString table = QStringLiteral("create %1 table charge_rec (ID integer, produ_id varchar(20), "
                                         "charge_time integer, bett_con varchar(10), take_date varchar(19), "
                                         "remark varchar(50))")
                              .arg(intoOurSchema ? QStringLiteral("temp") : QString());
    QString pipeline = QStringLiteral("'%1' -H -T '%Y-%m-%d %H:%M:%S' '%2' charge_rec | '%3' '%4' '.mode csv'")
                           .arg(mdbExport, desk.path(), sqlite, db);
    if (intoOurSchema)
        pipeline += QStringLiteral(" 'begin' '%1' '.import /dev/stdin charge_rec' 'insert into tab_charge (produ_id, "
                                   "charge_time, bett_con, take_date) select produ_id, nullif(charge_time, \"\"), "
                                   "nullif(bett_con, \"\"), take_date from charge_rec where produ_id <> \"\" and "
                                   "take_date <> \"\"' 'commit'")
                        .arg(table);
    else
        pipeline += QStringLiteral(" '.import /dev/stdin charge_rec'");
    if (kind == Pipeline::BareIndexed)
        pipeline += QStringLiteral(" 'create index ix_rec_produ_date on charge_rec (produ_id, take_date)'"
                                   " 'create index ix_rec_date on charge_rec (take_date)'");
    for (auto _ : state) {
        const bool made =
            intoOurSchema ? freshDatabase(db) : (QFile::remove(db), bench::runChild({sqlite, db, table}).code == 0);
        if (!made) {
            state.SkipWithError("cannot make the database");
            break;
        }
        const bench::ChildUsage u = bench::runChild({QStringLiteral("/bin/sh"), QStringLiteral("-c"), pipeline});
        if (u.code != 0) {
            state.SkipWithError("mdb-export | sqlite3 failed");
            break;
        }
        report(state, u, kReadings200k);
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Import, desk_200k, Kind::Fresh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(BM_Import, desk_200k_journal, Kind::Journal)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Import, desk_200k_again, Kind::Again)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Import, desk_500, Kind::Small)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(BM_MdbExportSqlite, desk_200k_bare, Pipeline::Bare)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_MdbExportSqlite, desk_200k_bare_indexed, Pipeline::BareIndexed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_MdbExportSqlite, desk_200k_into_tab_charge, Pipeline::IntoTabCharge)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
