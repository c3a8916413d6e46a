/*
 * Runs a read-only query through Qt SQL and serves its rows from an in-memory store that fills
 * while the caller is already working with the first of them. Open executes the text through
 * openCursor and reads the first rows before it returns; a zero-interval timer then reads the rest
 * in slices. A method that needs a row not yet stored calls readOn itself and waits for it. A null
 * m_reader means there is nothing more to read, and a failure after the first rows stays in
 * m_readError until someone asks for rows that never arrived. Close drops the reader and this
 * object's share of the store.
 */
#include "AdoQuery.h"

#include "SqliteResultReader.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QElapsedTimer>
#include <QTimer>
#include <QVarLengthArray>
#include <limits>


#include <sqlite3.h>

namespace storage {

namespace {

QString engineMessage(const QSqlError& e)
{
    // The engine's own text comes first because it names the actual problem; Qt's combined text is
    // used only when the driver left that empty.
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    return text;
}

FieldKind kindFromDeclared(const QString& declared)
{
    // The tests are substring matches and the first hit wins: "TIMESTAMP" contains "time" and
    // gives DateTime, "VARCHAR(20)" contains "char" and gives Text. A type that matches nothing,
    // such as "BLOB", ends as Other.
    const QString t = declared.toLower();
    if (t.contains(QLatin1String("date")) || t.contains(QLatin1String("time")))
        return FieldKind::DateTime;
    if (t.contains(QLatin1String("int")))
        return FieldKind::Integer;
    if (t.contains(QLatin1String("real")) || t.contains(QLatin1String("floa"))
        || t.contains(QLatin1String("doub")) || t.contains(QLatin1String("numeric"))
        || t.contains(QLatin1String("decimal")))
        return FieldKind::Real;
    if (t.contains(QLatin1String("char")) || t.contains(QLatin1String("text"))
        || t.contains(QLatin1String("clob")))
        return FieldKind::Text;
    return FieldKind::Other;
}


// PostgreSQL's driver streams a forward-only result row by row, and a second
// statement on the same connection ends that stream. Each cursor there reads
// on a connection of its own (a clone of the program's), closed with it.
class CursorConnection {
public:
    explicit CursorConnection(const QSqlDatabase& db)
    {
        // Other engines share the caller's connection. m_name stays empty for them, which is how
        // release() knows that the connection is not its own to close.
        if (db.driverName() != QLatin1String("QPSQL")) {
            m_db = db;
            return;
        }
        // Qt keys connections by name, and cloning under a name in use would replace that
        // connection, so each cursor takes the next number.
        static QAtomicInt serial;
        m_name = QStringLiteral("velmora-cursor-%1").arg(serial.fetchAndAddRelaxed(1));
        m_db = QSqlDatabase::cloneDatabase(db, m_name);
        if (!m_db.open()) {
            // The message is copied before release() drops the connection. release() has to be
            // called here because a destructor does not run for an object whose constructor
            // throws.
            const QString text = engineMessage(m_db.lastError());
            release();
            throw EDatabaseError(text);
        }
    }
    ~CursorConnection() { release(); }
    CursorConnection(const CursorConnection&) = delete;
    CursorConnection& operator=(const CursorConnection&) = delete;
    const QSqlDatabase& db() const { return m_db; }

private:
    void release()
    {
        // The member handle goes first: removeDatabase expects no QSqlDatabase object to refer to
        // the connection any more. Clearing the name makes a second call harmless.
        m_db = QSqlDatabase();
        if (!m_name.isEmpty()) {
            QSqlDatabase::database(m_name, false).close();
            QSqlDatabase::removeDatabase(m_name);
            m_name.clear();
        }
    }
    QString m_name;
    QSqlDatabase m_db;
};

// One execution of a query, read in one of two ways: in bulk through m_direct where a
// SqliteResultReader could be made, or row by row through next() and value(). Once next() has been
// called, readInto answers nullopt, so a caller picks one way and keeps to it.
class SqlCursor final : public RecordCursor {
public:
    SqlCursor(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
              const QStringList& dateTimeFields)
        : m_connection(db), m_query(std::make_unique<QSqlQuery>(m_connection.db()))
    {
        QSqlQuery& q = *m_query;
        // Must be set before the statement runs; it lets the driver skip caching rows that have
        // been passed.
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw EDatabaseError(engineMessage(q.lastError()));
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            throw EDatabaseError(engineMessage(q.lastError()));
        // The field kinds have to be known before the direct reader is made, since it is given
        // m_fields.
        describe(dateTimeFields);
        m_direct = SqliteResultReader::forQuery(q, m_fields);
    }
    ~SqlCursor() override
    {
        // The direct reader works on the query's statement, so it goes first, then the query, and
        // last the connection, which as the first member is destroyed after the others.
        m_direct.reset();
        m_query.reset();
    }

