// A whole database table as a static client-side copy, ordered by its key,
// with the record-editing model of the information page: browse, edit and
// insert states, a current record, the beginning and end flags, and changes
// written back one record at a time with optimistic locking.
//
// Keys: a table's single integer primary key, or SQLite's rowid, identifies
// its rows; a surrogate key that the system does not use by name is not one
// of the fields. A table without a key is updated by its original values, and
// a write that would touch other than exactly one row is refused and rolled
// back.
//
// Optimistic locking: an update or delete matches the key and every text and
// integer column's value as it was read. When another user changed or
// deleted the record meanwhile, nothing is written, the table keeps its state
// and the user's values, and the post fails with a plain message.
#pragma once

#include "DataSet.h"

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

    QList<FieldDef> Fields() const override { return m_fields; }
    int FieldIndex(const QString& name) const override;
    QVariant FieldValue(int index) const override;
    using TDataSet::FieldValue;
    void SetFieldValue(const QString& name, const QVariant& value) override;

    // Writes a pending edit or insert when modified, drops it otherwise.
    void CheckBrowseMode();

private:
    struct Row {
        QVariant key;
        QVector<QVariant> values;
    };

    void checkActive() const;
    [[noreturn]] void fail(const QString& text) const;
    void readRows(const QVariant& keepKey, int keepIndex);
    void loadStructure();
    void writeInsert();
    void writeUpdate();
    void writeDelete(const Row& row);
    QString whereOriginal(const Row& row, QVariantList& binds) const;
    void rereadRow(Row& row);
    void moveTo(int index, bool bof, bool eof);
    void setState(DataSetState state);
    void notifyDataSet();
    void notifyRecord();
    void notifyField(const QString& name);

    TADOConnection* m_connection = nullptr;
    QString m_tableName;
    bool m_readOnly = false;

    // Structure, read at open.
    QString m_quotedTable;
    QString m_keyExpr;  // empty: the table has no key
    QList<FieldDef> m_fields;
    QStringList m_quotedFields;
    bool m_postgres = false;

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
