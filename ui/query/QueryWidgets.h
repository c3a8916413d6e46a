// The controls of the record query page: a date picker that holds a full
// date-time, an editable combo box with enter and change events, the record
// grid over a query's row cache, and the save dialog's component.
#pragma once

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTableView>

#include "DataLink.h"

namespace storage {
class TADOQuery;
}

namespace ui {

// Shows and edits a date; holds a date-time whose time of day stays when the
// user picks another date. Setting it from code fires nothing.
class TDateTimePicker : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateTimePicker(QWidget* parent = nullptr);
    QDateTime DateTime() const { return m_value; }
    void setDateTime(const QDateTime& value);

signals:
    void userChanged();  // OnChange: the user changed the date
    void exited();  // OnExit: the focus left the picker

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    QDateTime m_value;
    bool m_fromCode = false;
};

// Editable combo box: "entered" when it receives the focus, "changed" at every
// keystroke in its edit field and when the user picks an item.
class TEditComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TEditComboBox(QWidget* parent = nullptr);
    QString Text() const { return currentText(); }
    // Replaces the list; the edit field keeps its text and nothing fires.
    void setItemsKeepingText(const QStringList& items);

signals:
    void entered();
    void changed();

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// The record grid's model: fixed columns by field name over the rows a query
// has read, reading on as the view scrolls.
//
// Not the register grid's DataSetModel (ui/dbctrls/DBGrid.h): that one reads
// every row by walking the dataset and edits the current record, right for a
// table of a few hundred rows. A query here may hold a million records: they
// are shown from the query's row cache as the view reaches them, and never
// edited.
class RecordGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString field;
        QString title;
    };
    explicit RecordGridModel(QObject* parent = nullptr);
    void setColumns(const QList<Column>& columns);
    const QList<Column>& columns() const { return m_columns; }
    void setDataSource(storage::TDataSource* source) { m_link.setDataSource(source); }
    storage::TDataSource* dataSource() const { return m_link.dataSource(); }
    storage::TDataSet* dataSet() const { return m_link.dataSet(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Rows read per step while scrolling.
    static constexpr int kFetchStep = 256;

private:
    void reload();
    void currentMoved();
    storage::TADOQuery* query() const;

    QList<Column> m_columns;
    QList<int> m_fieldIndex;
    DataLink m_link;
    int m_shown = 0;
    int m_current = -1;
    bool m_fetchFailed = false;
};

class TRecordGrid : public QTableView {
    Q_OBJECT
public:
    explicit TRecordGrid(QWidget* parent = nullptr);
    void setDataSource(storage::TDataSource* source) { m_model->setDataSource(source); }
    storage::TDataSource* DataSource() const { return m_model->dataSource(); }
    RecordGridModel* recordModel() const { return m_model; }
    // Every column's title in column order, hidden ones included.
    QStringList Titles() const;

private:
    RecordGridModel* m_model;
};

// The save dialog component: filter and title as the toolkit takes them
// ("description|pattern"), the name chosen last proposed again.
class TSaveDialog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString FileName() const { return m_fileName; }
    void setFileName(const QString& name) { m_fileName = name; }
    QString Filter() const { return m_filter; }
    void setFilter(const QString& filter) { m_filter = filter; }
    QString Title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    // Runs the dialog; false when cancelled. No extension added, no overwrite question.
    bool Execute();

private:
    QString m_fileName;
    QString m_filter;
    QString m_title;
};

}  // namespace ui
