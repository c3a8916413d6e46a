// Shows the display text of one field of the current record; never edits.
#pragma once

#include "FieldDataLink.h"

#include <QLabel>

namespace ui {

class TDBText : public QLabel {
    Q_OBJECT
public:
    explicit TDBText(QWidget* parent = nullptr);
    void setDataSource(storage::TDataSource* source) { m_link.setDataSource(source); }
    storage::TDataSource* DataSource() const { return m_link.dataSource(); }
    void setDataField(const QString& name) { m_link.setFieldName(name); }
    QString DataField() const { return m_link.fieldName(); }

private:
    FieldDataLink m_link;
};

}  // namespace ui
