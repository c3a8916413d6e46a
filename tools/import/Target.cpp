#include "Target.h"

#include "DataSet.h"
#include "ImportError.h"
#include "Schema.h"
#include "SqliteResultReader.h"
#include "TableStructure.h"

#include <QDateTime>
#include <QSet>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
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
    throw cli::EExitError(ExitDatabase, QStringLiteral("%1失败：%2").arg(what, storage::engineMessage(error)));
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
QString readingKey(const QString& product, const QString& stamp, const std::optional<qint64>& count,
                   const QString& battery)
{
    const QString none = QStringLiteral("\x1e");
    return product + u'\x1f' + stamp + u'\x1f' + (count ? QString::number(*count) : none) + u'\x1f'
        + (battery.isNull() ? none : battery);
}

QString readingKey(const Reading& r)
{
    return readingKey(QString::fromUtf8(r.product), QString::fromUtf8(r.stamp), r.count,
                      r.battery.isNull() ? QString() : QString::fromUtf8(r.battery));
}

QVariant text(const QByteArray& utf8)
{
    return utf8.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(QString::fromUtf8(utf8));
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
        throw cli::EExitError(ExitDatabase, QStringLiteral("读取数据库结构失败：%1").arg(e.message()));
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

QStringList Target::dropIndexes(const QString& table)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select name, sql from sqlite_master "
                                  "where type = 'index' and tbl_name = ? and sql is not null")))
        fail(QStringLiteral("读取索引"), q.lastError());
    q.addBindValue(table);
    exec(q, QStringLiteral("读取索引"));
    QStringList names;
    QStringList definitions;
    while (q.next()) {
        names << q.value(0).toString();
        definitions << q.value(1).toString();
    }
    q.finish();
    for (const QString& name : std::as_const(names)) {
        QSqlQuery drop(m_db);
        if (!drop.exec(QStringLiteral("drop index \"%1\"").arg(QString(name).replace(u'"', QStringLiteral("\"\"")))))
            fail(QStringLiteral("暂时去掉索引"), drop.lastError());
    }
    return definitions;
}

void Target::createIndexes(const QStringList& definitions)
{
    for (const QString& sql : definitions) {
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            fail(QStringLiteral("建立索引"), q.lastError());
    }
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

// Readings handed to the worker: their texts copied one after another into
// one buffer, so that a batch, once reused, costs no allocation at all (texts
// shared with the reading side would be copied anew there instead).
struct ReadingWriter::BatchRow {
    struct Text {
        qsizetype at = 0;
        qsizetype size = -1;  // -1: NULL
    };
    Text product;
    Text battery;
    Text stamp;
    std::optional<qint64> count;
};

struct ReadingWriter::Batch {
    using Text = BatchRow::Text;
    using Row = BatchRow;
    std::vector<Row> rows;
    std::vector<char> text;

    Text keep(const QByteArray& value)
    {
        if (value.isNull())
            return Text{};
        const Text t{qsizetype(text.size()), value.size()};
        text.insert(text.end(), value.constData(), value.constData() + value.size());
        return t;
    }
    void add(const Reading& r) { rows.push_back(Row{keep(r.product), keep(r.battery), keep(r.stamp), r.count}); }
    QByteArrayView view(Text t) const { return t.size < 0 ? QByteArrayView() : QByteArrayView(text.data() + t.at, t.size); }
    void clear()
    {
        rows.clear();
        text.clear();
    }
};

// The thread that stores readings into SQLite, a batch at a time, while the
// import reads and converts the next ones from the source: it alone uses the
// connection until finish, and at most kQueued batches wait for it.
struct ReadingWriter::Worker {
    static constexpr qsizetype kQueued = 2;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> queue;
    std::vector<Batch> spare;  // stored, to be filled again
    bool closed = false;  // no more batches
    bool stop = false;  // give up: the import failed elsewhere
    std::exception_ptr error;  // the failure that ended the thread
    std::thread thread;
};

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
        else {
            // Into an empty table, every reading would enter the table's
            // indexes one by one, all over them: they are built anew from the
            // whole table at the end instead, in the same transaction (a
            // failure or a dry run gets them back as they were).
            m_indexes = m_target.dropIndexes(kReadings);
        }
        m_batch = std::make_unique<Batch>();
        m_worker = std::make_unique<Worker>();
        m_worker->thread = std::thread([this] { work(); });
        return;
    }
    m_pending.reserve(kBatch);
    m_fresh.reserve(kBatch);
}

namespace {

[[noreturn]] void failSqlite(sqlite3_stmt* stmt, const QString& what)
{
    const QString message = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt)));
    sqlite3_reset(stmt);
    throw cli::EExitError(ExitDatabase, QStringLiteral("%1失败：%2").arg(what, message));
}

// Bound without a copy: the batch outlives the statement's step. A view
// without data is NULL.
void bindText(sqlite3_stmt* stmt, int index, QByteArrayView utf8)
{
    if (utf8.isNull())
        sqlite3_bind_null(stmt, index);
    else
        sqlite3_bind_text(stmt, index, utf8.data(), int(utf8.size()), SQLITE_STATIC);
}

}  // namespace

