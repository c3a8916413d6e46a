// Opening a database, once for every program: the window's connection, the
// collector, the report, the importer and the database tool all come here.
// A database is named by its "location": an SQLite file's path or a
// PostgreSQL URI (postgresql://...). A location is shown to people only
// through shownDatabase(), which never holds a password.
#pragma once

#include "DatabaseError.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <span>

struct sqlite3;

namespace storage {

// A location as messages show it. A URI ("scheme://...", any scheme, so that
// a mistyped one is cut as well) shows its scheme, user, host, port and
// database only: never a password, never the query (which may hold
// "password=" or key paths); a host or user given in the query is shown in
// its place. A path is shown as it stands.
QString shownDatabase(const QString& location);

// The start-up file cannot be read, or its first line names no database.
class EStartupFileError : public EDatabaseError {
public:
    enum class Kind { Unreadable, Empty };
    // reason: the input/output error's text for Unreadable.
    EStartupFileError(Kind kind, const QString& file, const QString& reason);
    Kind kind() const { return m_kind; }
    QString file() const { return m_file; }
    QString reason() const { return m_reason; }

private:
    Kind m_kind;
    QString m_file;
    QString m_reason;
};

// The location a tool works on: `given` (its --database), or when that is
// empty the first line of `startupFile` read as the window reads it
// (readTxt). Throws EStartupFileError.
QString databaseLocation(const QString& given, const QString& startupFile);

struct OpenSettings {
    // How long an SQLite statement waits for another program's lock before
    // it fails with "database is locked".
    int busyTimeoutMs = 5000;
    // SQLite: make the file when it is missing (the database tool only; the
    // programs never create their database).
    bool create = false;
    // Read only, for a viewer that must never write: SQLite through
    // mode=ro (never a schema change, never a journal of its own; a file in
    // the write-ahead log whose folder cannot be written and whose log is
    // not there opens as immutable, see openConnection); PostgreSQL with the
    // session's transactions read only. Excludes `create`.
    bool readOnly = false;
};

// Adds the connection `connectionName` and opens it on `location`:
// - SQLite read-write through a "file:" URI with mode=rw (mode=rwc with
//   `create`), the busy timeout set, the schema read at once so that a file
//   that is no database, a damaged one or a locked one fails here, and a
//   page cache of 64 MB;
// - PostgreSQL through applyPostgresUri: a TCP host is reached over verified
//   TLS unless the address says otherwise; a failure of TLS is explained,
//   naming the setting; an address that lets the password travel in clear
//   says so once on standard error.
// With `readOnly`, SQLite opens with mode=ro; when SQLite cannot open that
// way because the file is in the write-ahead log and its "-shm" file can
// neither be found nor made (a folder the viewer cannot write, no writer
// there), it opens with immutable=1: nobody writes that file then, and a
// writer that comes later makes its "-wal" file, which a caller watching the
// file sees (connectionIsImmutable says which). PostgreSQL runs
// SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY.
// Throws EDatabaseError carrying the engine's message, and then leaves no
// connection of that name behind. Nothing thrown repeats a password.
QSqlDatabase openConnection(const QString& location, const QString& connectionName, const OpenSettings& settings = {});

// Whether an SQLite connection opened read-only fell back to immutable=1.
bool connectionIsImmutable(const QSqlDatabase& db);

// A connection of its own, closed and removed with this object.
class DatabaseConnection {
public:
    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(DatabaseConnection&& other) noexcept;
    DatabaseConnection& operator=(DatabaseConnection&& other) noexcept;
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // Closes first when open. Throws EDatabaseError like openConnection.
    void open(const QString& location, const OpenSettings& settings = {});
    void close();  // harmless when closed
    bool isOpen() const { return m_open; }
    QSqlDatabase& database() { return m_db; }
    QString location() const { return m_location; }
    QString name() const { return m_name; }

private:
    QString m_name;
    QString m_location;
    QSqlDatabase m_db;
    bool m_open = false;
};

// A tool's database: databaseLocation(given, startupFile), opened by
// openConnection. Throws EStartupFileError or EDatabaseError.
DatabaseConnection openDatabase(const QString& given, const QString& startupFile, const OpenSettings& settings = {});

// Prepares `sql` on q. Throws EDatabaseError with the engine's message.
void prepareStatement(QSqlQuery& q, const QString& sql);
// Prepares `sql` on q, binds `values` in order and runs it. Throws
// EDatabaseError with the engine's message.
void runStatement(QSqlQuery& q, const QString& sql, const QVariantList& values = {});

// Runs q as prepared, with the values bound to it. Throws EDatabaseError.
void runPrepared(QSqlQuery& q);

// Runs sql (a placeholder ? for each of values) and gives take each row's
// first `columns` values as texts, a null text for NULL, a row at a time.
// On SQLite straight from the engine: through QSqlQuery every value costs a
// variant and a conversion to UTF-16 inside the engine, which for a register
// of tens of thousands of devices is most of the time it takes to load.
// Throws EDatabaseError.
void forEachTextRow(QSqlDatabase& db, const QString& sql, const QStringList& values, int columns,
                    const std::function<void(std::span<const QString>)>& take);

// The SQLite handle under Qt's connection, for reading past Qt's driver; null
// on another engine.
sqlite3* sqliteHandle(const QSqlDatabase& db);

}  // namespace storage
