#include "ReadingStore.h"

#include "AdoConnection.h"
#include "DataSet.h"
#include "SqlText.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace collect {

const QList<storage::RequiredObject>& requiredObjects()
{
    static const QList<storage::RequiredObject> kObjects{
        {QString::fromLatin1(kReadingsTable),
         false,
         {QStringLiteral("produ_id"), QStringLiteral("charge_time"), QStringLiteral("bett_con"),
          QStringLiteral("take_date")}},
        {QStringLiteral("tab_id_name"), false, {QStringLiteral("produ_id")}},
    };
    return kObjects;
}

QString batteryText(uint8_t flag)
{
    return flag == 0 ? QStringLiteral("正常") : QStringLiteral("预警");
}

QDateTime RecentFrames::storedAt(const QByteArray& frame, const QDateTime& now)
{
    forget(now);
    for (const Entry& e : m_entries)
        if (e.frame == frame)
            return e.at;
    return QDateTime();
}

void RecentFrames::remember(const QByteArray& frame, const QDateTime& at)
{
    forget(at);
    m_entries.push_back({frame, at});
}

void RecentFrames::forget(const QDateTime& now)
{
    // A clock set back counts as the window passed: never hold a frame for
    // longer than the window says, whatever the clock did.
    std::erase_if(m_entries, [&](const Entry& e) {
        const qint64 age = e.at.secsTo(now);
        return age < 0 || age >= kWindowSeconds;
    });
}

ReadingStore::ReadingStore(storage::TADOConnection& connection) : m_connection(connection)
{ }

StoreResult ReadingStore::store(const QByteArray& frame, const std::vector<download::ChargeRecord>& records,
                                const QDateTime& receivedAt)
{
    StoreResult result;
    const QDateTime earlier = m_recent.storedAt(frame, receivedAt);
    if (earlier.isValid()) {
        result.kind = StoreResult::Duplicate;
        result.firstStoredAt = earlier;
        return result;
    }
    if (!records.empty()) {
        result.error = insertFrame(records, receivedAt);
        if (!result.error.isEmpty()) {
            m_connection.Close();
            return result;
        }
    }
    m_recent.remember(frame, receivedAt);
    result.kind = StoreResult::Stored;
    result.rows = static_cast<int>(records.size());
    return result;
}

QString ReadingStore::insertFrame(const std::vector<download::ChargeRecord>& records, const QDateTime& receivedAt)
{
    QSqlDatabase db;
    try {
        db = m_connection.database();
    } catch (const storage::EDatabaseError& e) {
        return e.message();
    }
    // One statement for the whole frame: one round trip to a server, and a
    // frame can only go in whole. At most 255 records, 1020 values.
    QString sql = QStringLiteral("insert into %1 (produ_id, charge_time, bett_con, take_date) values ")
                      .arg(QString::fromLatin1(kReadingsTable));
    for (std::size_t i = 0; i < records.size(); ++i)
        sql += i == 0 ? QStringLiteral("(?, ?, ?, ?)") : QStringLiteral(", (?, ?, ?, ?)");
    const QString stamp = storage::storedDateTime(receivedAt);

    if (!db.transaction())
        return storage::engineMessage(db.lastError());
    // The statement outlives the commit or the rollback: freeing it inside a
    // transaction that failed on a server is refused.
    QString error;
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        error = storage::engineMessage(q.lastError());
    } else {
        for (const download::ChargeRecord& r : records) {
            q.addBindValue(QString::fromStdString(download::deviceIdText(r.DeviceId)));
            q.addBindValue(int(r.DischargeCount));
            q.addBindValue(batteryText(r.BatteryFlag));
            q.addBindValue(stamp);
        }
        if (!q.exec())
            error = storage::engineMessage(q.lastError());
    }
    if (error.isEmpty() && !db.commit())
        error = storage::engineMessage(db.lastError());
    if (!error.isEmpty())
        db.rollback();
    return error;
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
        if (!q.prepare(sql)) {
            error = storage::engineMessage(q.lastError());
            return {};
        }
        for (const QString& id : ids)
            q.addBindValue(id);
        if (!q.exec()) {
            error = storage::engineMessage(q.lastError());
            return {};
        }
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