bool ReadingWriter::storedBefore(const Batch& batch, const Batch::Row& r)
{
    sqlite3_stmt* s = m_lookup;
    const QByteArrayView battery = batch.view(r.battery);
    bindText(s, 1, batch.view(r.product));
    bindText(s, 2, batch.view(r.stamp));
    sqlite3_bind_int64(s, 3, m_lastKey);
    bool found = false;
    int rc;
    while (!found && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        const bool countNull = sqlite3_column_type(s, 0) == SQLITE_NULL;
        const bool countSame = !r.count ? countNull : !countNull && sqlite3_column_int64(s, 0) == *r.count;
        const char* stored = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        const bool batterySame = stored
            ? !battery.isNull() && QByteArrayView(stored, sqlite3_column_bytes(s, 1)) == battery
            : battery.isNull();
        found = countSame && batterySame;
    }
    if (!found && rc != SQLITE_DONE)
        failSqlite(s, QStringLiteral("读取放电记录"));
    sqlite3_reset(s);
    return found;
}

void ReadingWriter::storeOne(const Batch& batch, const Batch::Row& reading)
{
    if (m_lookup && storedBefore(batch, reading)) {
        ++m_present;
        return;
    }
    sqlite3_stmt* s = m_insert;
    bindText(s, 1, batch.view(reading.product));
    if (reading.count)
        sqlite3_bind_int64(s, 2, *reading.count);
    else
        sqlite3_bind_null(s, 2);
    bindText(s, 3, batch.view(reading.battery));
    bindText(s, 4, batch.view(reading.stamp));
    if (sqlite3_step(s) != SQLITE_DONE)
        failSqlite(s, QStringLiteral("写入放电记录"));
    sqlite3_reset(s);
    ++m_taken;
}

void ReadingWriter::work()
{
    Worker& w = *m_worker;
    try {
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(w.mutex);
                w.changed.wait(lock, [&w] { return w.stop || w.closed || !w.queue.empty(); });
                if (w.stop || w.queue.empty())
                    return;
                batch = std::move(w.queue.front());
                w.queue.pop_front();
            }
            w.changed.notify_all();
            for (const Batch::Row& r : batch.rows)
                storeOne(batch, r);
            batch.clear();
            const std::lock_guard lock(w.mutex);
            w.spare.push_back(std::move(batch));
        }
    } catch (...) {
        const std::lock_guard lock(w.mutex);
        w.error = std::current_exception();
        w.stop = true;
    }
    w.changed.notify_all();
}

void ReadingWriter::handOver()
{
    Worker& w = *m_worker;
    {
        std::unique_lock lock(w.mutex);
        w.changed.wait(lock, [&w] { return w.stop || w.queue.size() < Worker::kQueued; });
        if (w.error)
            std::rethrow_exception(w.error);
        w.queue.push_back(std::move(*m_batch));
        if (!w.spare.empty()) {
            *m_batch = std::move(w.spare.back());
            w.spare.pop_back();
        } else {
            *m_batch = Batch();
        }
    }
    w.changed.notify_all();
}

void ReadingWriter::endWorker()
{
    if (!m_worker || !m_worker->thread.joinable())
        return;
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->closed = true;
    }
    m_worker->changed.notify_all();
    m_worker->thread.join();
}

ReadingWriter::~ReadingWriter()
{
    if (m_worker) {
        {
            const std::lock_guard lock(m_worker->mutex);
            m_worker->stop = true;
        }
        m_worker->changed.notify_all();
        if (m_worker->thread.joinable())
            m_worker->thread.join();
    }
}

void ReadingWriter::add(const Reading& reading)
{
    if (m_worker) {
        m_batch->add(reading);
        if (qsizetype(m_batch->rows.size()) == kBatch)
            handOver();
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
    if (m_worker) {
        if (!m_batch->rows.empty())
            handOver();
        endWorker();
        if (m_worker->error)
            std::rethrow_exception(m_worker->error);
    }
    if (!m_pending.isEmpty())
        compare();
    if (!m_fresh.isEmpty())
        store();
    m_target.createIndexes(m_indexes);
    m_indexes.clear();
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
        q.addBindValue(QString::fromUtf8(r.product));
        q.addBindValue(QString::fromUtf8(r.stamp));
    }
    q.addBindValue(m_lastKey);
    exec(q, QStringLiteral("读取放电记录"));
    QSet<QString> stored;
    while (q.next()) {
        const QVariant when = q.value(1);
        const QString stamp =
            when.metaType().id() == QMetaType::QDateTime ? storage::storedDateTime(when.toDateTime()) : when.toString();
        const std::optional<qint64> count =
            q.value(2).isNull() ? std::nullopt : std::optional<qint64>(q.value(2).toLongLong());
        stored.insert(readingKey(q.value(0).toString(), stamp, count, q.value(3).toString()));
    }
    for (const Reading& r : std::as_const(m_pending)) {
        if (stored.contains(readingKey(r))) {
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
        q.addBindValue(QString::fromUtf8(r.product));
        q.addBindValue(r.count ? QVariant::fromValue<qint64>(*r.count) : QVariant(QMetaType::fromType<int>()));
        q.addBindValue(text(r.battery));
        q.addBindValue(QString::fromUtf8(r.stamp));
    }
    exec(q, QStringLiteral("写入放电记录"));
    m_taken += m_fresh.size();
    m_fresh.clear();
}

}  // namespace importer
