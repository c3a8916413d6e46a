// A data grid over a dataset: one row per record, the current record as the
// current row, a narrow indicator column showing the current row and whether
// it is being edited ("I") or inserted ("*"), and in-place editing of the cells.
#pragma once

#include "DataAware.h"
#include "DataLink.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

class QLineEdit;

namespace ui {

// The rows of a dataset as a table model. The dataset offers only its current
// record, so the rows are read by walking it while it is browsing (controls
// disabled) and kept; while a record is edited or inserted only that row is
// read live.
//
// The record query's grid has a model of its own (RecordGridModel in
// ui/query/QueryWidgets.h): a query may hold a million records, too many to
// walk, so that one shows the query's row cache as the view scrolls to it and
// edits nothing; this one edits, for tables of a few hundred rows.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);

    void setDataSource(storage::TDataSource* source) { m_link.setDataSource(source); }
    storage::TDataSource* dataSource() const { return m_link.dataSource(); }
    storage::TDataSet* dataSet() const { return m_link.dataSet(); }
    void setColumns(const QStringList& fields, const QStringList& titles);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Row of the current record, -1 when none.
    int currentRow() const;
    bool canModify() const;
    // Writes a cell of the current record, starting to edit first; throws.
    void writeCell(int column, const QString& text);
    // The indicator shown for a row: "▶" current, "I" edited, "*" inserted, "" others.
    QString indicator(int row) const;

signals:
    void currentRowChanged(int row);

private:
    void reload();
    void refreshCurrent();
    QStringList readCurrent() const;

    DataLink m_link;
    QStringList m_fields;
    QStringList m_titles;
    QList<QStringList> m_rows;
    bool m_walking = false;
};

class TDBGrid : public QTableView, public IDataAwareControl {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);

    void setDataSource(storage::TDataSource* source);
    storage::TDataSource* DataSource() const override { return m_model->dataSource(); }
    void setColumns(const QStringList& fields, const QStringList& titles);
    DataSetModel* dataModel() const { return m_model; }

    void UpdateRecord() override;  // hands in an open cell editor's text; throws

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    QLineEdit* cellEditor() const;  // the open cell editor, or null
    // Before a key makes a new record: hands in the open cell's text and
    // closes the editor. False, with the message shown and the editor left
    // open, when the record refuses the text.
    bool handInCell();
    void followDataSet(int row);
    void leftGrid();

    DataSetModel* m_model;
    bool m_syncing = false;
};

}  // namespace ui
