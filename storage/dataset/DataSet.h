// The dataset abstraction that the pages, the bound controls and the export
// work against: a current record moved through a result, the browse / edit /
// insert states, and the beginning and end flags.
//
// Components keep the names the window gives them (setObjectName("ADOTable3")):
// some messages are built from that name.
//
// Every failure is thrown as EDatabaseError (UTF-8 message in what()); the
// window's central guard shows it.
#pragma once

#include "DatabaseError.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>
#include <string>

namespace storage {

enum class DataSetState { Inactive, Browse, Edit, Insert };

// The kind of a field's value, for the export and for the bound edits.
enum class FieldKind { Text, Integer, Real, DateTime, Other };

// The kind of a value of the given type (as the SQL driver reports it).
FieldKind fieldKindOf(QMetaType type);

// The kind of a column by its declared type, as SQLite reads a declaration
// (any text goes: "varchar(20)", "DATETIME", "NUMBER(10,2)"). SQLite keeps
// date-times as text, so its driver cannot tell them; the declaration can.
FieldKind fieldKindOfDeclared(const QString& declared);

// The defined size in a declared type ("varchar(20)" -> 20); 0 when none.
int sizeOfDeclared(const QString& declared);

struct FieldDef {
    QString name;
    FieldKind kind = FieldKind::Other;
    int size = 0;  // defined size of a text column in characters; 0 = unknown
};

// The position of the field of that name (case-insensitive), -1 if absent.
int fieldIndexOf(const QList<FieldDef>& fields, const QString& name);

class TDataSet : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TDataSet() override = default;

    // Opening and closing. Open throws EDatabaseError and leaves the set closed.
    virtual void Open() = 0;
    // Discards a pending edit or insert. Never throws.
    virtual void Close() = 0;
    bool Active() const { return State() != DataSetState::Inactive; }
    void setActive(bool on) { on ? Open() : Close(); }

    virtual DataSetState State() const = 0;
    virtual bool Bof() const = 0;
    virtual bool Eof() const = 0;
    virtual bool Modified() const = 0;
    // Whether edit, insert, delete are allowed at all (open and not read-only).
    virtual bool CanModify() const = 0;

    // Records. RecNo counts from 1; 0 when there is no current record.
    virtual int RecordCount() const = 0;
    virtual int RecNo() const = 0;
    virtual void setRecNo(int recNo) = 0;
    virtual bool IsEmpty() const { return RecordCount() == 0; }

    // Moves settle a pending edit/insert first: post when modified, cancel otherwise.
    virtual void First() = 0;
    virtual void Prior() = 0;
    virtual void Next() = 0;
    virtual void Last() = 0;

    virtual void Insert() = 0;  // new empty record at the current position
    virtual void Append() = 0;  // new empty record at the end
    virtual void Edit() = 0;  // browse -> edit; no-op in edit/insert
    // Fails outside edit/insert with "<objectName>: Dataset not in edit or insert mode".
    virtual void Post() = 0;
    virtual void Cancel() = 0;
    virtual void Delete() = 0;  // a record being inserted is cancelled instead
    virtual void Refresh() = 0;  // settle, then re-read

    // Fields of the current record.
    virtual QList<FieldDef> Fields() const = 0;
    virtual int FieldIndex(const QString& name) const;  // -1 if absent (case-insensitive)
    virtual QVariant FieldValue(int index) const = 0;  // null QVariant for NULL
    QVariant FieldValue(const QString& name) const;
    // Display text: NULL reads as an empty text.
    QString FieldText(const QString& name) const;
    // Only in edit or insert state; sets the modified flag. Throws otherwise.
    virtual void SetFieldValue(const QString& name, const QVariant& value) = 0;

    // Display switch for the bound controls during a long walk.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

protected:
    // Settles a pending edit or insert before a move or a refresh: the bound
    // controls hand in their text, then the record is posted when modified
    // and dropped otherwise.
    void settlePending();

signals:
    // Open, close, refresh, or a record inserted or deleted: re-read everything.
    void dataSetChanged();
    // The current record moved.
    void recordChanged();
    // A field of the current record changed value (name empty: all of them).
    void fieldChanged(const QString& name);
    void stateChanged(storage::DataSetState state);
    // Emitted before a post writes the record, so bound controls hand in their text.
    void updateRecordRequested();

private:
    int m_disableCount = 0;
};

// Binds controls to a dataset. AutoEdit lets the first change in a bound
// control start editing; every data source of the window works so.
class TDataSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    TDataSet* DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet* ds)
    {
        m_dataSet = ds;
        emit dataSetReplaced();
    }
    bool AutoEdit() const { return true; }

    // Asked by a bound control before it applies a change: start editing
    // (edit on the current record, insert when the table holds none).
    // Returns false when the dataset cannot be changed.
    bool RequestEdit();

signals:
    void dataSetReplaced();

private:
    TDataSet* m_dataSet = nullptr;
};

}  // namespace storage
