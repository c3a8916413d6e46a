#include "DBLookupComboBox.h"

#include "Dialogs.h"

namespace ui {

TDBLookupComboBox::TDBLookupComboBox(QWidget* parent) : QComboBox(parent), m_link(this), m_list(this)
{
    setEditable(false);
    setMaxVisibleItems(7);
    connect(&m_link, &FieldDataLink::dataChanged, this, &TDBLookupComboBox::showField);
    connect(&m_link, &FieldDataLink::stateChanged, this, &TDBLookupComboBox::showField);
    connect(&m_list, &FieldDataLink::dataChanged, this, &TDBLookupComboBox::reloadList);
    connect(this, &QComboBox::activated, this, &TDBLookupComboBox::choose);
}

void TDBLookupComboBox::setListSource(storage::TDataSource* source)
{
    m_list.setDataSource(source);
}

void TDBLookupComboBox::setKeyField(const QString& name)
{
    m_list.setFieldName(name);
}

void TDBLookupComboBox::setListField(const QString& name)
{
    m_listField = name;
    reloadList();
}

void TDBLookupComboBox::reloadList()
{
    if (m_loading)
        return;
    m_loading = true;
    QStringList keys;
    QStringList names;
    storage::TDataSet* ds = m_list.dataSet();
    // The list dataset is bound to nothing else; walk it and put it back where it stood.
    guarded([&] {
        if (!m_list.active() || m_listField.isEmpty() || ds->FieldIndex(m_listField) < 0
            || ds->State() != storage::DataSetState::Browse)
            return;
        forEachRecord(ds, [&] {
            keys << ds->FieldText(m_list.fieldName());
            names << ds->FieldText(m_listField);
        });
    });
    m_keys = keys;
    m_showing = true;
    clear();
    addItems(names);
    m_showing = false;
    m_loading = false;
    showField();
}

void TDBLookupComboBox::showField()
{
    m_showing = true;
    // No match (or no list, or a closed table): nothing is shown.
    setCurrentIndex(m_link.active() ? m_keys.indexOf(m_link.text()) : -1);
    m_showing = false;
}

void TDBLookupComboBox::choose(int index)
{
    if (m_showing)
        return;
    guarded([&] {
        if (index < 0 || index >= m_keys.size() || !m_link.edit())
            return;
        m_link.setValue(m_keys.at(index));
    });
    showField();  // what the record holds now (unchanged when the choice was ignored)
}

}  // namespace ui
