// The tie between one bound control and one field of a data source's
// dataset: a DataLink that tells the control when to show the field again and
// when to hand in its text.
#pragma once

#include "DataLink.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace ui {

class FieldDataLink : public DataLink {
    Q_OBJECT
public:
    explicit FieldDataLink(QObject* parent = nullptr);

    void setFieldName(const QString& name);
    QString fieldName() const { return m_field; }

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
    // Show the field again: another dataset was bound, or the dataset was
    // opened, closed, re-read, moved, or the field changed value. When the
    // binding or the field changed, stateChanged follows. updateRecordRequested
    // (of DataLink): the dataset is about to post, hand in pending text.
    void dataChanged();

private:
    QString m_field;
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
