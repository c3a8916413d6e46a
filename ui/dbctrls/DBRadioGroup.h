// A group of radio buttons bound to one field: the button whose stored value
// equals the field's text exactly is selected, none otherwise. A click asks
// the table to start editing first; the chosen value goes into the field when
// the group loses the focus or the table posts.
#pragma once

#include "DataAware.h"
#include "FieldDataLink.h"

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace ui {

class TDBRadioGroup : public QGroupBox, public IDataAwareControl {
    Q_OBJECT
public:
    explicit TDBRadioGroup(QWidget* parent = nullptr);

    void setDataSource(storage::TDataSource* source) { m_link.setDataSource(source); }
    storage::TDataSource* DataSource() const override { return m_link.dataSource(); }
    void setDataField(const QString& name) { m_link.setFieldName(name); }
    QString DataField() const { return m_link.fieldName(); }
    // Captions of the buttons and the values stored for them, in the same order.
    void setItems(const QStringList& captions, const QStringList& values, int columns);
    QRadioButton* button(int index) const { return m_buttons.value(index); }
    int ItemIndex() const;  // -1 when none is selected

    void UpdateRecord() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showField();
    void select(int index);
    void onClicked(int index);
    bool startEditing();

    FieldDataLink m_link;
    QButtonGroup* m_group;
    QList<QRadioButton*> m_buttons;
    QStringList m_values;
    bool m_modified = false;
    bool m_showing = false;
};

}  // namespace ui
