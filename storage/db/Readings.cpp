#include "Readings.h"

#include "Database.h"
#include "ServerReadings.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>

namespace storage {

QString readingsTable()
{
    return QStringLiteral("tab_charge");
}

RequiredObject readingsObject()
{
    return RequiredObject{readingsTable(),
                          false,
                          {QStringLiteral("produ_id"), QStringLiteral("charge_time"), QStringLiteral("bett_con"),
                           QStringLiteral("take_date")}};
}

QString batteryWord(bool warning)
{
    return QString::fromUtf8(warning ? kBatteryWarning : kBatteryNormal);
}

QString stampParameter(Engine engine)
{
    return engine == Engine::Postgres ? QStringLiteral("cast(? as timestamp)") : QStringLiteral("?");
}

QString stampTextOf(const QVariant& stored)
{
    if (stored.metaType().id() == QMetaType::QDateTime)
        return storedDateTime(stored.toDateTime());
    return stored.toString();
}

namespace {

// Rows per batch: one round trip to a server for each; 4 values a row stay
// far below either engine's limit of bound values.
constexpr int kBatch = 500;

QString insertText(Engine engine, qsizetype rows)
{
    QString sql = QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values ");
    const QString row = QStringLiteral("(?, ?, ?, %1)").arg(stampParameter(engine));
    for (qsizetype i = 0; i < rows; ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += row;
    }
    return sql;
}

[[noreturn]] void failSqlite(sqlite3* handle, EReadingsError::Step step)
{
    throw EReadingsError(step, QString::fromUtf8(sqlite3_errmsg(handle)));
}

sqlite3_stmt* prepareSqlite(sqlite3* handle, const QString& sql, EReadingsError::Step step)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        failSqlite(handle, step);
    return stmt;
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

QVariant text(const QByteArray& utf8)
{
    return utf8.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(QString::fromUtf8(utf8));
}

// A reading as the table holds it beside one of the same product number and
// time: its count and its battery state (null: NULL).
struct StoredSide {
    std::optional<qint64> count;
    QByteArrayView battery;
};

// What makes a stored reading the same as a new one of the same product
// number and time (the table's index finds those): the same count and the
// same battery state, NULL the same as NULL only. Both engines decide so.
bool sameReading(const StoredSide& stored, const std::optional<qint64>& count, QByteArrayView battery)
{
    const bool batterySame =
        stored.battery.isNull() ? battery.isNull() : !battery.isNull() && stored.battery == battery;
    return stored.count == count && batterySame;
}

void exec(QSqlQuery& q, EReadingsError::Step step)
{
    if (!q.exec())
        throw EReadingsError(step, engineMessage(q.lastError()));
}

// Readings handed to the SQLite side: their texts copied one after another
// into one buffer, so that a batch, once reused, costs no allocation at all.
struct Batch {
    struct Text {
        qsizetype at = 0;
        qsizetype size = -1;  // -1: NULL
    };
    struct Row {
        Text product;
        Text battery;
        Text stamp;
        std::optional<qint64> count;
    };
    std::vector<Row> rows;
    std::vector<char> text;

    Text keep(QByteArrayView value)
    {
        if (value.isNull())
            return Text{};
        const Text t{qsizetype(text.size()), value.size()};
        text.insert(text.end(), value.data(), value.data() + value.size());
        return t;
    }
    void add(const Reading& r) { rows.push_back(Row{keep(r.product), keep(r.battery), keep(r.stamp), r.count}); }
    QByteArrayView view(Text t) const
    {
        if (t.size < 0)
            return QByteArrayView();
        return t.size == 0 ? QByteArrayView("", 0) : QByteArrayView(text.data() + t.at, t.size);
    }
    void clear()
    {
        rows.clear();
        text.clear();
    }
};

}  // namespace

// SQLite: one row a statement, stepped through SQLite's own calls (a
// statement of many rows makes SQLite keep a journal of its own for every
// page it touches, and Qt's binding makes a variant and a UTF-16 copy of
// every value). The first batch is kept; from the second on, batches go to a
// thread that steps them while the caller fills the next, at most kQueued
// waiting for it.
struct ReadingAppender::Sqlite {
    static constexpr qsizetype kQueued = 2;

