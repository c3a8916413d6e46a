#include "Target.h"

#include "DataSet.h"
#include "ImportError.h"
#include "Schema.h"
#include "SqliteResultReader.h"
#include "TableStructure.h"

#include <QDateTime>
#include <QSet>
#include <QSqlError>
#include <sqlite3.h>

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
    if (m_engine == storage::Engine::Sqlite) {
        // The readings' two indexes take new entries all over: with SQLite's
        // default 2 MB of cache their pages were written out and read back
        // many times over (200,000 readings: 1.4 s of system time). 16 MB at
        // most, for this connection only: memory stays bounded however many
        // readings come.
        QSqlQuery q(db);
        q.exec(QStringLiteral("pragma cache_size = -16384"));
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

void Target::write(const QString& sql, const QStringList& texts, const QString& what)
{
    QSqlQuery& q = statement(sql);
    for (const QString& t : texts)
        q.addBindValue(text(t));
    exec(q, what);
}

void Target::insertLine(const LineRow& line)
{
    write(QStringLiteral("insert into tab_line_info (line_id, line_name) values (?, ?)"), {line.lineId, line.name},
          QStringLiteral("写入线路"));
}

void Target::insertDevice(const DeviceRow& d)
{
    write(QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)"),
          {d.product, d.lineId, d.tower, d.phase}, QStringLiteral("写入设备"));
}

void Target::moveDevice(const DeviceRow& d)
{
    write(QStringLiteral("update tab_id_name set line_id = ?, tow_name = ?, ABC = ? where produ_id = ?"),
          {d.lineId, d.tower, d.phase, d.product}, QStringLiteral("更新设备"));
}

void Target::insertCustomer(const CustomerRow& c)
{
    write(QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values (?, ?, ?)"),
          {c.name, c.address, c.phone}, QStringLiteral("写入客户信息"));
}

ReadingWriter::ReadingWriter(Target& target, bool compare, qint64 lastKey)
    : m_target(target), m_compare(compare), m_lastKey(lastKey)
{
    if (target.engine() == storage::Engine::Sqlite) {
        // One row a statement, stepped through SQLite's own calls: a
        // statement of many rows makes SQLite keep a journal of its own for
        // every page it touches, and Qt's binding makes a variant and a
        // UTF-16 copy of every value; together they took two thirds of the time.
        m_insert = storage::statementOf(m_target.statement(
            QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values (?, ?, ?, ?)")));
        if (compare)
            m_lookup = storage::statementOf(
                m_target.statement(QStringLiteral("select charge_time, bett_con from tab_charge "
                                                  "where produ_id = ? and take_date = ? and id <= ?")));
    }
    m_pending.reserve(kBatch);
    m_fresh.reserve(kBatch);
}

namespace {

[[noreturn]] void failSqlite(sqlite3_stmt* stmt, const QString& what)
{
    const QString message = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt)));
    sqlite3_reset(stmt);
    throw EImportError(ExitDatabase, QStringLiteral("%1失败：%2").arg(what, message));
}

void bindText(sqlite3_stmt* stmt, int index, const QString& value)
{
    if (value.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool ReadingWriter::storedBefore(const Reading& r)
{
    sqlite3_stmt* s = m_lookup;
    bindText(s, 1, r.product);
    bindText(s, 2, r.stamp);
    sqlite3_bind_int64(s, 3, m_lastKey);
    bool found = false;
    int rc;
    while (!found && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        const bool countNull = sqlite3_column_type(s, 0) == SQLITE_NULL;
        const bool countSame =
            r.count.isNull() ? countNull : !countNull && sqlite3_column_int64(s, 0) == r.count.toLongLong();
        const char* battery = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        const bool batterySame = battery ? QString::fromUtf8(battery) == r.battery : r.battery.isNull();
        found = countSame && batterySame;
    }
    if (!found && rc != SQLITE_DONE)
        failSqlite(s, QStringLiteral("读取放电记录"));
    sqlite3_reset(s);
    return found;
}

void ReadingWriter::add(const Reading& reading)
{
    if (m_insert) {
        if (m_lookup && storedBefore(reading)) {
            ++m_present;
            return;
        }
        sqlite3_stmt* s = m_insert;
        bindText(s, 1, reading.product);
        if (reading.count.isNull())
            sqlite3_bind_null(s, 2);
        else
            sqlite3_bind_int64(s, 2, reading.count.toLongLong());
        bindText(s, 3, reading.battery);
        bindText(s, 4, reading.stamp);
        if (sqlite3_step(s) != SQLITE_DONE)
            failSqlite(s, QStringLiteral("写入放电记录"));
        sqlite3_reset(s);
        ++m_taken;
        return;
    }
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
    QString sql = QStringLiteral("select c.produ_id, c.take_date, c.charge_time, c.bett_con from (values ");
    for (qsizetype i = 0; i < m_pending.size(); ++i)
        sql += (i == 0 ? QStringLiteral("(?, ") : QStringLiteral(", (?, ")) + stampValue() + u')';
    sql +=
        QStringLiteral(") v join tab_charge c on c.produ_id = v.column1 and c.take_date = v.column2 where c.id <= ?");
    QSqlQuery& q = m_target.statement(sql);
    for (const Reading& r : std::as_const(m_pending)) {
        q.addBindValue(r.product);
        q.addBindValue(r.stamp);
    }
    q.addBindValue(m_lastKey);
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
