// velmora-collect --port DEVICE [--database PATH|URI] [--once]
//
// Serves the handheld on DEVICE and keeps the records of every checked frame
// in the database of the window (see --help).
#include "AdoConnection.h"
#include "CollectService.h"
#include "CommandLine.h"
#include "DataSet.h"
#include "Database.h"
#include "Schema.h"
#include "StopSignal.h"
#include "TComm.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

namespace {

// Exit codes; --help says what each means.
enum Exit {
    kStopped = 0,
    kFailure = cli::kExitFailure,
    kUsage = cli::kExitUsage,
    // The codes from here on are this program's own, while kFailure and kUsage come from the
    // shared cli values. A new code also needs its line in kHelp.
    kStartupFile = 3,
    kDatabaseUnreachable = 4,
    kSchemaMissing = 5,
    kPortUnavailable = 6,
    kPortLost = 7,
};

// The text repeats facts held elsewhere and must change with them: the 10 minutes are
// kRepeatWindowSeconds (10 * 60 = 600 s), and the table of codes mirrors Exit.
const cli::Help kHelp{
    .about = QStringLiteral("Serves the handheld collector on one serial port with the download exchange\n"
                            "of the window, writes the download log to standard output (a time stamp on\n"
                            "each line) and stores the records of every frame that passes its check in\n"
                            "the readings table (tab_charge, behind v_charge_info), all records of a frame\n"
                            "in one transaction. \"done\" is sent only once they are committed: when\n"
                            "storing fails, the cause is logged and the handheld keeps its readings and\n"
                            "sends them again. A frame whose records the table already holds, stored\n"
                            "within the last 10 minutes (also before a crash or a restart), is answered\n"
                            "\"done\" and not stored again.\n"),
    .notes = QStringLiteral("SIGINT and SIGTERM stop it: a frame being stored is committed or rolled back\n"
                            "whole, a \"done\" already due is sent, and the port is closed.\n"),
    .exitCodes = {{kStopped, QStringLiteral("stopped by SIGINT or SIGTERM, or --once after its frame")},
                  {kFailure, QStringLiteral("an unexpected failure")},
                  {kUsage, QStringLiteral("a bad option or argument")},
                  {kStartupFile, QStringLiteral("sys.txt cannot be read or names no database")},
                  {kDatabaseUnreachable, QStringLiteral("the database cannot be reached")},
                  {kSchemaMissing, QStringLiteral("the database lacks a table or column the collector writes")},
                  {kPortUnavailable, QStringLiteral("the port cannot be opened")},
                  {kPortLost, QStringLiteral("the port went away while serving")}}};

const QString kProgram = QStringLiteral("velmora-collect");

// One line on standard error, also for an engine's message of several lines.
int complain(int code, const QString& text)
{
    // Hands the code back so that a caller can report and leave in one statement, as in return
    // complain(kStartupFile, ...).
    cli::note(kProgram, text);
    return code;
}

struct Options {
    QString port;
    QString database;
    bool once = false;
};

// Checks everything that can fail before the handheld is served: arguments, database location,
// connection, tables, and the port last. Each of these steps ends with its own exit code. The
// locals are destroyed in reverse order, so stop outlives the service whose pause hook refers to
// it, and comm and connection outlive the service that holds references to them.
int run(QCoreApplication& app)
{
    cli::CommandLine commandLine(
        kProgram, kHelp,
        {{.options = {{.name = QStringLiteral("port"),
                       .valueName = QStringLiteral("DEVICE"),
                       .need = cli::Required,
                       .help = QStringLiteral("the serial device of the handheld, e.g. /dev/ttyUSB0")},
                      cli::databaseOption(QStringLiteral(
                          "the database: an SQLite file or a postgresql:// URI (no password; libpq reads ~/.pgpass). "
                          "Default: the first line of sys.txt in the current folder, read as the window reads it (at "
                          "most 60 bytes). The database is never created.")),
                      {.name = QStringLiteral("once"),
                       .help = QStringLiteral("exit after the first frame whose records were stored")}}}});
    // A false result ends the run with code 0 before the database or the port is touched.
    if (!commandLine.parse(app.arguments().mid(1)))
        return kStopped;
    Options o;
    o.port = commandLine.value(QStringLiteral("port"));
    o.database = commandLine.value(QStringLiteral("database"));
    o.once = commandLine.isSet(QStringLiteral("once"));

    QString location;
    try {
        location = storage::databaseLocation(o.database, QStringLiteral("sys.txt"));
    } catch (const storage::EStartupFileError& e) {
        return complain(kStartupFile, e.message());
    }
    const QString shown = storage::shownDatabase(location);

    // The collector's connection reconnects after a lost server, as the
    // window's does.
    storage::TADOConnection connection;
    connection.setObjectName(QStringLiteral("ADOConnection1"));
    connection.setDatabase(location);
    try {
        // Opened now rather than at the first frame, so that a wrong location shows up as exit
        // code 4 at startup and not as a failed store later.
        connection.Open();
    } catch (const storage::EDatabaseError& e) {
        return complain(kDatabaseUnreachable, QStringLiteral("cannot reach the database '%1': %2").arg(shown, e.message()));
    }
    QStringList missing;
    try {
        // Covers the columns the collector fills and tab_id_name.produ_id, which it only reads.
        // Without this check a missing column would first be noticed when a handheld sends its
        // readings.
        missing = storage::missingObjects(connection.database(), collect::requiredObjects());
    } catch (const storage::EDatabaseError& e) {
        return complain(kDatabaseUnreachable,
                        QStringLiteral("cannot read the tables of '%1': %2").arg(shown, e.message()));
    }
    if (!missing.isEmpty()) {
        // Lists all the missing objects at once, one per line, so that the schema can be completed
        // in one go.
        std::fprintf(stderr, "velmora-collect: the database '%s' lacks what the collector writes:\n",
                     shown.toUtf8().constData());
        for (const QString& m : missing)
            std::fprintf(stderr, "  %s\n", m.toUtf8().constData());
        return kSchemaMissing;
    }

    cli::StopSignal stop;
    // Installed before the port is opened, because opening pauses too and a signal must be able to
    // cut that pause short.
    stop.installHandlers();
    // Turns the signal into an ordinary event: the pipe becomes readable, the notifier fires in
    // the event loop, and exit is called there instead of in a signal handler, where Qt calls are
    // not allowed.
    QSocketNotifier stopNotifier(stop.fd(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] { app.exit(kStopped); });

    download::TComm comm;
    comm.setObjectName(QStringLiteral("Comm1"));
    // The hooks are given in the order log, pause, now. The empty third one makes the service fall
    // back to the local clock.
    collect::CollectService service(connection, comm,
                                    collect::CollectServiceHooks{
                                        [](const std::string& line) {
                                            // The stamp is the moment the line is written, not the
                                            // arrival of the chunk, so lines logged on either side
                                            // of a 1000 ms pause show stamps about a second apart.
                                            const std::string out =
                                                collect::stampedLine(QDateTime::currentDateTime(), line);
                                            std::fwrite(out.data(), 1, out.size(), stdout);
                                            std::fputc('\n', stdout);
                                            // Standard output is buffered in blocks when it goes
                                            // to a file or a pipe; without the flush a reader
                                            // there would see the lines late.
                                            std::fflush(stdout);
                                        },
                                        [&stop](unsigned ms) { stop.wait(ms); },
                                        {},
                                    });
    try {
        service.open(o.port);
    } catch (const download::ECommsError& e) {
        return complain(kPortUnavailable,
                        QStringLiteral("cannot open the port '%1': %2").arg(o.port, QString::fromUtf8(e.what())));
    }
    // A repeat does not emit frameStored, so with --once the program answers it and goes on
    // waiting for a frame that is really stored.
    if (o.once)
        QObject::connect(&service, &collect::CollectService::frameStored, &app, [&] { app.exit(kStopped); });
    // Ends the loop with code 7, so that a supervising script can tell a lost port from a
    // requested stop, which gives 0.
    QObject::connect(&comm, &download::TComm::PortLost, &app, [&] {
        complain(kPortLost, QStringLiteral("the port '%1' went away").arg(o.port));
        app.exit(kPortLost);
    });
    // Goes to standard error like the other messages of the program itself, which keeps standard
    // output to the stamped download log alone.
    std::fprintf(stderr, "velmora-collect: serving the handheld on %s; readings go to %s\n",
                 o.port.toUtf8().constData(), shown.toUtf8().constData());

    int code = kStopped;
    // QCoreApplication::exit has no effect before exec has started, so a stop that came while the
    // port was being opened is read from the flag itself; the loop is then skipped and the code
    // stays 0.
    if (!stop.requested())
        code = app.exec();
    // A "done" just queued goes out before the port closes.
    comm.WaitWritten(500);
    // The port stops before the connection closes, so no new frame is taken in that would need the
    // database.
    comm.StopComm();
    connection.Close();
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before run is called, which reads the arguments from it and needs its event loop
    // for the notifier.
    QCoreApplication app(argc, argv);
    // Exceptions that run does not catch itself end up in runGuarded, whose result becomes the
    // exit code of the process.
    return cli::runGuarded(kProgram, [&] { return run(app); });
}
