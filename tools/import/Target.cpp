/*
 * Reads and writes the database an import goes into, over one connection; a failed read or write
 * ends in a cli::EExitError with ExitDatabase. The constructor checks the structure and remembers
 * the column sizes. The row methods then go through statement(), which prepares each SQL text once
 * and keeps the query for reuse. begin() and commit() bracket the writing, and m_open tells
 * rollback() whether a transaction is left to undo. ReadingWriter passes readings to a
 * storage::ReadingAppender that draws on the same kept statements.
 */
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
    throw cli::EExitError(ExitDatabase, Tr::tr("%1 failed: %2").arg(what, storage::engineMessage(error)));
}

// A null text is bound as a typed SQL NULL, so a device without a line stores NULL in line_id; an
// empty text that is not null stays an empty string.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

[[noreturn]] void failReadings(const storage::EReadingsError& e)
{
    QString what;
    switch (e.step()) {
    case storage::EReadingsError::Read: what = Tr::tr("reading the readings"); break;
    case storage::EReadingsError::Write: what = Tr::tr("writing the readings"); break;
    case storage::EReadingsError::SetIndexesAside: what = Tr::tr("setting the indexes aside"); break;
    case storage::EReadingsError::BuildIndexes: what = Tr::tr("building the indexes"); break;
    }
    throw cli::EExitError(ExitDatabase, Tr::tr("%1 failed: %2").arg(what, e.message()));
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
    // Views are taken out of the check, so a database lacking only views is not refused here.
    objects.removeIf([](const storage::RequiredObject& o) { return o.view; });
    objects << storage::readingsObject();
    QStringList missing;
    try {
        missing = storage::missingObjects(db, objects);
        for (const storage::RequiredObject& o : objects) {
            // Matched by the exact wording "table <name>" in the missing list. A missing table is
            // skipped, not thrown on, so that the error at the end can name everything lacking at
            // once.
            if (missing.contains(QStringLiteral("table %1").arg(o.name)))
                continue;
            const storage::TableStructure s = storage::readTableStructure(db, o.name);
            // Table and column are both put in lower case, as textSize() does: ABC of tab_id_name
            // is kept under "tab_id_name.abc".
            for (const storage::FieldDef& f : s.fields)
                m_sizes.insert(o.name.toLower() + u'.' + f.name.toLower(), f.size);
        }
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase, Tr::tr("reading the database's structure failed: %1").arg(e.message()));
    }
    if (m_engine == storage::Engine::Sqlite) {
        // The readings' two indexes take new entries all over: with SQLite's
        // default 2 MB of cache their pages were written out and read back
        // many times over (README, the import benchmark). 16 MB at most, for
        // this connection only: memory stays bounded however many readings
        // come.
        QSqlQuery q(db);
        // A negative cache_size counts KiB instead of pages, so this is 16 MiB whatever the page
        // size. The result is not checked, as the import works without it, only slower.
        q.exec(QStringLiteral("pragma cache_size = -16384"));
    }
    if (!missing.isEmpty())
        throw cli::EExitError(ExitDatabase,
                              Tr::tr("the database lacks tables or columns the import needs: %1 (a database made by "
                                     "velmora-dbtool create has them)")
                                  .arg(missing.join(Tr::tr(", "))));
}

int Target::textSize(const QString& table, const QString& column) const
{
    // A column that was not found gives 0, the same as one without a defined length.
    return m_sizes.value(table.toLower() + u'.' + column.toLower(), 0);
}

QSqlQuery& Target::statement(const QString& sql)
{
    // Equal SQL gives the same query object, so finish with its rows before asking for that text
    // again. A statement that fails to prepare is not kept.
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            fail(Tr::tr("preparing a statement"), q.lastError());
        it = m_statements.insert(sql, q);
    }
    return *it;
}

void Target::begin()
{
    QSqlQuery q(m_db);
    // With "immediate" SQLite takes the write lock here. A plain begin would wait for the first
    // write, and a competing writer would show up only after rows had been read and decided on.
    if (!q.exec(m_engine == storage::Engine::Sqlite ? QStringLiteral("begin immediate") : QStringLiteral("begin")))
        fail(Tr::tr("beginning the transaction"), q.lastError());
    m_open = true;
}