    sqlite3* handle = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* lookup = nullptr;
    qint64 lastKey = 0;
    qint64 taken = 0;  // written by the thread while it runs
    qint64 present = 0;
    Batch batch;  // being filled

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> queue;
    std::vector<Batch> spare;  // stored, to be filled again
    bool closed = false;  // no more batches
    bool stop = false;  // give up
    std::exception_ptr error;  // the failure that ended the thread
    std::thread thread;

    ~Sqlite()
    {
        if (thread.joinable()) {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            thread.join();
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(lookup);
    }

    bool storedBefore(const Batch& b, const Batch::Row& r)
    {
        sqlite3_stmt* s = lookup;
        const QByteArrayView battery = b.view(r.battery);
        bindText(s, 1, b.view(r.product));
        bindText(s, 2, b.view(r.stamp));
        sqlite3_bind_int64(s, 3, lastKey);
        bool found = false;
        int rc;
        while (!found && (rc = sqlite3_step(s)) == SQLITE_ROW) {
            StoredSide stored;
            if (sqlite3_column_type(s, 0) != SQLITE_NULL)
                stored.count = sqlite3_column_int64(s, 0);
            if (const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1)))
                stored.battery = QByteArrayView(text, sqlite3_column_bytes(s, 1));
            found = sameReading(stored, r.count, battery);
        }
        if (!found && rc != SQLITE_DONE) {
            sqlite3_reset(s);
            failSqlite(handle, EReadingsError::Read);
        }
        sqlite3_reset(s);
        return found;
    }

    void store(const Batch& b)
    {
        for (const Batch::Row& r : b.rows) {
            if (lookup && storedBefore(b, r)) {
                ++present;
                continue;
            }
            sqlite3_stmt* s = insert;
            bindText(s, 1, b.view(r.product));
            if (r.count)
                sqlite3_bind_int64(s, 2, *r.count);
            else
                sqlite3_bind_null(s, 2);
            bindText(s, 3, b.view(r.battery));
            bindText(s, 4, b.view(r.stamp));
            if (sqlite3_step(s) != SQLITE_DONE) {
                sqlite3_reset(s);
                failSqlite(handle, EReadingsError::Write);
            }
            sqlite3_reset(s);
            ++taken;
        }
    }

    void work()
    {
        try {
            for (;;) {
                Batch b;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [this] { return stop || closed || !queue.empty(); });
                    if (stop || queue.empty())
                        return;
                    b = std::move(queue.front());
                    queue.pop_front();
                }
                changed.notify_all();
                store(b);
                b.clear();
                const std::lock_guard lock(mutex);
                spare.push_back(std::move(b));
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            error = std::current_exception();
            stop = true;
        }
        changed.notify_all();
    }

    // The batch being filled to the thread, started at the first.
    void handOver()
    {
        if (!thread.joinable())
            thread = std::thread([this] { work(); });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return stop || queue.size() < kQueued; });
            if (error)
                std::rethrow_exception(error);
            queue.push_back(std::move(batch));
            if (!spare.empty()) {
                batch = std::move(spare.back());
                spare.pop_back();
            } else {
                batch = Batch();
            }
        }
        changed.notify_all();
    }

    // Everything stored; on the caller's thread what never went to the thread.
    void finish()
    {
        if (thread.joinable()) {
            if (!batch.rows.empty())
                handOver();
            {
                const std::lock_guard lock(mutex);
                closed = true;
            }
            changed.notify_all();
            thread.join();
            if (error)
                std::rethrow_exception(error);
        } else {
            store(batch);
        }
        batch.clear();
    }
};

// A server: a batch at a time, one round trip each, compared first when asked.
struct ReadingAppender::Server {
    Engine engine = Engine::Postgres;
    QList<Reading> pending;  // to be compared with the table
    QList<Reading> fresh;  // to be stored
    QHash<QString, QSqlQuery> statements;  // without the caller's
};

