// velmora-dbtool create|demo|check|backup: makes, fills, checks and copies
// Velmora databases (see --help and README.md).
#include "Backup.h"
#include "CommandLine.h"
#include "DataSet.h"
#include "Database.h"
#include "Demo.h"
#include "Journal.h"
#include "Schema.h"
#include "SqlText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace {

const QString kProgram = QStringLiteral("velmora-dbtool");

// Exit codes; --help says what each means.
enum ExitCode {
    ExitOk = 0,
    ExitFailure = cli::kExitFailure,
    ExitUsage = cli::kExitUsage,
    ExitPostgres = 3,
    ExitFolder = 4,
    ExitDamaged = 5,
};

const cli::Help kHelp{
    .about = QStringLiteral("Makes, fills, checks and copies Velmora databases: SQLite files or PostgreSQL\n"
                            "databases.\n"),
    .notes = QStringLiteral("A copy is named by the date and time it was taken, velmora-YYYYMMDD-HHMMSS.db\n"
                            "(a second copy in the same second gets -2, -3, ...). To restore one, stop the\n"
                            "programs that use the database, move the database aside with its -wal and -shm\n"
                            "files, and copy the chosen copy to the database's name.\n"),
    .exitCodes = {{ExitOk, QStringLiteral("done; check: nothing is missing")},
                  {ExitFailure,
                   QStringLiteral("the target exists already (create, demo), something is missing (check), the "
                                  "database cannot be opened or read, or the database fails")},
                  {ExitUsage, QStringLiteral("a bad option or argument")},
                  {ExitPostgres, QStringLiteral("backup: the database is on PostgreSQL; copy it with pg_dump")},
                  {ExitFolder,
                   QStringLiteral("backup: the folder cannot be made or written, or the disk is full; nothing is "
                                  "left half-written")},
                  {ExitDamaged,
                   QStringLiteral("backup: the database is damaged (its copy fails SQLite's integrity check) or "
                                  "is no SQLite database; no copy is kept")}}};

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

cli::CommandLine commandLine()
{
    const cli::Argument target{QStringLiteral("PATH|URI"), QStringLiteral("database"), cli::Optional};
    const cli::Option database = cli::databaseOption(QStringLiteral("the database, in place of the argument PATH|URI"));
    const cli::Option journal{
        .name = QStringLiteral("journal"),
        .valueName = QStringLiteral("wal|delete"),
        .help = QStringLiteral("the SQLite file's journal (default: the write-ahead log, or the rollback journal on "
                               "a network share)")};
    return cli::CommandLine(
        kProgram, kHelp,
        {{.name = QStringLiteral("create"),
          .help = QStringLiteral("makes a new SQLite file (refusing an existing one) or fills an empty PostgreSQL "
                                 "database with the tables, the view and the indexes."),
          .options = {database, journal},
          .arguments = {target}},
         {.name = QStringLiteral("demo"),
          .help = QStringLiteral("the same, then a demo network: a dozen lines, M devices, one customer and N "
                                 "readings taken in patrol rounds, with a few planted faults; the same seed S gives "
                                 "the same data."),
          .options = {database,
                      {.name = QStringLiteral("readings"),
                       .valueName = QStringLiteral("N"),
                       .need = cli::Required,
                       .help = QStringLiteral("the number of readings")},
                      {.name = QStringLiteral("devices"),
                       .valueName = QStringLiteral("M"),
                       .help = QStringLiteral("the number of devices (default: one for about 35 readings, as "
                                              "rounds every two months give)")},
                      {.name = QStringLiteral("seed"),
                       .valueName = QStringLiteral("S"),
                       .help = QStringLiteral("the seed of the made-up data")},
                      journal},
          .arguments = {target}},
         {.name = QStringLiteral("check"),
          .help = QStringLiteral("lists every table, view or column the program uses that the database lacks, and "
                                 "says which journal an SQLite file keeps."),
          .options = {database},
          .arguments = {target}},
         {.name = QStringLiteral("backup"),
          .help = QStringLiteral("copies a live SQLite file, while the window and the collector write, into FOLDER "
                                 "(made when missing) under a name of the date and time, checks the copy with "
                                 "SQLite's integrity check before it takes its name, then keeps the newest N "
                                 "copies. Other files in FOLDER are never touched. With FOLDER alone, the "
                                 "database that sys.txt in the current folder names."),
          .options = {database,
                      {.name = QStringLiteral("keep"),
                       .valueName = QStringLiteral("N"),
                       .help = QStringLiteral("keep the newest N copies in FOLDER, removing older ones of this "
                                              "naming (default: keep every copy)")}},
          .arguments = {target},
          .moreArguments = QStringLiteral("FOLDER")}});
}

