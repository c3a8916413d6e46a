// dbtool create|demo|check: makes, fills and checks Velmora databases (see
// --help and README.md).
#include "CommandLine.h"
#include "DataSet.h"
#include "Schema.h"
#include "SqlText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTextStream>
#include <cstdio>

namespace {

const QString kProgram = QStringLiteral("dbtool");

const char kHelp[] = "usage: dbtool create <path|postgresql://...>\n"
                     "       dbtool demo <path|postgresql://...> --readings N [--devices M] [--seed S]\n"
                     "       dbtool check <path|postgresql://...>\n"
                     "\n"
                     "  create  makes a new SQLite file (refusing an existing one) or fills an empty\n"
                     "          PostgreSQL database with the tables, the view and the indexes.\n"
                     "  demo    the same, then a demo: a dozen lines, M devices (default 3000), one\n"
                     "          customer and N readings over the last two years; the same seed S\n"
                     "          gives the same data.\n"
                     "  check   lists every table, view or column the program uses that the\n"
                     "          database lacks.\n"
                     "\n"
                     "options:\n"
                     "  --database PATH|URI  the database, in place of <path|postgresql://...>\n"
                     "  --readings N         demo: the number of readings (required)\n"
                     "  --devices M          demo: the number of devices (default 3000)\n"
                     "  --seed S             demo: the seed of the made-up data\n"
                     "  -h, --help           this text\n"
                     "      --version        the program's version\n"
                     "\n"
                     "exit codes:\n"
                     "  0  done; check: nothing is missing\n"
                     "  1  the target exists already (create, demo), something is missing (check),\n"
                     "     or the database fails\n"
                     "  2  a bad option or argument\n";

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

cli::CommandLine commandLine()
{
    const cli::Argument target{QStringLiteral("TARGET"), QStringLiteral("database"), cli::Optional};
    return cli::CommandLine(
        kProgram, QString::fromUtf8(kHelp),
        {{.name = QStringLiteral("create"), .options = {cli::databaseOption()}, .arguments = {target}},
         {.name = QStringLiteral("demo"),
          .options = {cli::databaseOption(),
                      {QStringLiteral("readings"), QStringLiteral("N"), cli::Required},
                      {QStringLiteral("devices"), QStringLiteral("M")},
                      {QStringLiteral("seed"), QStringLiteral("S")}},
          .arguments = {target}},
         {.name = QStringLiteral("check"), .options = {cli::databaseOption()}, .arguments = {target}}});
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
            QStringLiteral("one database only: \"%1\" and \"%2\"").arg(given, line.value(QStringLiteral("database"))));
    return line.value(QStringLiteral("database"));
}

int run(const QStringList& args)
{
    cli::CommandLine line = commandLine();
    if (!line.parse(args))
        return 0;
    const QString command = line.command();
    const QString target = targetOf(line);
    const QString connection = QStringLiteral("dbtool");
    const bool postgres = storage::isPostgresUri(target);

    if (command == QLatin1String("check")) {
        QStringList missing;
        {
            QSqlDatabase db = storage::openToolDatabase(target, connection, false);
            missing = storage::missingObjects(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        if (missing.isEmpty()) {
            say(QStringLiteral("ok: every table, view and column the program uses is there"));
            return 0;
        }
        say(QStringLiteral("missing:"));
        for (const QString& m : missing)
            say(QStringLiteral("  ") + m);
        return 1;
    }

    constexpr qint64 kMost = 100000000;
    storage::DemoOptions options;
    options.readings = int(line.number(QStringLiteral("readings"), 0, kMost, options.readings));
    options.devices = int(line.number(QStringLiteral("devices"), 0, kMost, options.devices));
    options.seed = quint32(line.number(QStringLiteral("seed"), 0, kMost, options.seed));
    if (!postgres && QFileInfo::exists(target)) {
        cli::note(kProgram, QStringLiteral("%1 already exists; not touching it").arg(target));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    {
        QSqlDatabase db = storage::openToolDatabase(target, connection, true);
        if (command == QLatin1String("create")) {
            storage::createSchema(db);
        } else {
            storage::createSchema(db, storage::SchemaPart::TablesAndView);
            storage::fillDemo(db, options);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (command == QLatin1String("demo"))
        say(QStringLiteral("demo database with %1 devices and %2 readings written in %3 ms")
                .arg(options.devices)
                .arg(options.readings)
                .arg(timer.elapsed()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    try {
        return run(args);
    } catch (const cli::EUsageError& e) {
        cli::note(kProgram, e.message());
        return cli::kExitUsage;
    } catch (const std::exception& e) {
        cli::note(kProgram, QString::fromUtf8(e.what()));
        return 1;
    }
}