ReadingAppender::ReadingAppender(QSqlDatabase& db, AppendOptions options) : m_db(db), m_options(std::move(options))
{
    if (sqlite3* handle = sqliteHandle(db)) {
        m_sqlite = std::make_unique<Sqlite>();
        Sqlite& s = *m_sqlite;
        s.handle = handle;
        s.insert = prepareSqlite(handle, insertText(Engine::Sqlite, 1), EReadingsError::Write);
        if (m_options.compareUpTo) {
            s.lastKey = *m_options.compareUpTo;
            s.lookup = prepareSqlite(handle,
                                     QStringLiteral("select charge_time, bett_con from %1 "
                                                    "where produ_id = ? and take_date = ? and id <= ?")
                                         .arg(readingsTable()),
                                     EReadingsError::Read);
        }
        if (m_options.setIndexesAside) {
            // Every reading would enter the table's indexes one by one, all
            // over them: they are built anew from the whole table by finish
            // instead (a failure or a rollback gets them back as they were).
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.prepare(QStringLiteral("select name, sql from sqlite_master "
                                          "where type = 'index' and tbl_name = ? and sql is not null")))
                throw EReadingsError(EReadingsError::SetIndexesAside, engineMessage(q.lastError()));
            q.addBindValue(readingsTable());
            exec(q, EReadingsError::SetIndexesAside);
            QStringList names;
            while (q.next()) {
                names << q.value(0).toString();
                m_indexes << q.value(1).toString();
            }
            q.finish();
            for (const QString& name : std::as_const(names)) {
                QSqlQuery drop(db);
                if (!drop.exec(QStringLiteral("drop index %1").arg(quoteIdentifier(name))))
                    throw EReadingsError(EReadingsError::SetIndexesAside, engineMessage(drop.lastError()));
            }
        }
        return;
    }
    m_server = std::make_unique<Server>();
    m_server->engine = engineOf(db);
    m_server->pending.reserve(kBatch);
    m_server->fresh.reserve(kBatch);
    if (!m_options.statement) {
        m_options.statement = [this](const QString& sql) -> QSqlQuery& {
            auto it = m_server->statements.find(sql);
            if (it == m_server->statements.end()) {
                QSqlQuery q(m_db);
                q.setForwardOnly(true);
                if (!q.prepare(sql))
                    throw EReadingsError(EReadingsError::Write, engineMessage(q.lastError()));
                it = m_server->statements.insert(sql, q);
            }
            return *it;
        };
    }
}

ReadingAppender::~ReadingAppender() = default;

void ReadingAppender::add(const Reading& reading)
{
    if (m_sqlite) {
        m_sqlite->batch.add(reading);
        if (qsizetype(m_sqlite->batch.rows.size()) == kBatch)
            m_sqlite->handOver();
        return;
    }
    Server& s = *m_server;
    if (!m_options.compareUpTo) {
        s.fresh << reading;
        if (s.fresh.size() == kBatch)
            storeBatch();
        return;
    }
    s.pending << reading;
    if (s.pending.size() == kBatch)
        compareBatch();
}

