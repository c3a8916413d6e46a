#include "AdoConnection.h"

#include "DataSet.h"
#include "SqlText.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace storage {

namespace {

const QString kDefaultConnectionString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=ZARV0011.mdb;Persist Security Info=False");

// How long a statement waits for another program's lock on the shared file
// before it fails with "database is locked".
constexpr int kDefaultBusyTimeoutMs = 5000;

QString uniqueConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("velmora_connection_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

}  // namespace

QString dataSourceOf(const QString& connectionString)
{
    static const QString kDataSourceKey = QStringLiteral("Data Source=");
    const int start = connectionString.indexOf(kDataSourceKey, 0, Qt::CaseInsensitive);
    if (start < 0)
        return QString();
    const int from = start + kDataSourceKey.size();
    // The start-up string puts the path unquoted before "; Mode=": a path
    // holding ';' still reads back whole.
    int end = connectionString.lastIndexOf(QLatin1String("; Mode=Share Deny None;"));
    if (end < from)
        end = -1;
    if (end < 0)
        end = connectionString.indexOf(u';', from);
    if (end < 0)
        end = connectionString.size();
    return connectionString.mid(from, end - from);
}

struct TADOConnection::Impl {
    QString connectionString = kDefaultConnectionString;
    QString name = uniqueConnectionName();
    QSqlDatabase db;
    bool connected = false;
    bool postgres = false;
    int busyTimeoutMs = kDefaultBusyTimeoutMs;
};

TADOConnection::TADOConnection(QObject* parent) : QObject(parent), m_impl(new Impl)
{ }

TADOConnection::~TADOConnection()
{
    Close();
    delete m_impl;
}

QString TADOConnection::ConnectionString() const
{
    return m_impl->connectionString;
}

void TADOConnection::setConnectionString(const QString& text)
{
    m_impl->connectionString = text;
}

void TADOConnection::setBusyTimeout(int milliseconds)
{
    m_impl->busyTimeoutMs = milliseconds;
}

void TADOConnection::Open()
{
    if (m_impl->connected)
        return;
    const QString path = dataSourceOf(m_impl->connectionString);
    checkDatabasePath(path);
    const bool postgres = isPostgresUri(path);
    QSqlDatabase db =
        QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_impl->name);
    auto fail = [&](const QString& message) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_impl->name);
        throw EDatabaseError(message);
    };
    if (!db.isValid())
        fail(QStringLiteral("the %1 database driver is not installed")
                 .arg(postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite")));
    if (postgres) {
        try {
            applyPostgresUri(db, path);
        } catch (const EDatabaseError& e) {
            fail(e.message());
        }
        if (!db.open())
            fail(engineMessage(db.lastError()));
    } else {
        // SQLite would make a temporary database of an empty name and a new
        // file of a missing one; the program never creates its database.
        if (path.isEmpty())
            fail(QStringLiteral("unable to open database file"));
        if (QFileInfo(path).isDir())
            fail(QStringLiteral("unable to open database file: %1 is a directory").arg(path));
        db.setDatabaseName(sqliteOpenUri(path));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(m_impl->busyTimeoutMs));
        if (!db.open())
            fail(engineMessage(db.lastError()));
        // SQLite opens lazily: read the schema now so that a file that is not
        // a database, a damaged one or a locked one fails here.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("select count(*) from sqlite_master")) || !probe.next()) {
            const QString message = engineMessage(probe.lastError());
            probe = QSqlQuery();
            fail(message);
        }
        // A page cache big enough for the record queries' indexes and recent
        // rows (SQLite's default is 2 MB; it grows only as pages are read).
        probe.exec(QStringLiteral("pragma cache_size = -65536"));
    }
    m_impl->db = db;
    m_impl->postgres = postgres;
    m_impl->connected = true;
    emit connectedChanged(true);
}

void TADOConnection::Close()
{
    if (!m_impl->connected) {
        m_impl->db = QSqlDatabase();
        return;
    }
    // Told first, so that datasets holding a statement on the connection
    // can let it go before the connection is removed.
    m_impl->connected = false;
    emit connectedChanged(false);
    m_impl->db.close();
    m_impl->db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_impl->name);
}

bool TADOConnection::Connected() const
{
    return m_impl->connected;
}

QSqlDatabase& TADOConnection::database()
{
    if (!m_impl->connected)
        Open();
    return m_impl->db;
}

bool TADOConnection::isPostgres() const
{
    return m_impl->connected && m_impl->postgres;
}

QString buildConnectionString(const QString& databasePath)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=") + databasePath
        + QStringLiteral("; Mode=Share Deny None;Jet OLEDB:System database=\"\";Jet OLEDB:Registry Path=\"\";"
                         "Jet OLEDB:Database Password=\"\";Jet OLEDB:Engine Type=5;"
                         "Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;"
                         "Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password=\"\";"
                         "Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
                         "Jet OLEDB:Don't Copy Locale on Compact=False;"
                         "Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False;");
}

}  // namespace storage
