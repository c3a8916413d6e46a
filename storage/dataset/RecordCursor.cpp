/*
 * Runs a statement once and hands out its rows typed alike on SQLite and PostgreSQL, or walks a
 * ResultStore through the same interface. SqlCursor executes in its constructor, works out the
 * field kinds, and then asks for a SqliteResultReader; when there is one, readInto can fill a
 * store directly. Otherwise the caller steps with next() and value(). The connection has to
 * outlive the query, and the query the direct reader, which sets the order of the members and of
 * the teardown.
 */
#include "RecordCursor.h"

#include "Database.h"
#include "SqlText.h"
#include "SqliteResultReader.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

namespace storage {

namespace {

// PostgreSQL's driver streams a forward-only result row by row, and a second
// statement on the same connection ends that stream. Each cursor there reads
// on a connection of its own (a clone of the program's), closed with it.
class CursorConnection {
public:
    explicit CursorConnection(const QSqlDatabase& db)
    {
        // Other drivers share the given connection. m_name stays empty then, and release() takes
        // that as the sign to leave the connection open.
        if (db.driverName() != QLatin1String("QPSQL")) {
            m_db = db;
            return;
        }
        // Connection names are global to the process, so the counter is atomic and gives each
        // clone its own name.
        static QAtomicInt serial;
        m_name = QStringLiteral("velmora-cursor-%1").arg(serial.fetchAndAddRelaxed(1));
        m_db = QSqlDatabase::cloneDatabase(db, m_name);
        if (!m_db.open()) {
            // The message is read before release() drops m_db. The explicit release is needed
            // because a constructor that throws does not run its own destructor.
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
        // The handle held here goes first, since removeDatabase expects no remaining users of the
        // connection. The false below fetches the connection without opening it again.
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

class SqlCursor final : public RecordCursor {
public:
    SqlCursor(const QSqlDatabase& db, const QString& sql, const QVariantList& values, const QStringList& dateTimeFields)
        : m_connection(db), m_query(std::make_unique<QSqlQuery>(m_connection.db()))
    {
        QSqlQuery& q = *m_query;
        // Has to be set before the statement is executed; it lets the driver pass rows on without
        // caching those already read.
        q.setForwardOnly(true);
        runStatement(q, sql, values);
        // describe needs the executed statement for its record and handle, and the direct reader
        // needs the fields that describe fills in.
        describe(dateTimeFields);
        m_direct = SqliteResultReader::forQuery(q, m_fields);
    }
    ~SqlCursor() override
    {
        // Reverse order of dependence: the reader, then the query, and last m_connection, which
        // may close and remove the connection under them.
        m_direct.reset();
        m_query.reset();
    }

    QList<FieldDef> fields() const override { return m_fields; }

    std::optional<bool> readInto(ResultStore& store, int rows, QDeadlineTimer deadline) override
    {
        if (!m_direct)
            return std::nullopt;
        return m_direct->read(store, rows, deadline);
    }

    bool next() override
    {
        m_direct.reset();  // walked through the driver from here on
        if (m_query->next())
            return true;
        // The driver answers false both at the end and on a failure, so the error is checked;
        // otherwise a broken read would look like a complete, shorter result.
        if (m_query->lastError().isValid())
            throw EDatabaseError(engineMessage(m_query->lastError()));
        return false;
    }

    QVariant value(int index) const override
    {
        if (index < 0 || index >= m_fields.size() || m_query->isNull(index))
            return QVariant();
        QVariant v = m_query->value(index);
        if (m_fields[index].kind == FieldKind::DateTime) {
            if (v.metaType().id() == QMetaType::QString) {
                const QDateTime dt = parseStamp(v.toString());
                // Text that does not parse as a stamp falls through and is returned unchanged, so
                // a DateTime field can still yield a string.
                if (dt.isValid())
                    return dt;
            } else if (v.metaType().id() == QMetaType::QDate) {
                // A bare date becomes midnight in UTC, so it has the same type and time spec as
                // the other stamps.
                return QDateTime(v.toDate(), QTime(0, 0), Qt::UTC);
            } else if (v.metaType().id() == QMetaType::QDateTime) {
                // Calendar fields as stored, on every engine.
                const QDateTime dt = v.toDateTime();
                // The clock reading is relabelled, not converted: 08:30 in any zone becomes 08:30
                // UTC. ResultStore can then keep it as milliseconds, which it does for UTC stamps
                // alone.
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
        const QVariant h = m_query->result()->handle();
        // The cast is valid only if the driver's handle really holds this pointer type, hence the
        // check by type name. With another driver stmt stays null and the kinds come from the
        // driver's metatypes.
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
            stmt = *static_cast<sqlite3_stmt* const*>(h.constData());
        for (int i = 0; i < rec.count(); ++i) {
            FieldDef f;
            f.name = rec.fieldName(i);
            f.kind = FieldKind::Other;
            // An expression such as count(*) has no declared type; SQLite returns null for it and
            // the kind stays Other.
            if (stmt) {
                // The SQLite driver reports every declared date-time as text;
                // the column's declared type says what it holds.
                if (const char* declared = sqlite3_column_decltype(stmt, i))
                    f.kind = fieldKindOfDeclared(QString::fromUtf8(declared));
            } else {
                f.kind = fieldKindOf(rec.field(i).metaType());
            }
            // The caller's names override only Text and Other, so a column already known as a
            // number keeps its kind even when listed.
            if ((f.kind == FieldKind::Text || f.kind == FieldKind::Other)
                && dateTimeFields.contains(f.name, Qt::CaseInsensitive))
                f.kind = FieldKind::DateTime;
            // Drivers report an unknown length as a negative number; it is stored as 0, the mark
            // for unknown in FieldDef.
            const int len = rec.field(i).length();
            f.size = len > 0 ? len : 0;
            m_fields << f;
        }
    }

    CursorConnection m_connection;
    // Declared after m_connection because the constructor builds the query from that connection.
    std::unique_ptr<QSqlQuery> m_query;
    QList<FieldDef> m_fields;
    std::unique_ptr<SqliteResultReader> m_direct;  // SQLite only
};

// A walk over a stored result, which it keeps alive.
class StoreCursor final : public RecordCursor {
public:
    explicit StoreCursor(std::shared_ptr<const ResultStore> store) : m_store(std::move(store)) { }
    QList<FieldDef> fields() const override { return m_store->fields(); }
    // The row starts at -1, so the first call lands on row 0. Before that call and after the end,
    // value() gives null because the store checks the range.
    bool next() override { return ++m_row < m_store->rowCount(); }
    QVariant value(int index) const override { return m_store->value(m_row, index); }

private:
    std::shared_ptr<const ResultStore> m_store;
    int m_row = -1;
};

}  // namespace

std::unique_ptr<RecordCursor> openCursor(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                         const QStringList& dateTimeFields)
{
    return std::make_unique<SqlCursor>(db, sql, values, dateTimeFields);
}

std::unique_ptr<RecordCursor> storeCursor(std::shared_ptr<const ResultStore> store)
{
    return std::make_unique<StoreCursor>(std::move(store));
}

}  // namespace storage