void ReadingAppender::compareBatch()
{
    Server& s = *m_server;
    // Which of the batch the table already held: looked up by product number
    // and time (the table's index), compared whole here.
    QString sql = QStringLiteral("select c.produ_id, c.take_date, c.charge_time, c.bett_con from (values ");
    const QString row = QStringLiteral("(?, %1)").arg(stampParameter(s.engine));
    for (qsizetype i = 0; i < s.pending.size(); ++i)
        sql += (i == 0 ? QString() : QStringLiteral(", ")) + row;
    sql += QStringLiteral(") v join %1 c on c.produ_id = v.column1 and c.take_date = v.column2 where c.id <= ?")
               .arg(readingsTable());
    QSqlQuery& q = m_options.statement(sql);
    for (const Reading& r : std::as_const(s.pending)) {
        q.addBindValue(QString::fromUtf8(r.product));
        q.addBindValue(QString::fromUtf8(r.stamp));
    }
    q.addBindValue(*m_options.compareUpTo);
    exec(q, EReadingsError::Read);
    // By product number and time: the count and the battery state as stored
    // (a null text: NULL).
    QHash<QString, QList<std::pair<std::optional<qint64>, std::optional<QByteArray>>>> stored;
    while (q.next()) {
        const std::optional<qint64> count =
            q.value(2).isNull() ? std::nullopt : std::optional<qint64>(q.value(2).toLongLong());
        const std::optional<QByteArray> battery =
            q.value(3).isNull() ? std::nullopt : std::optional<QByteArray>(q.value(3).toString().toUtf8());
        stored[q.value(0).toString() + u'\x1f' + stampTextOf(q.value(1))].append({count, battery});
    }
    // An empty text stays a text: a view on "" rather than none.
    const auto viewOf = [](const QByteArray& text) {
        return QByteArrayView(text.isEmpty() ? "" : text.constData(), text.size());
    };
    const auto storedBefore = [&](const Reading& r) {
        const auto it = stored.constFind(QString::fromUtf8(r.product) + u'\x1f' + QString::fromUtf8(r.stamp));
        if (it == stored.cend())
            return false;
        const QByteArrayView battery = r.battery.isNull() ? QByteArrayView() : viewOf(r.battery);
        for (const auto& [count, text] : *it)
            if (sameReading(StoredSide{count, text ? viewOf(*text) : QByteArrayView()}, r.count, battery))
                return true;
        return false;
    };
    const QList<Reading> compared = std::exchange(s.pending, {});
    s.pending.reserve(kBatch);
    for (const Reading& r : compared) {
        if (storedBefore(r)) {
            ++m_present;
        } else {
            s.fresh << r;
            if (s.fresh.size() == kBatch)
                storeBatch();
        }
    }
}

void ReadingAppender::storeBatch()
{
    Server& s = *m_server;
    QSqlQuery& q = m_options.statement(insertText(s.engine, s.fresh.size()));
    for (const Reading& r : std::as_const(s.fresh)) {
        q.addBindValue(QString::fromUtf8(r.product));
        q.addBindValue(r.count ? QVariant::fromValue<qint64>(*r.count) : QVariant(QMetaType::fromType<int>()));
        q.addBindValue(text(r.battery));
        q.addBindValue(QString::fromUtf8(r.stamp));
    }
    exec(q, EReadingsError::Write);
    m_taken += s.fresh.size();
    s.fresh.clear();
}

void ReadingAppender::finish()
{
    if (m_sqlite) {
        m_sqlite->finish();
        m_taken = m_sqlite->taken;
        m_present = m_sqlite->present;
    } else {
        Server& s = *m_server;
        if (!s.pending.isEmpty())
            compareBatch();
        if (!s.fresh.isEmpty())
            storeBatch();
    }
    for (const QString& sql : std::as_const(m_indexes)) {
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            throw EReadingsError(EReadingsError::BuildIndexes, engineMessage(q.lastError()));
    }
    m_indexes.clear();
}

