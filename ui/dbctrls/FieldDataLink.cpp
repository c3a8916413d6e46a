#include "FieldDataLink.h"

#include "DataAware.h"
#include "Dialogs.h"

#include <QApplication>
#include <QWidget>

namespace ui {

FieldDataLink::FieldDataLink(QObject* parent) : QObject(parent)
{ }

void FieldDataLink::setDataSource(storage::TDataSource* source)
{
    if (m_sourceConnection)
        disconnect(m_sourceConnection);
    m_source = source;
    if (source)
        m_sourceConnection = connect(source, &storage::TDataSource::dataSetReplaced, this, &FieldDataLink::rebind);
    rebind();
}

void FieldDataLink::setFieldName(const QString& name)
{
    m_field = name;
    emit dataChanged();
    emit stateChanged();
}

storage::TDataSet* FieldDataLink::dataSet() const
{
    // The bound one: the data source may still name a dataset being destroyed.
    return m_source ? m_bound.data() : nullptr;
}

void FieldDataLink::rebind()
{
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_bound = m_source ? m_source->DataSet() : nullptr;
    if (storage::TDataSet* ds = m_bound) {
        // While the dataset walks its records for someone else, nothing is shown;
        // EnableControls() announces the result with dataSetChanged.
        auto shown = [this] {
            if (m_bound && !m_bound->ControlsDisabled())
                emit dataChanged();
        };
        m_connections << connect(ds, &storage::TDataSet::dataSetChanged, this, shown);
        m_connections << connect(ds, &storage::TDataSet::recordChanged, this, shown);
        m_connections << connect(ds, &storage::TDataSet::fieldChanged, this, [this, shown](const QString& name) {
            if (name.isEmpty() || name.compare(m_field, Qt::CaseInsensitive) == 0)
                shown();
        });
        m_connections << connect(ds, &storage::TDataSet::stateChanged, this, [this] { emit stateChanged(); });
        m_connections << connect(ds, &storage::TDataSet::updateRecordRequested, this,
                                 &FieldDataLink::updateRecordRequested);
        m_connections << connect(ds, &QObject::destroyed, this, [this] {
            m_connections.clear();
            emit dataChanged();
            emit stateChanged();
        });
    }
    emit dataChanged();
    emit stateChanged();
}

bool FieldDataLink::active() const
{
    storage::TDataSet* ds = dataSet();
    return ds && ds->Active() && !m_field.isEmpty() && ds->FieldIndex(m_field) >= 0;
}

bool FieldDataLink::editing() const
{
    storage::TDataSet* ds = dataSet();
    return ds && (ds->State() == storage::DataSetState::Edit || ds->State() == storage::DataSetState::Insert);
}

bool FieldDataLink::canModify() const
{
    storage::TDataSet* ds = dataSet();
    return active() && m_source->AutoEdit() && ds->CanModify();
}

QString FieldDataLink::text() const
{
    if (!active())
        return {};
    storage::TDataSet* ds = dataSet();
    if (ds->State() != storage::DataSetState::Insert && ds->IsEmpty())
        return {};
    return ds->FieldText(m_field);
}

QVariant FieldDataLink::value() const
{
    if (!active())
        return {};
    storage::TDataSet* ds = dataSet();
    if (ds->State() != storage::DataSetState::Insert && ds->IsEmpty())
        return {};
    return ds->FieldValue(m_field);
}

storage::FieldDef FieldDataLink::fieldDef() const
{
    if (active()) {
        for (const auto& f : dataSet()->Fields())
            if (f.name.compare(m_field, Qt::CaseInsensitive) == 0)
                return f;
    }
    return {};
}

bool FieldDataLink::edit()
{
    if (!canModify())
        return false;
    if (editing())
        return true;
    return m_source->RequestEdit();
}

void FieldDataLink::setValue(const QVariant& value)
{
    storage::TDataSet* ds = dataSet();
    if (!ds)
        return;
    ds->SetFieldValue(m_field, value);
}

bool confirmDelete()
{
    MessageRequest r;
    r.title = QStringLiteral("Confirm");
    r.text = QStringLiteral("Delete record?");
    r.icon = MsgIcon::Question;
    r.buttons = QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")};
    r.defaultButton = 0;
    r.escapeButton = 1;
    return dialogs().message(r) == 0;
}

void updateFocusedControl(storage::TDataSource* source)
{
    QWidget* w = QApplication::focusWidget();
    // A bound control may be the focus widget itself or hold it (a radio button
    // inside the group).
    for (; w; w = w->parentWidget()) {
        if (auto* control = dynamic_cast<IDataAwareControl*>(w)) {
            auto* bound = dynamic_cast<IBoundControl*>(w);
            if (!source || !bound || bound->boundSource() == source)
                control->UpdateRecord();
            return;
        }
        if (w->isWindow())
            return;
    }
}

void forEachRecord(storage::TDataSet* ds, const std::function<void()>& visit)
{
    const int keep = ds->RecNo();
    const bool wasBof = ds->Bof();
    const bool wasEof = ds->Eof();
    const int n = ds->RecordCount();
    ds->DisableControls();
    try {
        for (int r = 1; r <= n; ++r) {
            ds->setRecNo(r);
            visit();
        }
        if (n > 0) {
            if (wasBof)
                ds->First();
            else if (wasEof)
                ds->Last();
            else if (keep > 0)
                ds->setRecNo(keep);
        }
    } catch (...) {
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();
}

}  // namespace ui
