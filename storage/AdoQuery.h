// The query component: a read-only result set over the one connection, with
// replaceable query text and positional bound values.
//
// Large results stay light: the rows are read through a forward-only cursor
// and kept in a cache that grows only as far as someone asks (the grid as the
// user scrolls, setRecNo, Next). The export does not walk this cache: it asks
// for a fresh forward-only cursor over the same text and values
// (openForwardCursor), so a whole walk never holds more than one row.
#pragma once

#include "DataSet.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace storage {

// How a query reaches its database; connects on demand and throws
// EDatabaseError carrying the engine's message when it cannot.
using DatabaseProvider = std::function<QSqlDatabase()>;

// A forward-only walk over one execution of a query: one row in memory.
class RecordCursor {
public:
    virtual ~RecordCursor() = default;
    virtual QList<FieldDef> fields() const = 0;
    // Moves to the next row; false after the last.
    virtual bool next() = 0;
    // Typed value of the current row (null QVariant for NULL; a date-time
    // column gives a QDateTime on every engine).
    virtual QVariant value(int index) const = 0;
};

class TADOQuery : public TDataSet {
    Q_OBJECT
public:
    explicit TADOQuery(QObject* parent = nullptr);
    ~TADOQuery() override;

    // Any component with database() (the program's TADOConnection).
    template <class Connection>
    void setConnection(Connection* connection)
    {
        setDatabaseProvider([connection]() -> QSqlDatabase { return connection->database(); });
    }
    void setDatabaseProvider(DatabaseProvider provider);
    // Fixed database (tests, tools).
    void setDatabase(const QSqlDatabase& db);

    // The query text; takes effect at the next Open.
    QString SQL() const { return m_sql; }
    void setSQL(const QString& text);
    // Positional values for the '?' placeholders, in order.
    QVariantList Parameters() const { return m_params; }
    void setParameters(const QVariantList& values) { m_params = values; }

    // Fields known to hold date-times where the engine declares them as text
    // (SQLite keeps take_date as 'YYYY-MM-DD HH:MM:SS'): read as date-times.
    void setDateTimeFields(const QStringList& names) { m_dateTimeFields = names; }
    QStringList DateTimeFields() const { return m_dateTimeFields; }

    // The connection's engine (needs the connection; throws like Open).
    bool isPostgres() const;

    // TDataSet
    void Open() override;
    void Close() override;
    DataSetState State() const override;
    bool Bof() const override { return m_bof; }
    bool Eof() const override { return m_eof; }
    bool Modified() const override { return false; }
    bool CanModify() const override { return false; }
    // Counted with a separate count query of the same text and values, once
    // per opening, unless the cursor has already been read to its end.
    int RecordCount() const override;
    int RecNo() const override { return m_recNo; }
    void setRecNo(int recNo) override;
    bool IsEmpty() const override;
    void First() override;
    void Prior() override;
    void Next() override;
    void Last() override;
    void Insert() override { readOnly(); }
    void Append() override { readOnly(); }
    void Edit() override { readOnly(); }
    void Post() override;
    void Cancel() override {}
    void Delete() override { readOnly(); }
    void Refresh() override;
    QList<FieldDef> Fields() const override { return m_fields; }
    int FieldIndex(const QString& name) const override;
    using TDataSet::FieldValue;
    QVariant FieldValue(int index) const override;
    void SetFieldValue(const QString&, const QVariant&) override { readOnly(); }

    // For the grid: rows read so far and reading on.
    int fetchedCount() const { return int(m_rows.size()); }
    bool canFetchMore() const { return m_cursor != nullptr; }
    // Reads up to count more rows; returns how many were read.
    int fetchMore(int count);
    QVariant cachedValue(int row, int column) const;

    // A fresh forward-only cursor over the same text and values (the set must
    // be open). Throws EDatabaseError.
    std::unique_ptr<RecordCursor> openForwardCursor() const;

private:
    [[noreturn]] void readOnly() const;
    QSqlDatabase db() const;
    bool ensureRow(int index);  // reads on until row index exists
    void resetState();

    DatabaseProvider m_provider;
    QString m_sql;
    QVariantList m_params;
    QStringList m_dateTimeFields;
    QList<FieldDef> m_fields;
    std::unique_ptr<RecordCursor> m_cursor;  // null once read to the end
    QList<QList<QVariant>> m_rows;
    mutable std::optional<int> m_count;
    bool m_open = false;
    bool m_bof = true;
    bool m_eof = true;
    int m_recNo = 0;
};

// Executes text with positional values through a forward-only cursor.
// Throws EDatabaseError with the engine's message.
// dateTimeFields: names read as date-times although declared as text.
std::unique_ptr<RecordCursor> openCursor(const QSqlDatabase& db, const QString& sql,
                                         const QVariantList& values,
                                         const QStringList& dateTimeFields = {});

// A text stamp as SQLite keeps it ("2017-01-02 13:45:00", "2017-01-02",
// ISO forms with 'T') read as a date-time; invalid when it is none.
// Stored stamps carry no zone: values come with their calendar fields as
// stored, in a QDateTime marked as UTC (no local-time conversion per value).
QDateTime parseStamp(const QString& text);

}  // namespace storage
