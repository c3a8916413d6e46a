// dbtool create <path|postgresql://...> [--journal wal|delete]
// dbtool demo   <path|postgresql://...> --readings N [--devices M] [--seed S] [--journal wal|delete]
// dbtool check  <path|postgresql://...>
//
// create: makes a new SQLite file (refusing an existing one) or fills an
//         empty PostgreSQL database with the tables, the view and the indexes.
//         A new SQLite file keeps SQLite's write-ahead log, or the rollback
//         journal on a network share; --journal chooses by hand.
// demo:   the same, then a demo network: a dozen lines, M devices, one
//         customer and N readings taken in patrol rounds, with a few planted
//         faults.
// check:  lists every table, view or column the program uses that the
//         database lacks (exits 1 when something is missing) and says which
//         journal an SQLite file keeps.
#include "DataSet.h"
#include "Journal.h"
#include "Schema.h"
#include "SqlText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace {

int usage()
{
    std::fputs("usage: dbtool create <path|postgresql://...> [--journal wal|delete]\n"
               "       dbtool demo <path|postgresql://...> --readings N [--devices M] [--seed S]\n"
               "                   [--journal wal|delete]\n"
               "       dbtool check <path|postgresql://...>\n",
               stderr);
    return 2;
}

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

void complain(const QString& text)
{
    std::fputs(("dbtool: " + text).toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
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

int run(const QStringList& args)
{
    if (args.size() < 2)
        return usage();
    const QString command = args[0];
    const QString target = args[1];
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
            return 0;
        }
        say(QStringLiteral("missing:"));
        for (const QString& m : missing)
            say(QStringLiteral("  ") + m);
        return 1;
    }

    if (command != QLatin1String("create") && command != QLatin1String("demo"))
        return usage();
    storage::DemoOptions options;
    bool readingsGiven = false;
    std::optional<storage::JournalMode> journal;
    for (int i = 2; i < args.size(); ++i) {
        const QString& a = args[i];
        bool ok = false;
        if (a == QLatin1String("--journal") && i + 1 < args.size()) {
            const QString& mode = args[++i];
            if (mode == QLatin1String("wal"))
                journal = storage::JournalMode::Wal;
            else if (mode == QLatin1String("delete"))
                journal = storage::JournalMode::Delete;
            else
                return usage();
        } else if ((a == QLatin1String("--readings") || a == QLatin1String("--devices") || a == QLatin1String("--seed"))
                   && i + 1 < args.size()) {
            const qlonglong v = args[++i].toLongLong(&ok);
            if (!ok || v < 0 || v > 100000000)
                return usage();
            if (a == QLatin1String("--readings")) {
                options.readings = int(v);
                readingsGiven = true;
            } else if (a == QLatin1String("--devices")) {
                options.devices = int(v);
            } else {
                options.seed = quint32(v);
            }
        } else {
            return usage();
        }
    }
    if (command == QLatin1String("demo") && !readingsGiven)
        return usage();
    if (!postgres && QFileInfo::exists(target)) {
        complain(QStringLiteral("%1 already exists; not touching it").arg(target));
        return 1;
    }
    if (postgres && journal) {
        complain(QStringLiteral("--journal is for SQLite files: a PostgreSQL server keeps its own log"));
        return 2;
    }
    if (!postgres && !journal) {
        QString share;
        journal = storage::journalModeFor(target, &share);
        if (!share.isEmpty())
            say(QStringLiteral("%1 is on a network share (%2): keeping the rollback journal").arg(target, share));
    }
    QElapsedTimer timer;
    timer.start();
    storage::DemoSummary demo;
    {
        QSqlDatabase db = storage::openToolDatabase(target, connection, true);
        if (command == QLatin1String("create")) {
            storage::createSchema(db);
        } else {
            storage::createSchema(db, storage::SchemaPart::TablesAndView);
            demo = storage::fillDemo(db, options);
        }
        if (journal)
            storage::setJournalMode(db, *journal);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (command == QLatin1String("demo")) {
        const storage::DemoFaults& f = demo.faults;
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
    } catch (const std::exception& e) {
        complain(QString::fromUtf8(e.what()));
        return 1;
    }
}
