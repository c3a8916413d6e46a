// A drop-down bound to a key field: it shows the list field of the list
// dataset's record whose key equals the bound field, or nothing. Choosing an
// entry starts editing and writes the chosen record's key into the field.
#pragma once

#include "FieldDataLink.h"

#include <QComboBox>
#include <QStringList>
#include <QVariantList>

namespace ui {

class TDBLookupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDBLookupComboBox(QWidget* parent = nullptr);

    void setDataSource(storage::TDataSource* source) { m_link.setDataSource(source); }
    storage::TDataSource* DataSource() const { return m_link.dataSource(); }
    void setDataField(const QString& name) { m_link.setFieldName(name); }
    QString DataField() const { return m_link.fieldName(); }
    void setListSource(storage::TDataSource* source);
    void setKeyField(const QString& name);
    void setListField(const QString& name);

    // Reads the list dataset's records again (done on every change of it).
    void reloadList();
    // Chooses entry `index` as the user does.
    void choose(int index);

private:
    void showField();

    FieldDataLink m_link;
    FieldDataLink m_list;  // bound to the key field of the list dataset
    QString m_listField;
    QStringList m_keys;
    bool m_loading = false;
    bool m_showing = false;
};

}  // namespace ui
