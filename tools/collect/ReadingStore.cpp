#include "ReadingStore.h"

#include "AdoConnection.h"
#include "DataSet.h"
#include "Database.h"
#include "Readings.h"
#include "SqlText.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <map>
#include <optional>

namespace collect {

const QList<storage::RequiredObject>& requiredObjects()
{
    static const QList<storage::RequiredObject> kObjects{
        storage::readingsObject(),
        {QStringLiteral("tab_id_name"), false, {QStringLiteral("produ_id")}},
    };
    return kObjects;
}

QString batteryText(uint8_t flag)
{
    return storage::batteryWord(flag != 0);
}

namespace {

// A reading as the table holds it, for counting a frame's records against
// the rows.
QString readingKey(const QString& produ, int count, const QString& battery)
{
    return produ + u'\x1f' + QString::number(count) + u'\x1f' + battery;
}

// Begins the transaction of one frame so that no other collector stores
// between its look for a repeat and its insert. SQLite: the write lock at
// once (a deferred transaction that read first cannot wait for the lock
// when it comes to write; it fails at once). PostgreSQL: a lock of the
// collectors' own for the transaction, which desks never wait for; each
// statement after it sees what an earlier holder committed.
QString beginFrame(QSqlDatabase& db, QSqlQuery& q)
{
    if (storage::engineOf(db) == storage::Engine::Sqlite) {
        if (!q.exec(QStringLiteral("begin immediate")))
            return storage::engineMessage(q.lastError());
        return {};
    }
    if (!db.transaction())
        return storage::engineMessage(db.lastError());
    // The key: "VELMORA" in ASCII.
    if (!q.exec(QStringLiteral("select pg_advisory_xact_lock(24343075010449985)")))
        return storage::engineMessage(q.lastError());
    return {};
}

// The latest stamp of the rows that make the frame a repeat, or an empty
// text when the table lacks one of its records within the window.
QString findRepeat(QSqlQuery& q, const std::vector<download::ChargeRecord>& records, const QDateTime& receivedAt,
                   QString& error)
{
    std::map<QString, int> wanted;
    QStringList ids;
    for (const download::ChargeRecord& r : records) {
        const QString id = QString::fromStdString(download::deviceIdText(r.DeviceId));
        ++wanted[readingKey(id, r.DischargeCount, batteryText(r.BatteryFlag))];
        if (!ids.contains(id))
            ids << id;
    }
    QString sql = QStringLiteral("select produ_id, charge_time, bett_con, take_date from %1 "
                                 "where take_date > ? and take_date <= ? and produ_id in (")
                      .arg(storage::readingsTable());
    for (qsizetype i = 0; i < ids.size(); ++i)
        sql += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    sql += u')';
    q.setForwardOnly(true);
    QVariantList values{storage::storedDateTime(receivedAt.addSecs(-kRepeatWindowSeconds)),
                        storage::storedDateTime(receivedAt)};
    for (const QString& id : ids)
        values << id;
    try {
        storage::runStatement(q, sql, values);
    } catch (const storage::EDatabaseError& e) {
        error = e.message();
        return {};
    }
    QString latest;
    while (q.next()) {
        if (q.value(1).isNull())
            continue;
        const auto it = wanted.find(readingKey(q.value(0).toString(), q.value(1).toInt(), q.value(2).toString()));
        if (it == wanted.end())
            continue;
        --it->second;
        latest = std::max(latest, storage::stampTextOf(q.value(3)));
    }
    q.finish();
    const bool repeat = std::all_of(wanted.begin(), wanted.end(), [](const auto& w) { return w.second <= 0; });
    return repeat ? latest : QString();
}

}  // namespace

ReadingStore::ReadingStore(storage::TADOConnection& connection) : m_connection(connection)
{ }

StoreResult ReadingStore::store(const std::vector<download::ChargeRecord>& records, const QDateTime& receivedAt)
{
    if (records.empty()) {
        StoreResult nothing;
        nothing.kind = StoreResult::Stored;
        return nothing;
    }
    const StoreResult result = storeFrame(records, receivedAt);
    if (result.kind == StoreResult::Failed)
        m_connection.Close();
    return result;
}

StoreResult ReadingStore::storeFrame(const std::vector<download::ChargeRecord>& records, const QDateTime& receivedAt)
{
    StoreResult result;
    QSqlDatabase db;
    try {
        db = m_connection.database();
    } catch (const storage::EDatabaseError& e) {
        result.error = e.message();
        return result;
    }
    const QByteArray stamp = storage::storedDateTime(receivedAt).toUtf8();

    // The statements outlive the commit or the rollback: freeing one inside a
    // transaction that failed on a server is refused.
    QSqlQuery begin(db);
    QSqlQuery look(db);
    std::optional<storage::ReadingAppender> appender;
    QString error = beginFrame(db, begin);
    QString storedAt;
    if (error.isEmpty())
        storedAt = findRepeat(look, records, receivedAt, error);
    if (error.isEmpty() && storedAt.isEmpty()) {
        // A frame of at most 255 records goes in as one batch: one statement
        // on a server.
        try {
            appender.emplace(db);
            storage::Reading reading;
            reading.stamp = stamp;
            for (const download::ChargeRecord& r : records) {
                reading.product = QByteArray::fromStdString(download::deviceIdText(r.DeviceId));
                reading.count = r.DischargeCount;
                reading.battery = batteryText(r.BatteryFlag).toUtf8();
                appender->add(reading);
            }
            appender->finish();
        } catch (const storage::EDatabaseError& e) {
            error = e.message();
        }
    }
    if (error.isEmpty() && !db.commit())
        error = storage::engineMessage(db.lastError());
    if (!error.isEmpty()) {
        db.rollback();
        result.error = error;
        return result;
    }
    if (!storedAt.isEmpty()) {
        result.kind = StoreResult::Duplicate;
        result.storedAt = storage::parseStamp(storedAt);
    } else {
        result.kind = StoreResult::Stored;
        result.rows = static_cast<int>(records.size());
    }
    return result;
}

QStringList ReadingStore::unregistered(const std::vector<download::ChargeRecord>& records, QString& error)
{
    if (records.empty())
        return {};
    QStringList ids;
    for (const download::ChargeRecord& r : records) {
        const QString id = QString::fromStdString(download::deviceIdText(r.DeviceId));
        if (!ids.contains(id))
            ids << id;
    }
    QString sql = QStringLiteral("select produ_id from tab_id_name where produ_id in (");
    for (qsizetype i = 0; i < ids.size(); ++i)
        sql += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    sql += u')';
    QStringList known;
    try {
        QSqlQuery q(m_connection.database());
        q.setForwardOnly(true);
        QVariantList values;
        for (const QString& id : ids)
            values << id;
        storage::runStatement(q, sql, values);
        while (q.next())
            known << q.value(0).toString();
        // Stepped to its end: no read lock is left on a shared SQLite file.
    } catch (const storage::EDatabaseError& e) {
        error = e.message();
        return {};
    }
    QStringList missing;
    for (const QString& id : ids)
        if (!known.contains(id))
            missing << id;
    return missing;
}

}  // namespace collect
