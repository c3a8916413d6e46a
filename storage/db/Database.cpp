/*
 * Turns a location, given directly or read from the start-up file, into an open Qt SQL connection,
 * choosing the PostgreSQL or SQLite driver by its form. The free function that opens it registers
 * a named connection, probes it and, on failure, unregisters the name before throwing. The owning
 * class wraps this with a process-unique name, so opening, moving and closing must keep name,
 * handle and open flag in step. The helpers below it run SQL and turn engine errors into
 * exceptions, and row reading bypasses Qt's driver where the engine is SQLite. Text built here for
 * people passes addresses through the password-free form.
 */
#include "Database.h"

#include "Schema.h"
#include "SqlText.h"
#include "StartupFile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace storage {

namespace {

// "scheme://" at the start of a location.
const QRegularExpression& uriStart()
{
    static const QRegularExpression re(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    return re;
}

// A host shown inside the authority: a socket directory is written as
// libpq reads it there (percent-encoded).
QString shownHost(const QString& host)
{
    // Percent-encoding keeps the slashes of a socket directory from reading as the start of the
    // database name: /run/pg becomes %2Frun%2Fpg.
    if (host.startsWith(u'/') || host.startsWith(u'@'))
        return QString::fromLatin1(QUrl::toPercentEncoding(host));
    // A bare IPv6 address gets brackets so that its colons cannot be taken for the port's: ::1
    // with port 5433 shows as [::1]:5433.
    if (host.contains(u':') && !host.startsWith(u'['))
        return u'[' + host + u']';
    return host;
}

QString nextConnectionName()
{
    // The atomic step gives each caller its own number even across threads. Names must differ
    // because Qt keeps connections in one process-wide registry, where adding a name again
    // replaces the earlier connection.
    static QAtomicInt counter;
    return QStringLiteral("velmora_database_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

// Says once for each address that its password may travel in clear.
void warnClearPassword(const QString& location, const QString& sslmode)
{
    static QMutex mutex;
    static QSet<QString> said;
    // The shown form is the key, so the set holds no password, and addresses that differ only in
    // password or in query parameters not shown count as one.
    const QString shown = shownDatabase(location);
    {
        const QMutexLocker lock(&mutex);
        if (said.contains(shown))
            return;
        said.insert(shown);
    }
    const QString program = QCoreApplication::applicationName();
    const QString line = QStringLiteral("%1: the database %2 is reached with sslmode=%3: the password may travel "
                                        "in clear\n")
                             .arg(program.isEmpty() ? QStringLiteral("velmora") : program, shown, sslmode);
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// The engine's message of a PostgreSQL connection that failed, with the
// setting to look at when TLS is what failed.
QString postgresFailure(const QString& message, const PostgresTls& tls)
{
    // No TLS hint is added for a connection that is not TCP, or whose settings already allow a
    // clear password; the engine's message then stands alone.
    if (!tls.tcp || clearPasswordPossible(tls))
        return message;
    // The failure is recognised by words in the engine's text, compared in lower case; a message
    // with none of them is returned unchanged.
    const QString lower = message.toLower();
    if (!lower.contains(QLatin1String("ssl")) && !lower.contains(QLatin1String("certificate"))
        && !lower.contains(QLatin1String("tls")))
        return message;
    const QString why = tls.defaulted
        ? QStringLiteral("the address names no sslmode, so the server must prove itself with a certificate "
                         "(sslmode=verify-full)")
        : QStringLiteral("the address asks for sslmode=%1").arg(tls.sslmode);
    return QStringLiteral("%1 (TLS: %2; give the server a certificate and this desk its root in "
                          "~/.postgresql/root.crt or sslrootcert=, or write sslmode=disable in the address "
                          "if the site knowingly runs without TLS)")
        .arg(message, why);
}

// Serves twice: openConnection appends it to the URI, and connectionIsImmutable looks for it at
// the end of the database name. Nothing may be appended after it, or that test fails.
const char* const kImmutable = "&immutable=1";

// Whether an SQLite file's header names the write-ahead log (its read and
// write versions, bytes 18 and 19, are 2).
bool inWriteAheadLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    // The size is tested first, so a file shorter than 20 bytes answers false before bytes 18 and
    // 19 are indexed.
    return header.size() == 20 && header.startsWith("SQLite format 3") && header[18] == 2 && header[19] == 2;
}

}  // namespace

bool connectionIsImmutable(const QSqlDatabase& db)
{
    return db.driverName() == QLatin1String("QSQLITE") && db.databaseName().endsWith(QLatin1String(kImmutable));
}

QString shownDatabase(const QString& location)
{
    const QRegularExpressionMatch start = uriStart().match(location);
    if (!start.hasMatch())
        return location;
    const QString scheme = start.captured(1);
    const QUrl url(location, QUrl::StrictMode);
    // When the address cannot be parsed, nobody can tell which part is the password, so only the
    // scheme is repeated.
    if (!url.isValid())
        return scheme + QStringLiteral("://(an address that cannot be read)");
    QString host = url.host();
    QString user = url.userName();
    int port = url.port(-1);
    QString dbname = url.path();
    if (dbname.startsWith(u'/'))
        dbname.remove(0, 1);
    const QUrlQuery query(url);
    // Query values replace those of the authority and path, and a repeated key leaves its last
    // value. Other keys, password among them, are passed over. A port that is no number becomes 0
    // and is shown as such.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            host = value;
        else if (key == QLatin1String("user"))
            user = value;
        else if (key == QLatin1String("dbname"))
            dbname = value;
        else if (key == QLatin1String("port"))
            port = value.toInt();
    }
    // Rebuilt from the chosen parts instead of cutting the password out of the original. User and
    // database are encoded again because they were decoded above: a user a@b shows as a%40b,
    // leaving one plain @ before the host.
    QString shown = scheme + QStringLiteral("://");
    if (!user.isEmpty())
        shown += QString::fromLatin1(QUrl::toPercentEncoding(user)) + u'@';
    shown += shownHost(host);
    if (port >= 0)
        shown += u':' + QString::number(port);
    if (!dbname.isEmpty())
        shown += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(dbname));
    return shown;
}

// The two-argument form of arg fills both places in one pass, so a file name that itself contains
// %2 is not filled with the reason. For Empty the reason plays no part in the message.
EStartupFileError::EStartupFileError(Kind kind, const QString& file, const QString& reason)
    // In the words of the tool's language (tools/cli/Translations.h); the
    // window installs no translation.
    : EDatabaseError(kind == Kind::Unreadable
                         ? QCoreApplication::translate("Storage", "cannot read %1: %2").arg(file, reason)
                         : QCoreApplication::translate("Storage", "the first line of %1 names no database").arg(file)),
      m_kind(kind), m_file(file), m_reason(reason)
{ }

QString databaseLocation(const QString& given, const QString& startupFile)
{
    if (!given.isEmpty())
        return given;
    QByteArray line;
    try {
        readTxt(startupFile, line);
    } catch (const EInOutError& e) {
        // The input/output error is rethrown as a start-up file error, so callers handle one
        // family of exceptions and still get the file and reason separately.
        throw EStartupFileError(EStartupFileError::Kind::Unreadable, startupFile, e.message());
    }
    const QString location = databasePathText(line);
    if (location.isEmpty())
        throw EStartupFileError(EStartupFileError::Kind::Empty, startupFile, QString());
    return location;
}

QSqlDatabase openConnection(const QString& location, const QString& connectionName, const OpenSettings& settings)
{
    // Checked before the connection is registered, so a throw from here has nothing to undo.
    checkDatabasePath(location);
    const bool postgres = isPostgresUri(location);
    QSqlDatabase db =
        QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connectionName);
    // Every failure after registration must leave through this lambda. The handle is dropped
    // before removeDatabase, since Qt expects no handle or query to be using a connection when it
    // is removed.
    auto fail = [&](const QString& message) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw EDatabaseError(message);
    };
    if (!db.isValid())
        fail(QStringLiteral("the %1 database driver is not installed")
                 .arg(postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite")));
    if (postgres) {
        PostgresTls tls;
        try {
            applyPostgresUri(db, location);
            tls = postgresTls(location);
        } catch (const EDatabaseError& e) {
            fail(e.message());
        }
        // The warning comes before open(), because opening is what sends the password.
        if (clearPasswordPossible(tls))
            warnClearPassword(location, tls.sslmode);
        if (!db.open())
            fail(postgresFailure(engineMessage(db.lastError()), tls));
        if (settings.readOnly) {
            QSqlQuery readOnly(db);
            if (!readOnly.exec(QStringLiteral("set session characteristics as transaction read only"))) {
                const QString message = engineMessage(readOnly.lastError());
                // The message is copied first, then the query is released, so that fail() removes
                // a connection no query still refers to.
                readOnly = QSqlQuery();
                fail(message);
            }
        }
        return db;
    }
    // SQLite would make a temporary database of an empty name and a new file
    // of a missing one; the programs never create their database.
    if (location.isEmpty())
        fail(QStringLiteral("unable to open database file"));
    if (QFileInfo(location).isDir())
        fail(QStringLiteral("unable to open database file: %1 is a directory").arg(location));
    // The URI ends in mode=rw, and both branches rely on that: replacing the last two characters
    // gives mode=ro, appending c gives mode=rwc. Read-only is tested first, so it wins if create
    // is set too.
    QString uri = sqliteOpenUri(location);
    if (settings.readOnly)
        uri.replace(uri.size() - 2, 2, QStringLiteral("ro"));  // mode=ro
    else if (settings.create)
        uri += u'c';  // mode=rwc
    db.setDatabaseName(uri);
    // Without QSQLITE_OPEN_URI the name would be taken as a literal file name, and its mode would
    // have no effect.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(settings.busyTimeoutMs));
    // SQLite opens lazily: read the schema now so that a file that is not a
    // database, a damaged one or a locked one fails here.
    const auto openAndProbe = [&db]() -> QString {
        if (!db.open())
            return engineMessage(db.lastError());
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("select count(*) from sqlite_master")) || !probe.next())
            return engineMessage(probe.lastError());
        return QString();
    };
    QString failure = openAndProbe();
    // All four conditions must hold. A "-wal" file may contain committed transactions, which an
    // immutable open would ignore, so its presence leaves the first failure standing.
    if (!failure.isEmpty() && settings.readOnly && inWriteAheadLog(location)
        && !QFileInfo::exists(location + QStringLiteral("-wal"))) {
        // Read only, a file in the write-ahead log needs its "-shm" file or
        // a folder to make it in. Without a log nobody is writing it now.
        db.close();
        // The name can change only while the connection is closed. If this second attempt fails as
        // well, its message is the one reported.
        db.setDatabaseName(uri + QLatin1String(kImmutable));
        failure = openAndProbe();
    }
    if (!failure.isEmpty())
        fail(failure);
    QSqlQuery probe(db);
    // A page cache big enough for the record queries' indexes and recent
    // rows (SQLite's default is 2 MB; it grows only as pages are read).
    probe.exec(QStringLiteral("pragma cache_size = -65536"));
    probe = QSqlQuery();
    // What a long-running reader needs to tell appended readings from other
    // changes; a database made before the counter gets it from the first
    // program that writes it. Never the reason an open fails.
    if (!settings.readOnly)
        addChangeCounter(db);
    return db;
}