    QList<FieldDef> fields() const override { return m_fields; }

    std::optional<bool> readInto(ResultStore& store, int rows, QDeadlineTimer deadline) override
    {
        // nullopt tells readOn to fall back to next() and value().
        if (!m_direct)
            return std::nullopt;
        return m_direct->read(store, rows, deadline);
    }

    bool next() override
    {
        m_direct.reset();  // walked through the driver from here on
        if (m_query->next())
            return true;
        // QSqlQuery::next() returns false both at the end and on a failure; only lastError() tells
        // a complete result from one cut short.
        if (m_query->lastError().isValid())
            throw EDatabaseError(engineMessage(m_query->lastError()));
        return false;
    }

    QVariant value(int index) const override
    {
        if (index < 0 || index >= m_fields.size() || m_query->isNull(index))
            return QVariant();
        QVariant v = m_query->value(index);
        // Each form a driver may use for a date-time becomes a QDateTime marked UTC. Text that
        // parseStamp cannot read falls through and is returned as the text it was, so a caller can
        // still meet a string in a DateTime column.
        if (m_fields[index].kind == FieldKind::DateTime) {
            if (v.metaType().id() == QMetaType::QString) {
                const QDateTime dt = parseStamp(v.toString());
                if (dt.isValid())
                    return dt;
            } else if (v.metaType().id() == QMetaType::QDate) {
                return QDateTime(v.toDate(), QTime(0, 0), Qt::UTC);
            } else if (v.metaType().id() == QMetaType::QDateTime) {
                // Calendar fields as stored, on every engine.
                const QDateTime dt = v.toDateTime();
                // The fields are relabelled, not converted: 13:45 in any zone stays 13:45.
                return QDateTime(dt.date(), dt.time(), Qt::UTC);
            }
        }
        return v;
    }

private:
    void describe(const QStringList& dateTimeFields)
    {
        const QSqlRecord rec = m_query->record();
        sqlite3_stmt* stmt = nullptr;
        // The SQLite driver hands out its statement as a QVariant of type "sqlite3_stmt*". The
        // type name is compared before the cast, so with another driver stmt stays null and the
        // kinds come from Qt's field types.
        const QVariant h = m_query->result()->handle();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
            stmt = *static_cast<sqlite3_stmt* const*>(h.constData());
        for (int i = 0; i < rec.count(); ++i) {
            FieldDef f;
            f.name = rec.fieldName(i);
            f.kind = FieldKind::Other;
            if (stmt) {
                // The SQLite driver reports every declared date-time as text;
                // the column's declared type says what it holds.
                if (const char* declared = sqlite3_column_decltype(stmt, i))
                    f.kind = kindFromDeclared(QString::fromUtf8(declared));
            } else {
                f.kind = fieldKindOf(rec.field(i).metaType());
            }
            // The caller's list only promotes Text and Other columns. An expression has no
            // declared type in SQLite and so arrives here as Other; a column declared as integer
            // or real keeps its kind even when it is listed.
            if ((f.kind == FieldKind::Text || f.kind == FieldKind::Other)
                && dateTimeFields.contains(f.name, Qt::CaseInsensitive))
                f.kind = FieldKind::DateTime;
            const int len = rec.field(i).length();
            // Drivers report an unknown length as -1; it is stored as 0.
            f.size = len > 0 ? len : 0;
            m_fields << f;
        }
    }

