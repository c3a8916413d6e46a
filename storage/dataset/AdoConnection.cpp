/*
 * Holds one named Qt SQL connection and finds the location to open either from a Jet-style
 * connection string or from a location set directly. A set location takes precedence until
 * setConnectionString clears it. Location, timeout and read-only mode are just stored, and Open
 * reads them, so a change made while connected waits for a Close and another Open. Callers can
 * skip Open, because database() connects on demand.
 */
#include "AdoConnection.h"

#include "DataSet.h"
#include "Database.h"
#include "SqlText.h"

#include <QAtomicInt>

namespace storage {

namespace {

const QString kDefaultConnectionString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=ZARV0011.mdb;Persist Security Info=False");

// How long a statement waits for another program's lock on the shared file
// before it fails with "database is locked".
constexpr int kDefaultBusyTimeoutMs = 5000;

// Qt registers connections by name, and adding a second one under a taken name would displace the
// first. The counter returns its old value, so the first name ends in 1.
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
    // A marker found before the path starts cannot end it and counts as absent. With "Data
    // Source=a;b.mdb; Mode=Share Deny None;" the result is "a;b.mdb"; the default string has no
    // marker, so the first ';' ends the path at "ZARV0011.mdb".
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
    QString location;  // set by setDatabase; null: the connection string's
    QString name = uniqueConnectionName();
    QSqlDatabase db;
    bool connected = false;
    bool postgres = false;
    int busyTimeoutMs = kDefaultBusyTimeoutMs;
    bool readOnly = false;
};

TADOConnection::TADOConnection(QObject* parent) : QObject(parent), m_impl(new Impl)
{ }

TADOConnection::~TADOConnection()
{
    // Close emits a signal and uses m_impl, so it has to run before the delete.
    Close();
    delete m_impl;
}

QString TADOConnection::ConnectionString() const
{
    return m_impl->location.isNull() ? m_impl->connectionString : buildConnectionString(m_impl->location);
}

void TADOConnection::setConnectionString(const QString& text)
{
    m_impl->connectionString = text;
    m_impl->location = QString();
}

void TADOConnection::setDatabase(const QString& location)
{
    // Null means "no location set" here, so a null argument is stored as an empty string that
    // still overrides the connection string.
    m_impl->location = location.isNull() ? QStringLiteral("") : location;
}

void TADOConnection::setBusyTimeout(int milliseconds)
{
    m_impl->busyTimeoutMs = milliseconds;
}

void TADOConnection::setReadOnly(bool readOnly)
{
    m_impl->readOnly = readOnly;
}

void TADOConnection::Open()
{
    if (m_impl->connected)
        return;
    const QString location =
        m_impl->location.isNull() ? dataSourceOf(m_impl->connectionString) : m_impl->location;
    OpenSettings settings;
    settings.busyTimeoutMs = m_impl->busyTimeoutMs;
    settings.readOnly = m_impl->readOnly;
    m_impl->db = openConnection(location, m_impl->name, settings);
    m_impl->postgres = isPostgresUri(location);
    // Set only after openConnection has returned: an exception leaves the object closed and emits
    // no signal.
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
    // Qt complains that a connection is still in use if a handle to it exists when removeDatabase
    // runs, so the member lets go first.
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
    // Close leaves the postgres flag as it was, hence the test of connected.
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
