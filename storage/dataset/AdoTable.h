// A whole database table as a static client-side copy, ordered by its key,
// with the record-editing model of the information page: browse, edit and
// insert states, a current record, the beginning and end flags, and changes
// written back one record at a time with optimistic locking.
//
// The structure comes from TableStructure, the writes (with optimistic
// locking) from RowWriter. A refused write leaves the table in its state with
// the user's values, so the user can correct or cancel.
#pragma once

#include "DataSet.h"
#include "RowWriter.h"
#include "TableStructure.h"

#include <QVector>

namespace storage {

class TADOConnection;

class TADOTable : public TDataSet {
    Q_OBJECT
public:
    explicit TADOTable(QObject* parent = nullptr);
    ~TADOTable() override;

    TADOConnection* Connection() const { return m_connection; }
    void setConnection(TADOConnection* connection) { m_connection = connection; }
    QString TableName() const { return m_tableName; }
    void setTableName(const QString& name) { m_tableName = name; }
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool on) { m_readOnly = on; }

    void Open() override;
    void Close() override;

    DataSetState State() const override { return m_state; }
    bool Bof() const override { return m_bof; }
    bool Eof() const override { return m_eof; }
    bool Modified() const override { return m_modified; }
    bool CanModify() const override;

    int RecordCount() const override { return int(m_rows.size()); }
    int RecNo() const override { return m_current + 1; }
    void setRecNo(int recNo) override;

    void First() override;
    void Prior() override;
    void Next() override;
    void Last() override;

    void Insert() override;
    void Append() override;
    void Edit() override;
    void Post() override;
    void Cancel() override;
    void Delete() override;
    void Refresh() override;

    QList<FieldDef> Fields() const override { return m_structure.fields; }
    QVariant FieldValue(int index) const override;
    using TDataSet::FieldValue;
    void SetFieldValue(const QString& name, const QVariant& value) override;

    // Writes a pending edit or insert when modified, drops it otherwise.
    void CheckBrowseMode();

private:
    using Row = TableRow;

    void checkActive() const;
    [[noreturn]] void fail(const QString& text) const;
    void readRows(const QVariant& keepKey, int keepIndex);
    void startNewRow(bool atEnd);
    void moveTo(int index, bool bof, bool eof);
    void setState(DataSetState state);
    void notifyDataSet();
    void notifyRecord();
    void notifyField(const QString& name);

    TADOConnection* m_connection = nullptr;
    QString m_tableName;
    bool m_readOnly = false;

    // Read at open.
    TableStructure m_structure;

    // Data.
    QVector<Row> m_rows;
    int m_current = -1;
    DataSetState m_state = DataSetState::Inactive;
    bool m_bof = false;
    bool m_eof = false;
    bool m_modified = false;

    // The record being edited or inserted.
    QVector<QVariant> m_buffer;
    QVector<bool> m_assigned;
    int m_savedCurrent = -1;
    bool m_savedBof = false;
    bool m_savedEof = false;
};

}  // namespace storage
