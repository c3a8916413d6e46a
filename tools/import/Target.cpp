#include "Target.h"

#include "DataSet.h"
#include "ImportError.h"
#include "Schema.h"
#include "TableStructure.h"

#include <QDateTime>
#include <QSet>
#include <QSqlError>

namespace importer {

namespace {

const QString kReadings = QStringLiteral("tab_charge");

// Rows per statement: one round trip to a server for each batch; 4 values a
// row stay far below either engine's limit of bound values.
constexpr int kBatch = 500;

[[noreturn]] void fail(const QString& what, const QSqlError& error)
{
    throw EImportError(ExitDatabase, QStringLiteral("%1失败：%2").arg(what, storage::engineMessage(error)));
}

QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

void exec(QSqlQuery& q, const QString& what)
{
    if (!q.exec())
        fail(what, q.lastError());
}

// What makes two readings the same reading.
QString readingKey(const QString& product, const QString& stamp, const QVariant& count, const QString& battery)
{
    const QString none = QStringLiteral("\x1e");
    return product + u'\x1f' + stamp + u'\x1f' + (count.isNull() ? none : QString::number(count.toLongLong())) + u'\x1f'
        + (battery.isNull() ? none : battery);
}

}  // namespace

Target::Target(QSqlDatabase& db) : m_db(db), m_engine(storage::engineOf(db))
{
    QList<storage::RequiredObject> objects = storage::requiredObjects();
    objects.removeIf([](const storage::RequiredObject& o) { return o.view; });
    objects << storage::RequiredObject{kReadings,
                                       false,
                                       {QStringLiteral("produ_id"), QStringLiteral("charge_time"),
                                        QStringLiteral("bett_con"), QStringLiteral("take_date")}};
    QStringList missing;
    try {
        missing = storage::missingObjects(db, objects);
        for (const storage::RequiredObject& o : objects) {
            if (missing.contains(QStringLiteral("table %1").arg(o.name)))
                continue;
            const storage::TableStructure s = storage::readTableStructure(db, o.name);
            for (const storage::FieldDef& f : s.fields)
                m_sizes.insert(o.name.toLower() + u'.' + f.name.toLower(), f.size);
        }
    } catch (const storage::EDatabaseError& e) {
        throw EImportError(ExitDatabase, QStringLiteral("读取数据库结构失败：%1").arg(e.message()));
    }
    if (!missing.isEmpty())
        throw EImportError(ExitDatabase,
                           QStringLiteral("数据库缺少导入所需的表或列：%1（用 velmora-dbtool create 建立的数据库才有）")
                               .arg(missing.join(QStringLiteral("、"))));
}

int Target::textSize(const QString& table, const QString& column) const
{
    return m_sizes.value(table.toLower() + u'.' + column.toLower(), 0);
}

QSqlQuery& Target::statement(const QString& sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            fail(QStringLiteral("准备语句"), q.lastError());
        it = m_statements.insert(sql, q);
    }
    return *it;
}

void Target::begin()
{
    QSqlQuery q(m_db);
    if (!q.exec(m_engine == storage::Engine::Sqlite ? QStringLiteral("begin immediate") : QStringLiteral("begin")))
        fail(QStringLiteral("开始事务"), q.lastError());
    m_open = true;
}

void Target::commit()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("commit")))
        fail(QStringLiteral("提交"), q.lastError());
    m_open = false;
}

void Target::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("rollback"));
}

QList<LineRow> Target::lines()
{
    QSqlQuery& q = statement(QStringLiteral("select line_id, line_name from tab_line_info order by id"));
    exec(q, QStringLiteral("读取线路"));
    QList<LineRow> rows;
    while (q.next())
        rows << LineRow{q.value(0).toString(), q.value(1).toString()};
    return rows;
}

