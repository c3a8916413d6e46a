// The tie between a control (or a grid's model) and the dataset a data source
// names: follows the dataset as the data source is given another one, and
// passes the dataset's signals on from one object that outlives it.
#pragma once

#include <DataSet.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace ui {

class DataLink : public QObject {
    Q_OBJECT
public:
    explicit DataLink(QObject* parent = nullptr);

    void setDataSource(storage::TDataSource* source);
    storage::TDataSource* dataSource() const { return m_source; }
    // The bound dataset: the data source may still name one being destroyed.
    storage::TDataSet* dataSet() const;
    // Whether the dataset's changes are to be shown now: false while it walks
    // its records for someone else (controls disabled); EnableControls()
    // then announces the result with dataSetChanged.
    bool showing() const;

signals:
    // Another dataset, or none, is bound, or the bound one was destroyed.
    void rebound();
    // The bound dataset's signals, passed on as they come.
    void dataSetChanged();
    void recordChanged();
    void fieldChanged(const QString& name);
    void stateChanged();
    void updateRecordRequested();

private:
    void rebind();

    QPointer<storage::TDataSource> m_source;
    QPointer<storage::TDataSet> m_bound;
    QList<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_sourceConnection;
};

}  // namespace ui