namespace {

std::optional<qint64> countOfText(const QString& text)
{
    bool ok = false;
    const qint64 c = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(c) : std::nullopt;
}

// The query of a scope, and the values it is bound to.
struct ScopeQuery {
    QString sql;
    QStringList values;
};

// What stands in the statement for the value-th value (from 1): "?" for Qt,
// "$1", "$2", ... for libpq, or the value itself as a literal.
using Placeholder = std::function<QString(const QString& value, qsizetype number)>;

QString questionMark(const QString&, qsizetype)
{
    return QStringLiteral("?");
}

QString numbered(const QString&, qsizetype number)
{
    return QStringLiteral("$%1").arg(number);
}

// asStored: table order of every line's readings without a key to start
// after is the engine's own (a sequential scan, no index); one line's stay by
// id (the server joins them in an order of its choosing), and so do those
// after a key, which the key's index finds.
ScopeQuery scopeQuery(const ReadScope& scope, const Placeholder& placeholder = questionMark, bool asStored = false)
{
    // The readings table rather than the view: the view joins the register
    // and the lines for every reading, which a reader of readings does not
    // need. In table order SQLite reads the table straight through; by time
    // it walks the date index, which visits the table almost sequentially
    // (readings are stored roughly in the order they were taken), while the
    // product index would jump across the whole file for every reading.
    ScopeQuery q;
    q.sql = QStringLiteral("select id, produ_id, charge_time, bett_con, take_date from %1").arg(readingsTable());
    QStringList conditions;
    const auto condition = [&](const QString& text, const QString& value) {
        q.values << value;
        conditions << text.arg(placeholder(value, q.values.size()));
    };
    if (scope.before.isValid())
        condition(QStringLiteral("take_date < %1"), dateBound(scope.before));
    if (!scope.lineId.isEmpty())
        condition(QStringLiteral("produ_id in (select produ_id from tab_id_name where line_id = %1)"), scope.lineId);
    if (scope.afterId > 0)
        condition(QStringLiteral("id > %1"), QString::number(scope.afterId));
    if (!conditions.isEmpty())
        q.sql += QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
    switch (scope.order) {
    case ReadOrder::Time: q.sql += QStringLiteral(" order by take_date, id"); break;
    case ReadOrder::Table:
        if (!asStored || scope.afterId > 0 || !scope.lineId.isEmpty())
            q.sql += QStringLiteral(" order by id");
        break;
    case ReadOrder::Product: q.sql += QStringLiteral(" order by produ_id, take_date, id"); break;
    }
    return q;
}

// The readings straight from SQLite: through QSqlQuery each reading costs
// four variants and their texts. Same rows, same values as the general path.
class SqliteRows {
public:
    SqliteRows(sqlite3* handle, const ScopeQuery& q) : m_handle(handle), m_st(prepareSqlite(handle, q.sql, EReadingsError::Read))
    {
        for (int i = 0; i < q.values.size(); ++i) {
            const QByteArray v = q.values[i].toUtf8();
            if (sqlite3_bind_text(m_st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
                sqlite3_finalize(m_st);
                failSqlite(handle, EReadingsError::Read);
            }
        }
    }
    ~SqliteRows() { sqlite3_finalize(m_st); }
    SqliteRows(const SqliteRows&) = delete;
    SqliteRows& operator=(const SqliteRows&) = delete;

    // The next row, its texts valid until the next call; false after the last.
    bool next(RawReading& r)
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_DONE)
            return false;
        if (rc != SQLITE_ROW)
            failSqlite(m_handle, EReadingsError::Read);
        switch (sqlite3_column_type(m_st, 2)) {
        case SQLITE_NULL: r.count.reset(); break;
        case SQLITE_INTEGER: r.count = sqlite3_column_int64(m_st, 2); break;
        default: r.count = countOfText(QString::fromUtf8(text(2))); break;
        }
        r.battery = sqlite3_column_type(m_st, 3) == SQLITE_NULL ? QByteArrayView() : text(3);
        r.id = sqlite3_column_int64(m_st, 0);
        r.product = text(1);
        r.stamp = text(4);
        return true;
    }

private:
    QByteArrayView text(int column) const
    {
        return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(m_st, column)),
                              sqlite3_column_bytes(m_st, column));
    }

    sqlite3* m_handle;
    sqlite3_stmt* m_st;
};

// Rows copied out of a statement, so that it can step on meanwhile.
struct RawBatch {
    static constexpr size_t kRows = 4096;

    Batch rows;
    std::vector<qint64> ids;
    std::vector<RawReading> readings;  // on the rows, once full

    void add(const RawReading& r)
    {
        rows.rows.push_back(Batch::Row{rows.keep(r.product), rows.keep(r.battery), rows.keep(r.stamp), r.count});
        ids.push_back(r.id);
    }
    size_t size() const { return ids.size(); }
    void seal()
    {
        readings.clear();
        for (size_t i = 0; i < ids.size(); ++i) {
            const Batch::Row& row = rows.rows[i];
            readings.push_back(
                RawReading{ids[i], rows.view(row.product), row.count, rows.view(row.battery), rows.view(row.stamp)});
        }
    }
    void clear()
    {
        rows.clear();
        ids.clear();
        readings.clear();
    }
};