DatabaseConnection::DatabaseConnection() : m_name(nextConnectionName())
{ }

DatabaseConnection::~DatabaseConnection()
{
    close();
}

// The open flag moves with the name, so only the new object closes the connection. The source gets
// a fresh name and can be opened again without colliding with this one.
DatabaseConnection::DatabaseConnection(DatabaseConnection&& other) noexcept
    : m_name(std::move(other.m_name)), m_location(std::move(other.m_location)), m_db(std::move(other.m_db)),
      m_open(std::exchange(other.m_open, false))
{
    other.m_name = nextConnectionName();
}

DatabaseConnection& DatabaseConnection::operator=(DatabaseConnection&& other) noexcept
{
    // Assigning an object to itself must do nothing, as close() would otherwise end the very
    // connection being kept.
    if (this != &other) {
        close();
        // Swapped after close(), so this object's old name is already unregistered and the other
        // object can reuse it.
        std::swap(m_name, other.m_name);
        m_location = std::move(other.m_location);
        m_db = std::move(other.m_db);
        m_open = std::exchange(other.m_open, false);
        other.m_db = QSqlDatabase();
    }
    return *this;
}

void DatabaseConnection::open(const QString& location, const OpenSettings& settings)
{
    // Closing first frees m_name for the new connection. If openConnection throws, m_open stays
    // false and the object can be opened again.
    close();
    m_db = openConnection(location, m_name, settings);
    m_location = location;
    m_open = true;
}

