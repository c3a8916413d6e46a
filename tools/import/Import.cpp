/*
 * Carries out one import, from a Jet file or a device register, and returns a heading followed by
 * the summary's lines. The source is opened or read before the database is located, so a source
 * that fails there ends the run with the database unopened. The writing then goes through a Target
 * inside one transaction, and errors of the source, the startup file and the opening become exit
 * errors with their codes.
 */
#include "Import.h"

#include "AdoConnection.h"
#include "DataSet.h"
#include "Database.h"
#include "ImportError.h"
#include "JetFile.h"
#include "RegisterImport.h"
#include "Sheet.h"
#include "SqlText.h"

#include <QFileInfo>

namespace importer {

namespace {

QString databasePath(const Request& request)
{
    // Both faults of the startup file give the database's exit code; only the wording tells an
    // unreadable file from one that names no database.
    try {
        return storage::databaseLocation(request.database, QStringLiteral("sys.txt"));
    } catch (const storage::EStartupFileError& e) {
        if (e.kind() == storage::EStartupFileError::Kind::Unreadable)
            throw cli::EExitError(ExitDatabase, Tr::tr("cannot read %1: %2").arg(e.file(), e.reason()));
        throw cli::EExitError(ExitDatabase, Tr::tr("the first line of %1 names no database").arg(e.file()));
    }
}

void open(storage::TADOConnection& connection, const QString& path)
{
    // A database that does not exist is never created: SQLite is opened
    // read-write only, as the window opens it.
    connection.setDatabase(path);
    try {
        connection.Open();
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase,
                              Tr::tr("cannot open the database %1: %2").arg(storage::shownDatabase(path), e.message()));
    }
}

// The write itself: everything or nothing.
template <typename Work> void inTransaction(Target& target, bool dryRun, Work work)
{
    // begin() stands outside the try, so a transaction that failed to start is not rolled back;
    // after a failing commit the rollback runs and the error goes on to the caller.
    target.begin();
    try {
        work();
        // A dry run does the same work as a real one, so the summary is filled the same way, and
        // then takes the writes back.
        if (dryRun)
            target.rollback();
        else
            target.commit();
    } catch (...) {
        target.rollback();
        throw;
    }
}

}  // namespace

QStringList runImport(const Request& request, const Progress& progress)
{
    Summary summary;
    QStringList heading;
    const QString name = QFileInfo(request.file).fileName();

    if (request.source == Request::Source::Jet) {
        std::unique_ptr<JetFile> file;
        try {
            file = std::make_unique<JetFile>(request.file);
            const JetTable& readings = readingsTable(*file, request.readingsTable);
            const QString path = databasePath(request);
            heading << Tr::tr("source: %1 (the old desk's Jet database, readings table %2)").arg(name, readings.name)
                    << Tr::tr("database: %1").arg(storage::shownDatabase(path));
            storage::TADOConnection connection;
            open(connection, path);
            Target target(connection.database());
            // A JetError thrown during the work passes through the rollback first and becomes a
            // source error only in the catch below.
            inTransaction(target, request.dryRun, [&] { importJet(*file, readings, target, summary, progress); });
        } catch (const JetError& e) {
            throw cli::EExitError(ExitSource, e.message());
        }
    } else {
        RegisterFile register_;
        try {
            register_ = readRegister(request.file, request.sheet);
        } catch (const sheet::SheetError& e) {
            throw cli::EExitError(ExitSource, e.message());
        }
        const QString path = databasePath(request);
        heading << Tr::tr("source: %1 (device register)").arg(name)
                << Tr::tr("database: %1").arg(storage::shownDatabase(path));
        storage::TADOConnection connection;
        open(connection, path);
        Target target(connection.database());
        inTransaction(target, request.dryRun, [&] {
            importRegister(request.file, register_, target, RegisterOptions{request.sheet, request.update}, summary);
        });
    }
    // The flag tells the summary whether its rows were stored.
    return heading + summary.lines(!request.dryRun);
}

}  // namespace importer