// Sets the connection's page cache to SQLite's default size while it lives,
// and back to what it was.
class SmallPageCache {
public:
    explicit SmallPageCache(sqlite3* handle) : m_handle(handle)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(handle, "pragma cache_size", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            m_was = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        if (m_was)
            set(-2000);
    }
    ~SmallPageCache()
    {
        if (m_was)
            set(*m_was);
    }
    SmallPageCache(const SmallPageCache&) = delete;
    SmallPageCache& operator=(const SmallPageCache&) = delete;

private:
    void set(qint64 size) const
    {
        const QByteArray sql = "pragma cache_size = " + QByteArray::number(size);
        (void)sqlite3_exec(m_handle, sql.constData(), nullptr, nullptr, nullptr);
    }

    sqlite3* m_handle;
    std::optional<qint64> m_was;
};

// An engine's rows (SqliteRows, ServerCopyRows: `bool next(RawReading&)`)
// stepped by a thread of its own, a batch at a time, at most kQueued of them
// waiting for the caller. The rows are the thread's from construction until
// the reader is gone; they must outlive it.
template <class Rows>
class BatchReader {
public:
    static constexpr size_t kQueued = 3;

    explicit BatchReader(Rows& rows) : m_rows(rows)
    {
        m_thread = std::thread([this] { work(); });
    }
    ~BatchReader()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;

    // Gives every batch to take until it returns false. Throws what the
    // thread failed with.
    void run(const std::function<bool(std::span<const RawReading>)>& take)
    {
        RawBatch batch;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (!batch.readings.empty()) {
                    batch.clear();
                    m_spare.push_back(std::move(batch));
                }
                m_changed.wait(lock, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty()) {
                    if (m_error)
                        std::rethrow_exception(m_error);
                    return;
                }
                batch = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_changed.notify_all();
            if (!take(batch.readings))
                return;
        }
    }

private:
    void work()
    {
        try {
            RawReading r;
            RawBatch batch;
            bool more = true;
            while (more) {
                while (batch.size() < RawBatch::kRows && (more = m_rows.next(r)))
                    batch.add(r);
                batch.seal();
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_queue.size() < kQueued; });
                if (m_stop)
                    return;
                if (!batch.readings.empty())
                    m_queue.push_back(std::move(batch));
                batch = RawBatch();
                if (!m_spare.empty()) {
                    batch = std::move(m_spare.back());
                    m_spare.pop_back();
                }
                lock.unlock();
                m_changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }

    Rows& m_rows;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<RawBatch> m_queue;
    std::vector<RawBatch> m_spare;  // given back by the caller, to be filled again
    bool m_stop = false;  // the caller gives up
    bool m_done = false;  // no more batches
    std::exception_ptr m_error;  // what ended the thread
    std::thread m_thread;
};

}  // namespace

void streamReadings(QSqlDatabase& db, const ReadScope& scope, const std::function<void(const StoredReading&)>& take)
{
    StoredReading reading;
    if (sqlite3* handle = sqliteHandle(db)) {
        SqliteRows rows(handle, scopeQuery(scope));
        // Battery states are a handful of words: keep the last one's text.
        QByteArray batteryBytes;
        RawReading raw;
        while (rows.next(raw)) {
            if (raw.battery.isNull()) {
                reading.battery = QString();
                batteryBytes = QByteArray();
            } else if (raw.battery != batteryBytes || batteryBytes.isNull()) {
                batteryBytes = raw.battery.toByteArray();
                reading.battery = QString::fromUtf8(raw.battery);
            }
            reading.id = raw.id;
            reading.count = raw.count;
            reading.product = QString::fromUtf8(raw.product);
            reading.stamp = raw.stamp;
            take(reading);
        }
        return;
    }
    // libpq numbers its placeholders; Qt takes them as they come.
    if (engineOf(db) == Engine::Postgres) {
        const ScopeQuery sq = scopeQuery(scope, numbered);
        if (streamServerReadings(db, sq.sql, sq.values, take))
            return;
    }
    const ScopeQuery sq = scopeQuery(scope);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sq.sql))
        throw EReadingsError(EReadingsError::Read, engineMessage(q.lastError()));
    for (const QString& v : std::as_const(sq.values))
        q.addBindValue(v);
    exec(q, EReadingsError::Read);
    QByteArray stamp;
    while (q.next()) {
        reading.id = q.value(0).toLongLong();
        const QVariant count = q.value(2);
        if (count.isNull())
            reading.count.reset();
        else {
            bool ok = false;
            const qint64 c = count.toLongLong(&ok);
            reading.count = ok ? std::optional<qint64>(c) : std::nullopt;
        }
        reading.product = q.value(1).toString();
        reading.battery = q.value(3).toString();
        stamp = stampTextOf(q.value(4)).toUtf8();
        reading.stamp = stamp;
        take(reading);
    }
    if (q.lastError().isValid())
        throw EReadingsError(EReadingsError::Read, engineMessage(q.lastError()));
}