void DatabaseConnection::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_db.close();
    // The own handle goes before the name is removed. Callers must likewise have dropped copies of
    // database() and queries on it by then.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

DatabaseConnection openDatabase(const QString& given, const QString& startupFile, const OpenSettings& settings)
{
    DatabaseConnection connection;
    connection.open(databaseLocation(given, startupFile), settings);
    return connection;
}

void prepareStatement(QSqlQuery& q, const QString& sql)
{
    if (!q.prepare(sql))
        throw EDatabaseError(engineMessage(q.lastError()));
}

void runStatement(QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    prepareStatement(q, sql);
    // Values are bound by position, so their order must match the placeholders, and binding has to
    // follow prepare.
    for (const QVariant& v : values)
        q.addBindValue(v);
    runPrepared(q);
}

void runPrepared(QSqlQuery& q)
{
    if (!q.exec())
        throw EDatabaseError(engineMessage(q.lastError()));
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    // The variant holds the pointer itself, so its data is a pointer to that pointer; the type
    // name is checked before the cast. The handle still belongs to Qt's connection and must not be
    // closed by the caller.
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(h.constData());
}

void forEachTextRow(QSqlDatabase& db, const QString& sql, const QStringList& values, int columns,
                    const std::function<void(std::span<const QString>)>& take)
{
    // One buffer serves all rows, so the span given to take is good only during that call; texts
    // to keep must be copied. A negative column count becomes 0.
    std::vector<QString> row(size_t(std::max(columns, 0)));
    if (sqlite3* handle = sqliteHandle(db)) {
        const auto fail = [&] { throw EDatabaseError(QString::fromUtf8(sqlite3_errmsg(handle))); };
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &prepared, nullptr) != SQLITE_OK)
            fail();
        // Owns the statement from here on, so it is finalized even when take throws.
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(prepared, sqlite3_finalize);
        for (int i = 0; i < values.size(); ++i) {
            const QByteArray v = values[i].toUtf8();
            // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the bytes, which is
            // needed because v ends with each pass of the loop.
            if (sqlite3_bind_text(st.get(), i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
                fail();
        }
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                // The type is asked before the text, because converting a value can make its
                // reported type meaningless. The explicit length keeps text beyond an embedded
                // zero byte.
                row[size_t(c)] = sqlite3_column_type(st.get(), c) == SQLITE_NULL
                    ? QString()
                    : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c)),
                                        sqlite3_column_bytes(st.get(), c));
            }
            take(row);
        }
        // The loop also ends on an error, so anything but SQLITE_DONE means the rows already given
        // to take are incomplete.
        if (rc != SQLITE_DONE)
            fail();
        return;
    }
    QSqlQuery q(db);
    // Set before the statement runs, so the driver need not keep rows already passed.
    q.setForwardOnly(true);
    QVariantList bound;
    for (const QString& v : values)
        bound << v;
    runStatement(q, sql, bound);
    while (q.next()) {
        for (int c = 0; c < columns; ++c) {
            const QVariant v = q.value(c);
            row[size_t(c)] = v.isNull() ? QString() : v.toString();
        }
        take(row);
    }
    // next() returns false both at the end and on failure; only lastError() tells them apart.
    if (q.lastError().isValid())
        throw EDatabaseError(engineMessage(q.lastError()));
}

}  // namespace storage
