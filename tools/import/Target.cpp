#include "Target.h"

#include "DataSet.h"
#include "ImportError.h"
#include "Schema.h"
#include "TableStructure.h"

#include <QSqlError>

namespace importer {

namespace {

[[noreturn]] void fail(const QString& what, const QSqlError& error)
{
    throw cli::EExitError(ExitDatabase, QStringLiteral("%1失败：%2").arg(what, storage::engineMessage(error)));
}

QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

[[noreturn]] void failReadings(const storage::EReadingsError& e)
{
    QString what;
    switch (e.step()) {
    case storage::EReadingsError::Read: what = QStringLiteral("读取放电记录"); break;
    case storage::EReadingsError::Write: what = QStringLiteral("写入放电记录"); break;
    case storage::EReadingsError::SetIndexesAside: what = QStringLiteral("暂时去掉索引"); break;
    case storage::EReadingsError::BuildIndexes: what = QStringLiteral("建立索引"); break;
    }
    throw cli::EExitError(ExitDatabase, QStringLiteral("%1失败：%2").arg(what, e.message()));
}

void exec(QSqlQuery& q, const QString& what)
{
    if (!q.exec())
        fail(what, q.lastError());
}

}  // namespace

Target::Target(QSqlDatabase& db) : m_db(db), m_engine(storage::engineOf(db))
{
    QList<storage::RequiredObject> objects = storage::requiredObjects();
    objects.removeIf([](const storage::RequiredObject& o) { return o.view; });
    objects << storage::readingsObject();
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
        throw cli::EExitError(ExitDatabase, QStringLiteral("读取数据库结构失败：%1").arg(e.message()));
    }
    if (m_engine == storage::Engine::Sqlite) {
        // The readings' two indexes take new entries all over: with SQLite's
        // default 2 MB of cache their pages were written out and read back
        // many times over (README, the import benchmark). 16 MB at most, for
        // this connection only: memory stays bounded however many readings
        // come.
        QSqlQuery q(db);
        q.exec(QStringLiteral("pragma cache_size = -16384"));
    }
    if (!missing.isEmpty())
        throw cli::EExitError(
            ExitDatabase,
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
{
    storage::AppendOptions options;
    if (compare)
        options.compareUpTo = lastKey;
    else
        options.setIndexesAside = true;
    options.statement = [&target](const QString& sql) -> QSqlQuery& { return target.statement(sql); };
    try {
        m_appender = std::make_unique<storage::ReadingAppender>(target.db(), std::move(options));
    } catch (const storage::EReadingsError& e) {
        failReadings(e);
    }
}

void ReadingWriter::add(const Reading& reading)
{
    try {
        m_appender->add(reading);
    } catch (const storage::EReadingsError& e) {
        failReadings(e);
    }
}

void ReadingWriter::finish()
{
    try {
        m_appender->finish();
    } catch (const storage::EReadingsError& e) {
        failReadings(e);
    }
}

}  // namespace importer