void Target::commit()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("commit")))
        fail(Tr::tr("committing"), q.lastError());
    // Cleared only after the commit succeeded, so that rollback() still acts when it failed.
    m_open = false;
}

void Target::rollback()
{
    if (!m_open)
        return;
    // Cleared before the attempt, so a second call does nothing; a rollback that fails raises no
    // error.
    m_open = false;
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("rollback"));
}

QList<LineRow> Target::lines()
{
    QSqlQuery& q = statement(QStringLiteral("select line_id, line_name from tab_line_info order by id"));
    exec(q, Tr::tr("reading the lines"));
    QList<LineRow> rows;
    while (q.next())
        rows << LineRow{q.value(0).toString(), q.value(1).toString()};
    return rows;
}

QList<DeviceRow> Target::devices()
{
    QSqlQuery& q = statement(QStringLiteral("select produ_id, line_id, tow_name, ABC from tab_id_name order by id"));
    exec(q, Tr::tr("reading the devices"));
    QList<DeviceRow> rows;
    while (q.next())
        rows << DeviceRow{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
    return rows;
}

QList<CustomerRow> Target::customers()
{
    QSqlQuery& q = statement(QStringLiteral("select cust_name, \"add\", tel_num from tab_cust_info order by id"));
    exec(q, Tr::tr("reading the customer record"));
    QList<CustomerRow> rows;
    while (q.next())
        rows << CustomerRow{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return rows;
}

qint64 Target::lastReadingKey()
{
    QSqlQuery& q = statement(QStringLiteral("select max(id) from tab_charge"));
    exec(q, Tr::tr("reading the readings"));
    // On an empty table max(id) still returns one row, holding NULL, which becomes key 0.
    const qint64 key = q.next() ? q.value(0).toLongLong() : 0;
    // Only one row is fetched, so the select would stay active on the kept query; the loops above
    // read until next() fails.
    q.finish();
    return key;
}

void Target::write(const QString& sql, const QStringList& texts, const QString& what)
{
    QSqlQuery& q = statement(sql);
    // Values are bound by position and must come in the order of the question marks. Executing
    // resets the position, so a reused query starts at the first one again.
    for (const QString& t : texts)
        q.addBindValue(text(t));
    exec(q, what);
}

void Target::insertLine(const LineRow& line)
{
    write(QStringLiteral("insert into tab_line_info (line_id, line_name) values (?, ?)"), {line.lineId, line.name},
          Tr::tr("writing a line"));
}

void Target::insertDevice(const DeviceRow& d)
{
    write(QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)"),
          {d.product, d.lineId, d.tower, d.phase}, Tr::tr("writing a device"));
}

void Target::moveDevice(const DeviceRow& d)
{
    // The product number is bound last, for the where clause. An update that matches no row counts
    // as success, so the caller must know that the device is registered.
    write(QStringLiteral("update tab_id_name set line_id = ?, tow_name = ?, ABC = ? where produ_id = ?"),
          {d.lineId, d.tower, d.phase, d.product}, Tr::tr("updating a device"));
}

void Target::insertCustomer(const CustomerRow& c)
{
    write(QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values (?, ?, ?)"),
          {c.name, c.address, c.phone}, Tr::tr("writing the customer record"));
}

ReadingWriter::ReadingWriter(Target& target, bool compare, qint64 lastKey)
{
    storage::AppendOptions options;
    // The two ways exclude each other: with compare, lastKey goes to the appender and setting the
    // indexes aside is not asked for; without it, lastKey is ignored.
    if (compare)
        options.compareUpTo = lastKey;
    else
        options.setIndexesAside = true;
    // The target is captured by reference and must outlive this writer.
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

// To be called after the last add(); a failure in the appender's closing work is reported here
// with the step it happened in.
void ReadingWriter::finish()
{
    try {
        m_appender->finish();
    } catch (const storage::EReadingsError& e) {
        failReadings(e);
    }
}

}  // namespace importer
