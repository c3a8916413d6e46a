// velmora-dbtool create|demo|check: makes, fills and checks Velmora databases (see
// --help and README.md).
#include "CommandLine.h"
#include "DataSet.h"
#include "Database.h"
#include "Demo.h"
#include "Journal.h"
#include "Schema.h"
#include "SqlText.h"
#include "Translations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace {

const QString kProgram = QStringLiteral("velmora-dbtool");

// The program's own words, translated (cli/Translations.h).
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(DbTool)
};

// Exit codes; --help says what each means.
enum ExitCode {
    ExitOk = 0,
    ExitFailure = cli::kExitFailure,
    ExitUsage = cli::kExitUsage,
};

cli::Help help()
{
    return {.about = Tr::tr("Makes, fills and checks Velmora databases: SQLite files or PostgreSQL\n"
                            "databases.\n"),
            .exitCodes = {{ExitOk, Tr::tr("done; check: nothing is missing")},
                          {ExitFailure,
                           Tr::tr("the target exists already (create, demo), something is missing "
                                  "(check), or the database fails")},
                          {ExitUsage, Tr::tr("a bad option or argument")}}};
}

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

cli::CommandLine commandLine()
{
    const cli::Argument target{QStringLiteral("PATH|URI"), QStringLiteral("database"), cli::Optional};
    const cli::Option database = cli::databaseOption(Tr::tr("the database, in place of the argument PATH|URI"));
    const cli::Option journal{
        .name = QStringLiteral("journal"),
        .valueName = QStringLiteral("wal|delete"),
        .help = Tr::tr("the SQLite file's journal (default: the write-ahead log, or the rollback journal on "
                       "a network share)")};
    return cli::CommandLine(
        kProgram, help(),
        {{.name = QStringLiteral("create"),
          .help = Tr::tr("makes a new SQLite file (refusing an existing one) or fills an empty PostgreSQL "
                         "database with the tables, the view and the indexes."),
          .options = {database, journal},
          .arguments = {target}},
         {.name = QStringLiteral("demo"),
          .help = Tr::tr("the same, then a demo network: a dozen lines, M devices, one customer and N "
                         "readings taken in patrol rounds, with a few planted faults; the same seed S gives "
                         "the same data."),
          .options = {database,
                      {.name = QStringLiteral("readings"),
                       .valueName = QStringLiteral("N"),
                       .need = cli::Required,
                       .help = Tr::tr("the number of readings")},
                      {.name = QStringLiteral("devices"),
                       .valueName = QStringLiteral("M"),
                       .help = Tr::tr("the number of devices (default: one for about 35 readings, as "
                                      "rounds every two months give)")},
                      {.name = QStringLiteral("seed"),
                       .valueName = QStringLiteral("S"),
                       .help = Tr::tr("the seed of the made-up data")},
                      journal},
          .arguments = {target}},
         {.name = QStringLiteral("check"),
          .help = Tr::tr("lists every table, view or column the program uses that the database lacks, and "
                         "says which journal an SQLite file keeps."),
          .options = {database},
          .arguments = {target}}});
}

// The database: the argument, or --database in its place.
QString targetOf(const cli::CommandLine& line)
{
    const QString given = line.argument(0);
    if (!line.isSet(QStringLiteral("database"))) {
        if (given.isEmpty())
            throw cli::EUsageError(Tr::tr("no database given"));
        return given;
    }
    if (!given.isEmpty())
        throw cli::EUsageError(
            Tr::tr("one database only: \"%1\" and \"%2\"")
                .arg(storage::shownDatabase(given), storage::shownDatabase(line.value(QStringLiteral("database")))));
    return line.value(QStringLiteral("database"));
}

// Which journal the database keeps, in one line.
QString journalLine(QSqlDatabase& db)
{
    if (storage::engineOf(db) == storage::Engine::Postgres)
        return Tr::tr("journal: none here, a PostgreSQL server keeps its own log");
    const QString mode = storage::journalModeOf(db);
    if (mode == QLatin1String("wal"))
        return Tr::tr("journal: wal (write-ahead log: writes do not wait for readers)");
    return Tr::tr("journal: %1 (rollback journal: a write waits while another desk reads)").arg(mode);
}

int run(const QStringList& args)
{
    cli::CommandLine line = commandLine();
    if (!line.parse(args))
        return ExitOk;
    const QString command = line.command();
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
            say(Tr::tr("ok: every table, view and column the program uses is there"));
            return ExitOk;
        }
        say(Tr::tr("missing:"));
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
            throw cli::EUsageError(Tr::tr("--journal takes wal or delete, not \"%1\"").arg(mode));
    }
    if (!postgres && QFileInfo::exists(target))
        throw cli::EExitError(ExitFailure,
                              Tr::tr("%1 already exists; not touching it").arg(storage::shownDatabase(target)));
    if (postgres && journal)
        throw cli::EUsageError(Tr::tr("--journal is for SQLite files: a PostgreSQL server keeps its own log"));
    if (!postgres && !journal) {
        QString share;
        journal = storage::journalModeFor(target, &share);
        if (!share.isEmpty())
            say(Tr::tr("%1 is on a network share (%2): keeping the rollback journal")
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
        say(Tr::tr("demo database with %1 devices and %2 readings written in %3 ms")
                .arg(demo.devices)
                .arg(demo.readings)
                .arg(timer.elapsed()));
        say(Tr::tr("planted: %1 sudden jumps, %2 phases rising alone, %3 stuck counters, %4 replaced "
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
    cli::installTranslations();
    return cli::runGuarded(kProgram, [&] { return run(app.arguments().mid(1)); });
}