struct RawReadingStream::State {
    State(QSqlDatabase& db, const ReadScope& scope) : db(db), scope(scope) { }

    QSqlDatabase& db;
    ReadScope scope;
    // Destroyed in the reverse order: the thread ends before its rows go.
    std::optional<SmallPageCache> smallCache;
    std::unique_ptr<SqliteRows> sqliteRows;
    std::unique_ptr<ServerCopyRows> serverRows;
    std::unique_ptr<BatchReader<SqliteRows>> sqliteReader;
    std::unique_ptr<BatchReader<ServerCopyRows>> serverReader;
};

RawReadingStream::RawReadingStream(QSqlDatabase& db, const ReadScope& scope) : m(std::make_unique<State>(db, scope))
{
    if (sqlite3* handle = sqliteHandle(db)) {
        // Read once from end to end, the table's pages gain nothing from the
        // connection's large page cache: filled, it costs memory and time for
        // every page. SQLite's own small one while they pass.
        m->smallCache.emplace(handle);
        m->sqliteRows = std::make_unique<SqliteRows>(handle, scopeQuery(scope));
        m->sqliteReader = std::make_unique<BatchReader<SqliteRows>>(*m->sqliteRows);
        return;
    }
    if (engineOf(db) == Engine::Postgres) {
        if (std::unique_ptr<ServerCopyRows> rows = ServerCopyRows::open(db)) {
            // COPY takes no bound values: they stand in it as literals. The
            // whole table in the server's own order, a sequential scan,
            // which costs the server less than walking the key's index.
            rows->start(scopeQuery(
                            scope, [&](const QString& value, qsizetype) { return rows->literal(value); }, true)
                            .sql);
            m->serverRows = std::move(rows);
            m->serverReader = std::make_unique<BatchReader<ServerCopyRows>>(*m->serverRows);
        }
    }
}

RawReadingStream::~RawReadingStream() = default;

void RawReadingStream::run(const std::function<bool(std::span<const RawReading>)>& take)
{
    if (m->sqliteReader) {
        m->sqliteReader->run(take);
        return;
    }
    if (m->serverReader) {
        m->serverReader->run(take);
        return;
    }
    QSqlDatabase& db = m->db;
    const ReadScope& scope = m->scope;
    // Another engine: its readings as streamReadings gives them, in batches.
    struct Stopped { };
    RawBatch batch;
    const auto hand = [&] {
        batch.seal();
        const bool more = batch.readings.empty() || take(batch.readings);
        batch.clear();
        return more;
    };
    try {
        streamReadings(db, scope, [&](const StoredReading& r) {
            const QByteArray product = r.product.toUtf8();
            const QByteArray battery = r.battery.isNull() ? QByteArray() : r.battery.toUtf8();
            batch.add(RawReading{r.id, product, r.count, battery, r.stamp});
            if (batch.size() == RawBatch::kRows && !hand())
                throw Stopped{};
        });
        hand();
    } catch (const Stopped&) {
    }
}

void streamRawReadings(QSqlDatabase& db, const ReadScope& scope,
                       const std::function<bool(std::span<const RawReading>)>& take)
{
    RawReadingStream(db, scope).run(take);
}

}  // namespace storage
