/*
 * Keeps two layers of connections: one to the data source, which reports a replaced dataset, and a
 * list to the dataset itself, which rebind() renews. The dataset's signals are joined directly to
 * the link's own, so a control connects once and stays connected through every change of dataset.
 * Each rebind() ends with rebound(), the cue to read everything afresh.
 */
#include "DataLink.h"

namespace ui {

DataLink::DataLink(QObject* parent) : QObject(parent)
{ }

void DataLink::setDataSource(storage::TDataSource* source)
{
    if (m_sourceConnection)
        disconnect(m_sourceConnection);
    m_source = source;
    if (source)
        m_sourceConnection = connect(source, &storage::TDataSource::dataSetReplaced, this, &DataLink::rebind);
    rebind();
}

storage::TDataSet* DataLink::dataSet() const
{
    return m_source ? m_bound.data() : nullptr;
}

bool DataLink::showing() const
{
    return m_bound && !m_bound->ControlsDisabled();
}

void DataLink::rebind()
{
    // Dropped first, so that the old dataset falls silent and binding the same one again does not
    // deliver its signals twice.
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_bound = m_source ? m_source->DataSet() : nullptr;
    if (storage::TDataSet* ds = m_bound) {
        m_connections << connect(ds, &storage::TDataSet::dataSetChanged, this, &DataLink::dataSetChanged);
        m_connections << connect(ds, &storage::TDataSet::recordChanged, this, &DataLink::recordChanged);
        m_connections << connect(ds, &storage::TDataSet::fieldChanged, this, &DataLink::fieldChanged);
        m_connections << connect(ds, &storage::TDataSet::stateChanged, this, &DataLink::stateChanged);
        m_connections << connect(ds, &storage::TDataSet::updateRecordRequested, this, &DataLink::updateRecordRequested);
        // QPointer is already null when destroyed() is emitted, so listeners to rebound() find no
        // dataset here.
        m_connections << connect(ds, &QObject::destroyed, this, [this] {
            m_connections.clear();
            emit rebound();
        });
    }
    emit rebound();
}

}  // namespace ui