// The database: the argument, or --database in its place.
QString targetOf(const cli::CommandLine& line)
{
    const QString given = line.argument(0);
    if (!line.isSet(QStringLiteral("database"))) {
        if (given.isEmpty())
            throw cli::EUsageError(QStringLiteral("no database given"));
        return given;
    }
    if (!given.isEmpty())
        throw cli::EUsageError(
            QStringLiteral("one database only: \"%1\" and \"%2\"")
                .arg(storage::shownDatabase(given), storage::shownDatabase(line.value(QStringLiteral("database")))));
    return line.value(QStringLiteral("database"));
}

// Which journal the database keeps, in one line.
QString journalLine(QSqlDatabase& db)
{
    if (storage::engineOf(db) == storage::Engine::Postgres)
        return QStringLiteral("journal: none here, a PostgreSQL server keeps its own log");
    const QString mode = storage::journalModeOf(db);
    if (mode == QLatin1String("wal"))
        return QStringLiteral("journal: wal (write-ahead log: writes do not wait for readers)");
    return QStringLiteral("journal: %1 (rollback journal: a write waits while another desk reads)").arg(mode);
}

// backup [PATH|URI] FOLDER, or backup --database PATH|URI FOLDER; FOLDER
// alone backs up the database that sys.txt in the current folder names, as
// the window reads it (the daily timer runs it so in the working folder).
int backup(const cli::CommandLine& line)
{
    const QStringList given = line.arguments();
    const bool byOption = line.isSet(QStringLiteral("database"));
    if (given.isEmpty())
        throw cli::EUsageError(QStringLiteral("no backup folder given"));
    if (given.size() > (byOption ? 1 : 2))
        throw cli::EUsageError(QStringLiteral("one backup folder only: \"%1\" and \"%2\"")
                                   .arg(storage::shownDatabase(given[given.size() - 2]),
                                        storage::shownDatabase(given.last())));
    const QString folder = given.last();
    QString database;
    try {
        database = storage::databaseLocation(byOption ? line.value(QStringLiteral("database"))
                                                      : (given.size() == 2 ? given[0] : QString()),
                                             QStringLiteral("sys.txt"));
    } catch (const storage::EStartupFileError& e) {
        throw cli::EExitError(ExitFailure, e.message());
    }
    const int keep = int(line.number(QStringLiteral("keep"), 1, 1000000, 0));
    if (storage::isPostgresUri(database))
        throw cli::EExitError(ExitPostgres,
                              QStringLiteral("%1 is a PostgreSQL database: copy it with the server's pg_dump, for "
                                             "example: pg_dump --format=custom --file=%2 '%3' (it asks for the "
                                             "password, or reads it from ~/.pgpass)")
                                  .arg(storage::shownDatabase(database),
                                       QDir(folder).filePath(storage::backupFileName(QDateTime::currentDateTime())
                                                                 .replace(QStringLiteral(".db"),
                                                                          QStringLiteral(".dump"))),
                                       storage::shownDatabase(database)));
    try {
        const storage::BackupResult done =
            storage::backupSqlite(database, folder, keep, QDateTime::currentDateTime());
        say(QStringLiteral("copied %1 to %2 (%3 bytes; integrity check: ok)")
                .arg(storage::shownDatabase(database), done.file)
                .arg(done.bytes));
        for (const QString& old : done.removed)
            say(QStringLiteral("removed the older copy %1").arg(old));
    } catch (const storage::EBackupError& e) {
        switch (e.kind()) {
        case storage::EBackupError::Kind::Source: throw cli::EExitError(ExitFailure, e.message());
        case storage::EBackupError::Kind::Damaged: throw cli::EExitError(ExitDamaged, e.message());
        case storage::EBackupError::Kind::Folder: throw cli::EExitError(ExitFolder, e.message());
        }
        throw;
    }
    return ExitOk;
}

