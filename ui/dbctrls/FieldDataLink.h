// The tie between one bound control and one field of a data source's
// dataset: follows the data source's dataset as it is replaced, and tells the
// control when to show the field again and when to hand in its text.
#pragma once

#include <DataSet.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

namespace ui {

class FieldDataLink : public QObject {
    Q_OBJECT
public:
    explicit FieldDataLink(QObject* parent = nullptr);

    void setDataSource(storage::TDataSource* source);
    storage::TDataSource* dataSource() const { return m_source; }
    void setFieldName(const QString& name);
    QString fieldName() const { return m_field; }

    storage::TDataSet* dataSet() const;
    // The dataset is open and holds the field.
    bool active() const;
    bool editing() const;  // edit or insert state
    // Open, not read-only and the data source lets controls start editing.
    bool canModify() const;
    // The field's display text of the current record ("" when inactive or no record).
    QString text() const;
    QVariant value() const;
    storage::FieldDef fieldDef() const;

    // Starts editing through the data source (auto-edit). False when the
    // dataset cannot be changed. May throw what the dataset throws.
    bool edit();
    // Writes a value into the field of the record being edited.
    void setValue(const QVariant& value);

signals:
    // Show the field again: the dataset was opened, closed, re-read, moved,
    // or the field changed value.
    void dataChanged();
    // The dataset's state changed (after dataChanged when both apply).
    void stateChanged();
    // The dataset is about to post: hand in pending text.
    void updateRecordRequested();

private:
    void rebind();

    QPointer<storage::TDataSource> m_source;
    QPointer<storage::TDataSet> m_bound;
    QString m_field;
    QList<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_sourceConnection;
};

// What the bound controls of this library tell about their binding.
struct IBoundControl {
    virtual ~IBoundControl() = default;
    virtual storage::TDataSource* boundSource() const = 0;
};

// Asks "Delete record?" the way the toolkit does; true only on "OK".
bool confirmDelete();

// Hands the pending text of the focused bound control to its record, when
// that control works on `source`. Throws when the value is refused.
void updateFocusedControl(storage::TDataSource* source);

// Makes each record of `ds` current in turn and calls `visit`, with the bound
// controls' display off; then puts the dataset back where it stood, flags
// included. The dataset must be in browse state.
void forEachRecord(storage::TDataSet* ds, const std::function<void()>& visit);

}  // namespace ui
