/*
 * Narrows a dataset's signals to those that concern one field and passes a control's reads and
 * writes to the dataset. Reads go through active(), so a closed dataset or an unknown field gives
 * an empty result. Writing takes two steps: edit() brings the dataset into edit state through the
 * data source, then setValue() stores the value. The free functions confirm a deletion, hand in
 * the focused control's text and walk all records.
 */
#include "FieldDataLink.h"

#include "DataAware.h"
#include "Dialogs.h"

#include <QApplication>
#include <QWidget>

namespace ui {

FieldDataLink::FieldDataLink(QObject* parent) : DataLink(parent)
{
    connect(this, &DataLink::rebound, this, [this] {
        emit dataChanged();
        emit stateChanged();
    });
    // Holds the signal back while controls are disabled; otherwise forEachRecord() would redraw
    // the control for every record it visits.
    const auto shown = [this] {
        if (showing())
            emit dataChanged();
    };
    connect(this, &DataLink::dataSetChanged, this, shown);
    connect(this, &DataLink::recordChanged, this, shown);
    connect(this, &DataLink::fieldChanged, this, [this, shown](const QString& name) {
        // An empty name stands for any field, as FakeDataSet sends after a post or cancel.
        if (name.isEmpty() || name.compare(m_field, Qt::CaseInsensitive) == 0)
            shown();
    });
}

void FieldDataLink::setFieldName(const QString& name)
{
    m_field = name;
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
    // dataSource() cannot be null here: active() needs dataSet(), which is null without a source.
    return active() && dataSource()->AutoEdit() && ds->CanModify();
}

QString FieldDataLink::text() const
{
    if (!active())
        return {};
    storage::TDataSet* ds = dataSet();
    // Insert state skips the empty test, so the values of a first record being inserted can be
    // read.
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
    return dataSource()->RequestEdit();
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
            // A control on another data source is left alone; a null source on either side counts
            // as a match.
            if (!source || !control->DataSource() || control->DataSource() == source)
                control->UpdateRecord();
            return;
        }
        // Stops at the window, because a dialog's parent widget would lead on into the window that
        // owns it.
        if (w->isWindow())
            return;
    }
}

void forEachRecord(storage::TDataSet* ds, const std::function<void()>& visit)
{
    // Position and flags are read before the walk, since setRecNo() changes them. The record count
    // is also taken once, so visit() must not add or delete records.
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
            // First() and Last() bring the flags back too. In FakeDataSet, setRecNo(3) on the last
            // of 3 records would leave Eof() false.
            if (wasBof)
                ds->First();
            else if (wasEof)
                ds->Last();
            else if (keep > 0)
                ds->setRecNo(keep);
        }
    } catch (...) {
        // Balances DisableControls() when visit() or a move throws; without it the bound controls
        // would stay frozen.
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();
}

}  // namespace ui
