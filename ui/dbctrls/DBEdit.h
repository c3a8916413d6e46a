// A one-line edit bound to one field. The first change the user makes asks
// the table to start editing; the text goes into the field when the edit
// loses the focus or the table posts.
#pragma once

#include "DataAware.h"
#include "FieldDataLink.h"

#include <QLineEdit>

namespace ui {

class TDBEdit : public QLineEdit, public IDataAwareControl {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    void setDataSource(storage::TDataSource* source) { m_link.setDataSource(source); }
    storage::TDataSource* DataSource() const override { return m_link.dataSource(); }
    void setDataField(const QString& name) { m_link.setFieldName(name); }
    QString DataField() const { return m_link.fieldName(); }

    // Writes changed text into the field; throws when the value is refused.
    void UpdateRecord() override;
    // Shows the stored value again, dropping typed text.
    void Reset();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void showField();
    void updateAccess();
    // The column's size, or `length` when longer: a stored value longer than
    // its column is never cut.
    void applyLengthLimit(int length);
    void onTextEdited();
    void onUpdateRecordRequested();
    bool startEditing();
    static bool changesText(QKeyEvent* event);

    FieldDataLink m_link;
    bool m_modified = false;
    bool m_showing = false;  // text set by us, not by the user
    bool m_holdText = false;  // starting to edit after the fact: keep the user's text
};

}  // namespace ui