    // The order of these members matters: m_query is built from m_connection.db(), so the
    // connection must be declared, and therefore constructed, before it.
    CursorConnection m_connection;
    std::unique_ptr<QSqlQuery> m_query;
    QList<FieldDef> m_fields;
    std::unique_ptr<SqliteResultReader> m_direct;  // SQLite only
};

// A walk over a stored result, which it keeps alive.
class StoreCursor final : public RecordCursor {
public:
    explicit StoreCursor(std::shared_ptr<const ResultStore> store) : m_store(std::move(store)) {}
    QList<FieldDef> fields() const override { return m_store->fields(); }
    bool next() override { return ++m_row < m_store->rowCount(); }
    QVariant value(int index) const override { return m_store->value(m_row, index); }

private:
    std::shared_ptr<const ResultStore> m_store;
    // Starts before the first row, so next() has to be called once before value().
    int m_row = -1;
};

}  // namespace

namespace {

// Reads count decimal digits from position at, or gives -1 if one of them is not a digit: "07"
// gives 7, "7-" gives -1. The caller makes sure that the range lies inside the text.
int digits(const QString& t, int at, int count)
{
    int n = 0;
    for (int i = at; i < at + count; ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

}  // namespace

QDateTime parseStamp(const QString& text)
{
    // The usual form, read by hand: this runs once per record of an export,
    // and the general parser costs several times the rest of the row.
    if ((text.size() == 19 || text.size() == 10) && text[4] == u'-' && text[7] == u'-') {
        const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
        int h = 0, mi = 0, sec = 0;
        bool ok = y >= 0 && mo >= 0 && d >= 0;
        if (ok && text.size() == 19) {
            ok = (text[10] == u' ' || text[10] == u'T') && text[13] == u':' && text[16] == u':';
            h = digits(text, 11, 2), mi = digits(text, 14, 2), sec = digits(text, 17, 2);
            ok = ok && h >= 0 && mi >= 0 && sec >= 0;
        }
        // QDate and QTime check the ranges, so "2017-02-30" has good digits but an invalid date
        // and goes on to the slower formats, which refuse it as well.
        const QDate date(y, mo, d);
        const QTime time(h, mi, sec);
        if (ok && date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    static const char* const formats[] = {
        "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss.zzz",
    };
    const QString t = text.trimmed();
    for (const char* f : formats) {
        QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        // The parsed value counts as local time; taking its date and time apart and marking them
        // UTC keeps the fields as written.
        if (dt.isValid())
            return QDateTime(dt.date(), dt.time(), Qt::UTC);
    }
    return QDateTime();
}

std::unique_ptr<RecordCursor> openCursor(const QSqlDatabase& db, const QString& sql,
                                         const QVariantList& values, const QStringList& dateTimeFields)
{
    return std::make_unique<SqlCursor>(db, sql, values, dateTimeFields);
}

TADOQuery::TADOQuery(QObject* parent) : TDataSet(parent), m_slices(new QTimer(this))
{
    // Zero interval: a slice runs whenever the event loop has nothing else
    // to do, so the window stays responsive while the rest is read.
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &TADOQuery::readSlice);
}

TADOQuery::~TADOQuery() = default;

void TADOQuery::setDatabaseProvider(DatabaseProvider provider)
{
    m_provider = std::move(provider);
}

void TADOQuery::setDatabase(const QSqlDatabase& db)
{
    // The lambda holds a copy of the handle, which still refers to the same underlying connection.
    m_provider = [db]() { return db; };
}

void TADOQuery::setSQL(const QString& text)
{
    m_sql = text;
}

QSqlDatabase TADOQuery::db() const
{
    if (!m_provider)
        throw EDatabaseError(QStringLiteral("%1: Missing Connection or ConnectionString").arg(objectName()));
    QSqlDatabase d = m_provider();
    // Connects on demand, so merely asking for the engine in isPostgres() can open the connection
    // or throw.
    if (!d.isOpen() && !d.open())
        throw EDatabaseError(engineMessage(d.lastError()));
    return d;
}

bool TADOQuery::isPostgres() const
{
    return db().driverName() == QLatin1String("QPSQL");
}

void TADOQuery::readOnly() const
{
    throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(objectName()));
}

void TADOQuery::Post()
{
    // State() is only ever Browse or Inactive here, so there is never an edit to post.
    throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(objectName()));
}

void TADOQuery::resetState()
{
    // The timer stops and the reader goes before the store they fill. Resetting m_store drops just
    // this object's share: a caller of result() or a StoreCursor keeps its rows. The query text,
    // values and date-time names stay, so the next Open runs the same query.
    m_slices->stop();
    m_reader.reset();
    m_store.reset();
    m_readError.clear();
    m_fields.clear();
    m_open = false;
    m_bof = m_eof = true;
    m_recNo = 0;
}

void TADOQuery::Open()
{
    if (m_open)
        return;
    resetState();
    if (m_sql.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("%1: CommandText does not return a result set").arg(objectName()));
    try {
        m_reader = openCursor(db(), m_sql, m_params, m_dateTimeFields);
        m_fields = m_reader->fields();
        m_store = std::make_shared<ResultStore>(m_fields);
        m_open = true;
        // readOn does not throw; it leaves the message in m_readError. Here that becomes an
        // exception, and the catch below returns the object to its closed state before passing it
        // on.
        readOn(FirstRows, -1);
        if (!m_readError.isEmpty())
            throwReadError();
        // For an empty result the values from resetState stand: record number 0, with Bof and Eof
        // both true.
        if (m_store->rowCount() > 0) {
            m_recNo = 1;
            m_eof = false;
        }
    } catch (...) {
        resetState();
        throw;
    }
    // A reader still present means that the first batch did not reach the end.
    if (m_reader) {
        // Without an event loop nothing would read the rest: read it now
        // rather than hold the statement open.
        if (QAbstractEventDispatcher::instance())
            m_slices->start();
        else
            readOn(std::numeric_limits<int>::max(), -1);
    }
    emit stateChanged(DataSetState::Browse);
    emit dataSetChanged();
}

void TADOQuery::Close()
{
    if (!m_open)
        return;
    resetState();
    emit stateChanged(DataSetState::Inactive);
    emit dataSetChanged();
}

DataSetState TADOQuery::State() const
{
    return m_open ? DataSetState::Browse : DataSetState::Inactive;
}

// Reads until the store holds rows records in total, not that many more, or until ms milliseconds
// have passed; a negative ms sets no limit. It is const because getters such as RecordCount have
// to read on too. Failures are recorded rather than thrown.
void TADOQuery::readOn(int rows, int ms) const
{
    if (!m_reader)
        return;
    QElapsedTimer clock;
    clock.start();
    const int columns = int(m_fields.size());
    QVarLengthArray<QVariant, 16> values(columns);
    const auto ended = [this] {
        // The end: the statement goes at once, and with it the lock.
        m_reader.reset();
        m_store->squeeze();
        m_slices->stop();
    };
    try {
        const std::optional<bool> direct = m_reader->readInto(
            *m_store, rows, ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
        // A direct read returning true reached the end; false means it stopped at a limit, so the
        // reader is kept for the next call.
        if (direct) {
            if (*direct)
                ended();
            return;
        }
        for (int n = 0; m_store->rowCount() < rows; ++n) {
            // The clock is looked at once in 64 rows, first at n = 63, to keep its cost out of the
            // loop.
            if (ms >= 0 && (n & 0x3F) == 0x3F && clock.elapsed() >= ms)
                return;
            if (!m_reader->next()) {
                ended();
                return;
            }
            for (int i = 0; i < columns; ++i)
                values[i] = m_reader->value(i);
            m_store->append(values.constData());
        }
    } catch (const std::exception& e) {
        // The rows read so far stay; whoever needs the rest hears why.
        m_readError = QString::fromUtf8(e.what());
        // Without a reader later calls return at once, and the stored message stays until
        // resetState.
        m_reader.reset();
        m_slices->stop();
    }
}

void TADOQuery::readSlice()
{
    // Runs from the event loop, where an exception would have no caller to catch it; readOn keeps
    // it in m_readError instead.
    readOn(std::numeric_limits<int>::max(), SliceMs);
}

void TADOQuery::throwReadError() const
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(objectName(), m_readError));
}

void TADOQuery::readToEnd() const
{
    if (!m_open)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
    readOn(std::numeric_limits<int>::max(), -1);
    if (!m_readError.isEmpty())
        throwReadError();
}

bool TADOQuery::ensureRow(int index) const
{
    if (!m_store || index < 0)
        return false;
    // Index counts from 0, so row 499 needs a total of 500. After a failed read the rows already
    // stored remain reachable; only a missing row raises the error, while false means that the
    // result ended before it.
    if (index >= m_store->rowCount()) {
        readOn(index + 1, -1);
        if (index >= m_store->rowCount() && !m_readError.isEmpty())
            throwReadError();
    }
    return index < m_store->rowCount();
}

int TADOQuery::fetchMore(int count)
{
    const int before = fetchedCount();
    if (!m_open || count <= 0)
        return 0;
    // With 100 rows read and 50 wanted, the last one has index 149. Near the end fewer arrive,
    // hence the difference returned below.
    ensureRow(before + count - 1);
    return fetchedCount() - before;
}

QVariant TADOQuery::cachedValue(int row, int column) const
{
    // Looks only at what is stored and never reads on.
    return m_store ? m_store->value(row, column) : QVariant();
}

std::shared_ptr<const ResultStore> TADOQuery::result() const
{
    // Reading to the end first means that the holder gets the whole result or an exception, never
    // a part.
    readToEnd();
    return m_store;
}

std::unique_ptr<RecordCursor> TADOQuery::resultCursor() const
{
    return std::make_unique<StoreCursor>(result());
}

int TADOQuery::RecordCount() const
{
    if (!m_open)
        return 0;
    // The count is found by reading every remaining row, so the first call on a large result can
    // take a while.
    readToEnd();
    return m_store->rowCount();
}

bool TADOQuery::IsEmpty() const
{
    // Open has already read the first rows, so an empty store means an empty result and nothing
    // more has to be read.
    return !m_open || m_store->rowCount() == 0;
}

void TADOQuery::setRecNo(int recNo)
{
    if (!m_open)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
    // Record numbers count from 1. Zero becomes index -1, which ensureRow refuses, so it ends in
    // the same exception as a number past the end.
    if (!ensureRow(recNo - 1))
        throw EDatabaseError(QStringLiteral("%1: Record %2 not found").arg(objectName()).arg(recNo));
    m_recNo = recNo;
    m_bof = m_eof = false;
    if (!ControlsDisabled())
        emit recordChanged();
}

void TADOQuery::First()
{
    if (!m_open)
        return;
    const bool empty = m_store->rowCount() == 0;
    m_bof = true;
    m_eof = empty;
    m_recNo = empty ? 0 : 1;
    if (!ControlsDisabled())
        emit recordChanged();
}

void TADOQuery::Next()
{
    if (!m_open || m_store->rowCount() == 0)
        return;
    // The 1-based number of the current record is also the 0-based index of the next: on record 3,
    // index 3 is the fourth row. At the end only Eof changes; the last record stays current and no
    // signal is sent.
    if (ensureRow(m_recNo)) {
        ++m_recNo;
        m_bof = false;
        if (!ControlsDisabled())
            emit recordChanged();
    } else {
        m_eof = true;
    }
}

void TADOQuery::Prior()
{
    if (!m_open || m_store->rowCount() == 0)
        return;
    if (m_recNo > 1) {
        --m_recNo;
        m_eof = false;
        if (!ControlsDisabled())
            emit recordChanged();
    } else {
        m_bof = true;
    }
}

void TADOQuery::Last()
{
    if (!m_open || m_store->rowCount() == 0)
        return;
    readToEnd();
    m_recNo = m_store->rowCount();
    m_eof = true;
    m_bof = false;
    if (!ControlsDisabled())
        emit recordChanged();
}

void TADOQuery::Refresh()
{
    if (!m_open)
        return;
    // Runs the query again and lands on the first record; the old position is not kept. If Open
    // throws, the set stays closed.
    Close();
    Open();
}

int TADOQuery::FieldIndex(const QString& name) const
{
    // Column names may repeat in a join; the first match wins.
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant TADOQuery::FieldValue(int index) const
{
    if (m_recNo < 1)
        return QVariant();
    return cachedValue(m_recNo - 1, index);
}

}  // namespace storage