QList<DeviceRow> Target::devices()
{
    QSqlQuery& q = statement(QStringLiteral("select produ_id, line_id, tow_name, ABC from tab_id_name order by id"));
    exec(q, QStringLiteral("读取设备"));
    QList<DeviceRow> rows;
    while (q.next())
        rows << DeviceRow{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
    return rows;
}

QList<CustomerRow> Target::customers()
{
    QSqlQuery& q = statement(QStringLiteral("select cust_name, \"add\", tel_num from tab_cust_info order by id"));
    exec(q, QStringLiteral("读取客户信息"));
    QList<CustomerRow> rows;
    while (q.next())
        rows << CustomerRow{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return rows;
}

qint64 Target::lastReadingKey()
{
    QSqlQuery& q = statement(QStringLiteral("select max(id) from tab_charge"));
    exec(q, QStringLiteral("读取放电记录"));
    const qint64 key = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    return key;
}

void Target::insertLine(const LineRow& line)
{
    QSqlQuery& q = statement(QStringLiteral("insert into tab_line_info (line_id, line_name) values (?, ?)"));
    q.addBindValue(text(line.lineId));
    q.addBindValue(text(line.name));
    exec(q, QStringLiteral("写入线路"));
}

void Target::insertDevice(const DeviceRow& device)
{
    QSqlQuery& q =
        statement(QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)"));
    q.addBindValue(text(device.product));
    q.addBindValue(text(device.lineId));
    q.addBindValue(text(device.tower));
    q.addBindValue(text(device.phase));
    exec(q, QStringLiteral("写入设备"));
}

void Target::moveDevice(const DeviceRow& device)
{
    QSqlQuery& q =
        statement(QStringLiteral("update tab_id_name set line_id = ?, tow_name = ?, ABC = ? where produ_id = ?"));
    q.addBindValue(text(device.lineId));
    q.addBindValue(text(device.tower));
    q.addBindValue(text(device.phase));
    q.addBindValue(text(device.product));
    exec(q, QStringLiteral("更新设备"));
}

void Target::insertCustomer(const CustomerRow& customer)
{
    QSqlQuery& q =
        statement(QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values (?, ?, ?)"));
    q.addBindValue(text(customer.name));
    q.addBindValue(text(customer.address));
    q.addBindValue(text(customer.phone));
    exec(q, QStringLiteral("写入客户信息"));
}

ReadingWriter::ReadingWriter(Target& target, bool compare, qint64 lastKey)
    : m_target(target), m_compare(compare), m_lastKey(lastKey)
{
    m_pending.reserve(kBatch);
    m_fresh.reserve(kBatch);
}

void ReadingWriter::add(const Reading& reading)
{
    if (!m_compare) {
        m_fresh << reading;
        if (m_fresh.size() == kBatch)
            store();
        return;
    }
    m_pending << reading;
    if (m_pending.size() == kBatch)
        compare();
}

void ReadingWriter::finish()
{
    if (!m_pending.isEmpty())
        compare();
    if (!m_fresh.isEmpty())
        store();
}

QString ReadingWriter::stampValue() const
{
    return m_target.engine() == storage::Engine::Postgres ? QStringLiteral("cast(? as timestamp)")
                                                          : QStringLiteral("?");
}

void ReadingWriter::compare()
{
    // Which of the batch the table already held: looked up by product number
    // and time (the table's index), compared whole here.
    QString sql = QStringLiteral("select produ_id, take_date, charge_time, bett_con from tab_charge "
                                 "where id <= ? and (produ_id, take_date) in (values ");
    for (qsizetype i = 0; i < m_pending.size(); ++i)
        sql += (i == 0 ? QStringLiteral("(?, ") : QStringLiteral(", (?, ")) + stampValue() + u')';
    sql += u')';
    QSqlQuery& q = m_target.statement(sql);
    q.addBindValue(m_lastKey);
    for (const Reading& r : std::as_const(m_pending)) {
        q.addBindValue(r.product);
        q.addBindValue(r.stamp);
    }
    exec(q, QStringLiteral("读取放电记录"));
    QSet<QString> stored;
    while (q.next()) {
        const QVariant when = q.value(1);
        const QString stamp =
            when.metaType().id() == QMetaType::QDateTime ? storage::storedDateTime(when.toDateTime()) : when.toString();
        stored.insert(readingKey(q.value(0).toString(), stamp, q.value(2), q.value(3).toString()));
    }
    for (const Reading& r : std::as_const(m_pending)) {
        if (stored.contains(readingKey(r.product, r.stamp, r.count, r.battery))) {
            ++m_present;
        } else {
            m_fresh << r;
            if (m_fresh.size() == kBatch)
                store();
        }
    }
    m_pending.clear();
}

void ReadingWriter::store()
{
    QString sql = QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values ");
    for (qsizetype i = 0; i < m_fresh.size(); ++i)
        sql += (i == 0 ? QStringLiteral("(?, ?, ?, ") : QStringLiteral(", (?, ?, ?, ")) + stampValue() + u')';
    QSqlQuery& q = m_target.statement(sql);
    for (const Reading& r : std::as_const(m_fresh)) {
        q.addBindValue(r.product);
        q.addBindValue(r.count.isNull() ? QVariant(QMetaType::fromType<int>()) : r.count);
        q.addBindValue(text(r.battery));
        q.addBindValue(r.stamp);
    }
    exec(q, QStringLiteral("写入放电记录"));
    m_taken += m_fresh.size();
    m_fresh.clear();
}

}  // namespace importer
