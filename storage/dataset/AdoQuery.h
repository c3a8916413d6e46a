// The query component: a read-only result set over the one connection, with
// replaceable query text and positional bound values.
//
// Each opening runs its statement once and reads it to the end into one
// compact in-memory result (ResultStore): the record count is the number of
// rows read, and the grid, the record moves and the export all walk that one
// result, so they agree even while other desks write. No statement stays open
// once the result is read: on SQLite an open reading statement holds the
// file's shared lock and every other writer fails with "database is locked".
//
// To show the first rows at once, Open reads only the first few; the rest is
// read in short slices from the event loop, and whatever needs more (a move
// past what is read, RecordCount, Last, the export) reads on at once.
#pragma once

#include "DataSet.h"
#include "RecordCursor.h"
#include "ResultStore.h"

#include <QList>
#include <QSqlDatabase>
#include <QVariant>
#include <memory>

class QTimer;

namespace storage {

class TADOQuery : public TDataSet {
    Q_OBJECT
public:
    explicit TADOQuery(QObject* parent = nullptr);
    ~TADOQuery() override;

    // Any component with database() (the program's TADOConnection).
    template <class Connection> void setConnection(Connection* connection)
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
    // Reads the rest of the result first.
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
    void Cancel() override { }
    void Delete() override { readOnly(); }
    void Refresh() override;
    QList<FieldDef> Fields() const override { return m_fields; }
    using TDataSet::FieldValue;
    QVariant FieldValue(int index) const override;
    void SetFieldValue(const QString&, const QVariant&) override { readOnly(); }

    // For the grid: rows read so far and reading on.
    int fetchedCount() const { return m_store ? m_store->rowCount() : 0; }
    // More rows to come, or a failure of the reading still to be reported.
    bool canFetchMore() const { return m_reader != nullptr || !m_readError.isEmpty(); }
    // Reads up to count more rows; returns how many were read. Throws
    // EDatabaseError when the reading failed.
    int fetchMore(int count);
    QVariant cachedValue(int row, int column) const;

    // Whether the statement is still being read.
    bool isReading() const { return m_reader != nullptr; }
    // Reads the rest now. Throws EDatabaseError (also, again, for a reading
    // that failed earlier: the result is incomplete).
    void readToEnd() const;
    // The whole result, read to its end (the set must be open); it stays
    // valid after the set is closed or reopened. Throws EDatabaseError.
    std::shared_ptr<const ResultStore> result() const;
    // A walk over result(): runs no query and moves no record.
    std::unique_ptr<RecordCursor> resultCursor() const;

    // Rows read by Open itself; the first screen of the grid.
    static constexpr int kFirstRows = 64;
    // How long one reading step in the event loop may take.
    static constexpr int kSliceMs = 8;

private:
    [[noreturn]] void readOnly() const;
    QSqlDatabase db() const;
    bool ensureRow(int index) const;  // reads on until row index exists
    // Reads until the result has `rows` rows or for at most `ms` (< 0: no
    // limit); ends the statement when it is done. Keeps a failure.
    void readOn(int rows, int ms) const;
    void readSlice();
    void throwReadError() const;
    void resetState();

    DatabaseProvider m_provider;
    QString m_sql;
    QVariantList m_params;
    QStringList m_dateTimeFields;
    QList<FieldDef> m_fields;
    mutable std::unique_ptr<RecordCursor> m_reader;  // null once read to the end
    mutable std::shared_ptr<ResultStore> m_store;
    mutable QString m_readError;
    QTimer* m_slices = nullptr;
    bool m_open = false;
    bool m_bof = true;
    bool m_eof = true;
    int m_recNo = 0;
};

}  // namespace storage