int run(const QStringList& args)
{
    cli::CommandLine line = commandLine();
    if (!line.parse(args))
        return ExitOk;
    const QString command = line.command();
    if (command == QLatin1String("backup"))
        return backup(line);
    const QString target = targetOf(line);
    const QString connection = QStringLiteral("dbtool");
    const bool postgres = storage::isPostgresUri(target);

    if (command == QLatin1String("check")) {
        QStringList missing;
        QString journal;
        {
            QSqlDatabase db = storage::openToolDatabase(target, connection, false);
            missing = storage::missingObjects(db);
            journal = journalLine(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        say(journal);
        if (missing.isEmpty()) {
            say(QStringLiteral("ok: every table, view and column the program uses is there"));
            return ExitOk;
        }
        say(QStringLiteral("missing:"));
        for (const QString& m : missing)
            say(QStringLiteral("  ") + m);
        return ExitFailure;
    }

    constexpr qint64 kMost = 100000000;
    demo::DemoOptions options;
    options.readings = int(line.number(QStringLiteral("readings"), 0, kMost, options.readings));
    if (line.isSet(QStringLiteral("devices")))
        options.devices = int(line.number(QStringLiteral("devices"), 0, kMost, 0));
    options.seed = quint32(line.number(QStringLiteral("seed"), 0, kMost, options.seed));
    std::optional<storage::JournalMode> journal;
    if (line.isSet(QStringLiteral("journal"))) {
        const QString mode = line.value(QStringLiteral("journal"));
        if (mode == QLatin1String("wal"))
            journal = storage::JournalMode::Wal;
        else if (mode == QLatin1String("delete"))
            journal = storage::JournalMode::Delete;
        else
            throw cli::EUsageError(QStringLiteral("--journal takes wal or delete, not \"%1\"").arg(mode));
    }
    if (!postgres && QFileInfo::exists(target))
        throw cli::EExitError(ExitFailure,
                              QStringLiteral("%1 already exists; not touching it").arg(storage::shownDatabase(target)));
    if (postgres && journal)
        throw cli::EUsageError(QStringLiteral("--journal is for SQLite files: a PostgreSQL server keeps its own log"));
    if (!postgres && !journal) {
        QString share;
        journal = storage::journalModeFor(target, &share);
        if (!share.isEmpty())
            say(QStringLiteral("%1 is on a network share (%2): keeping the rollback journal")
                    .arg(storage::shownDatabase(target), share));
    }
    QElapsedTimer timer;
    timer.start();
    demo::DemoSummary demo;
    {
        QSqlDatabase db = storage::openToolDatabase(target, connection, true);
        if (command == QLatin1String("create")) {
            storage::createSchema(db);
        } else {
            storage::createSchema(db, storage::SchemaPart::TablesAndView);
            demo = demo::fillDemo(db, options);
        }
        if (journal)
            storage::setJournalMode(db, *journal);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (command == QLatin1String("demo")) {
        const demo::DemoFaults& f = demo.faults;
        say(QStringLiteral("demo database with %1 devices and %2 readings written in %3 ms")
                .arg(demo.devices)
                .arg(demo.readings)
                .arg(timer.elapsed()));
        say(QStringLiteral("planted: %1 sudden jumps, %2 phases rising alone, %3 stuck counters, %4 replaced "
                           "counters, %5 battery warnings, %6 devices unread for half a year, %7 unregistered "
                           "product numbers")
                .arg(f.jumps.size())
                .arg(f.lonePhases.size())
                .arg(f.stuck.size())
                .arg(f.replaced.size())
                .arg(f.batteries.size())
                .arg(f.unread.size())
                .arg(f.unregistered.size()));
    }
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return cli::runGuarded(kProgram, [&] { return run(app.arguments().mid(1)); });
}
