/*
 * Keeps a set of radio buttons in step with one field. From field to screen, the link's signals
 * call showField(), which looks the text up in m_values and has select() check the button with
 * that index. From screen to field, the event filter asks the table for edit state before a click
 * or key can change the selection, onClicked() marks the choice as pending in m_modified, and
 * UpdateRecord() writes it when the focus leaves the group or the table is about to post. Showing
 * the field again drops a pending choice.
 */
#include "DBRadioGroup.h"

#include "Dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>

namespace ui {

TDBRadioGroup::TDBRadioGroup(QWidget* parent) : QGroupBox(parent), m_link(this), m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
    // The group is low (57 pixels with a 19-pixel caption): no extra margins.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 0, 8, 0);
    grid->setVerticalSpacing(0);
    connect(&m_link, &FieldDataLink::dataChanged, this, &TDBRadioGroup::showField);
    // Skipped while editing, so that entering edit state does not wipe a choice still waiting;
    // after a post or cancel the stored value is shown.
    connect(&m_link, &FieldDataLink::stateChanged, this, [this] {
        if (!m_link.editing())
            showField();
    });
    connect(&m_link, &FieldDataLink::updateRecordRequested, this, [this] { guarded([this] { UpdateRecord(); }); });
    connect(m_group, &QButtonGroup::idClicked, this, &TDBRadioGroup::onClicked);
    // The chosen value goes in when the focus leaves the group as a whole.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* from, QWidget* to) {
        // focusChanged reports moves in the whole application, also from one button of the group
        // to the next, so both ends are tested. A null target, as when the application loses the
        // focus, hands nothing in.
        const bool wasIn = from && (from == this || isAncestorOf(from));
        const bool isIn = to && (to == this || isAncestorOf(to));
        if (wasIn && !isIn && to && !QApplication::activePopupWidget() && !guarded([this] { UpdateRecord(); })
            && !m_buttons.isEmpty()) {
            // When the value is refused the focus returns to the checked button, or to the first
            // if none is checked.
            const int i = ItemIndex();
            m_buttons.value(i < 0 ? 0 : i)->setFocus();
        }
    });
}

// Both lists must be equally long, since UpdateRecord() indexes values with the id of the checked
// button.
void TDBRadioGroup::setItems(const QStringList& captions, const QStringList& values, int columns)
{
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_values = values;
    auto* grid = static_cast<QGridLayout*>(layout());
    columns = qMax(1, columns);
    for (int i = 0; i < captions.size(); ++i) {
        auto* b = new QRadioButton(captions.at(i), this);
        b->installEventFilter(this);
        m_group->addButton(b, i);
        // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
        grid->addWidget(b, i / columns, i % columns);
        m_buttons << b;
    }
    showField();
}

int TDBRadioGroup::ItemIndex() const
{
    return m_group->checkedId();
}

void TDBRadioGroup::select(int index)
{
    // onClicked() returns at once while this is set, so a selection made here never counts as the
    // user's.
    m_showing = true;
    if (index >= 0 && index < m_buttons.size()) {
        m_buttons.at(index)->setChecked(true);
    } else if (QAbstractButton* on = m_group->checkedButton()) {
        // An exclusive group never unchecks its last button: lift the rule for a moment.
        m_group->setExclusive(false);
        on->setChecked(false);
        m_group->setExclusive(true);
    }
    m_showing = false;
}

void TDBRadioGroup::showField()
{
    // Exact match only: "a" or "" selects nothing.
    select(m_values.indexOf(m_link.text()));
    m_modified = false;
}

bool TDBRadioGroup::startEditing()
{
    if (m_link.editing())
        return true;
    bool ok = false;
    // An exception in edit() skips the assignment, so ok stays false just as on a refusal.
    guarded([&] { ok = m_link.edit(); });
    return ok;
}

bool TDBRadioGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->isWidgetType() && m_buttons.contains(static_cast<QRadioButton*>(watched))) {
        const QEvent::Type t = event->type();
        bool asks = false;
        // The second press of a quick pair arrives as a double-click, so it has to ask as well.
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
            asks = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (t == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(event)->key();
            if (k == Qt::Key_Escape) {
                keyPressEvent(static_cast<QKeyEvent*>(event));
                return true;
            }
            asks = k == Qt::Key_Space || k == Qt::Key_Backspace || k == Qt::Key_Up || k == Qt::Key_Down
                || k == Qt::Key_Left || k == Qt::Key_Right;
        }
        if (asks && !startEditing())
            return true;  // the table cannot be changed: the click is ignored
    }
    return QGroupBox::eventFilter(watched, event);
}

void TDBRadioGroup::keyPressEvent(QKeyEvent* e)
{
    // Escape takes back only the pending choice; the dataset stays in its edit state.
    if (e->key() == Qt::Key_Escape && m_link.active()) {
        showField();
        e->accept();
        return;
    }
    QGroupBox::keyPressEvent(e);
}

void TDBRadioGroup::onClicked(int index)
{
    if (m_showing)
        return;
    if (!m_link.editing() && !startEditing()) {
        showField();
        return;
    }
    // Starting to edit may have shown the field again: keep the user's choice.
    select(index);
    m_modified = true;
}

void TDBRadioGroup::UpdateRecord()
{
    if (!m_modified || !m_link.active())
        return;
    const int i = ItemIndex();
    if (i < 0)
        return;
    m_link.setValue(m_values.at(i));
    // Not reached if setValue() throws, so a refused choice stays pending for the next attempt.
    m_modified = false;
}

}  // namespace ui
