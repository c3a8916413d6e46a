#include "DBEdit.h"

#include "Dialogs.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>

namespace ui {

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent), m_link(this)
{
    connect(&m_link, &FieldDataLink::dataChanged, this, &TDBEdit::showField);
    connect(&m_link, &FieldDataLink::stateChanged, this, [this] {
        // Leaving edit state (post or cancel): the stored value is what counts.
        if (!m_link.editing())
            showField();
        updateAccess();
    });
    connect(&m_link, &FieldDataLink::updateRecordRequested, this, &TDBEdit::onUpdateRecordRequested);
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::onTextEdited);
    showField();
    updateAccess();
}

void TDBEdit::showField()
{
    if (m_holdText)
        return;
    const QString stored = m_link.text();
    // Room for the whole stored value first: the edit would cut it to its limit.
    applyLengthLimit(int(stored.size()));
    if (text() != stored) {  // the same text keeps the cursor and the selection
        m_showing = true;
        setText(stored);
        m_showing = false;
    }
    m_modified = false;
    updateAccess();
}

void TDBEdit::updateAccess()
{
    // Not open or read-only: the text shows but takes no change of any kind
    // (typing, paste, cut, the context menu, drops).
    // Set only on a real change: QLineEdit resets the selection when they are set.
    const bool readOnly = !m_link.canModify();
    if (isReadOnly() != readOnly)
        setReadOnly(readOnly);
    applyLengthLimit(int(text().size()));
}

void TDBEdit::applyLengthLimit(int length)
{
    // The defined size counts characters. The engine may hold a longer value
    // (SQLite does not enforce sizes, another program may have written it):
    // it is shown and kept whole, and typing cannot make it longer still.
    const storage::FieldDef def = m_link.fieldDef();
    const int limit = def.kind == storage::FieldKind::Text && def.size > 0 ? std::max(def.size, length) : 32767;
    if (maxLength() == limit)
        return;
    // A new limit puts the text through the edit again, which moves the
    // cursor to the end and drops the selection: put them back.
    const int cursor = cursorPosition();
    const int selStart = selectionStart();
    const int selLength = selectionLength();
    setMaxLength(limit);
    if (selStart < 0)
        setCursorPosition(cursor);
    else if (cursor == selStart)
        setSelection(selStart + selLength, -selLength);
    else
        setSelection(selStart, selLength);
}

void TDBEdit::Reset()
{
    showField();
}

bool TDBEdit::startEditing()
{
    if (m_link.editing())
        return true;
    bool ok = false;
    guarded([&] { ok = m_link.edit(); });
    return ok;
}

bool TDBEdit::changesText(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Undo)
        || e->matches(QKeySequence::Redo) || e->matches(QKeySequence::DeleteStartOfWord)
        || e->matches(QKeySequence::DeleteEndOfWord) || e->matches(QKeySequence::DeleteEndOfLine)
        || e->matches(QKeySequence::DeleteCompleteLine))
        return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete)
        return true;
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (mods != Qt::NoModifier)
        return false;
    const QString t = e->text();
    return !t.isEmpty() && t.at(0).isPrint();
}

void TDBEdit::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && m_link.active()) {
        // The stored value comes back; the table stays in its state.
        showField();
        selectAll();
        e->accept();
        return;
    }
    if (changesText(e)) {
        if (isReadOnly() || !startEditing()) {
            e->accept();  // refused: the text stays as it was
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

void TDBEdit::inputMethodEvent(QInputMethodEvent* e)
{
    if (!e->commitString().isEmpty() && (isReadOnly() || !startEditing())) {
        e->accept();
        return;
    }
    QLineEdit::inputMethodEvent(e);
}

void TDBEdit::onTextEdited()
{
    if (m_showing)
        return;
    if (!m_link.editing()) {
        // A change that arrived by another road (context menu, drop):
        // start editing now, keeping what the user did.
        const QString typed = text();
        m_holdText = true;
        const bool ok = startEditing();
        m_holdText = false;
        if (!ok) {
            showField();
            return;
        }
        if (text() != typed) {
            m_showing = true;
            setText(typed);
            m_showing = false;
        }
    }
    m_modified = true;
    // A value longer than the column's size that the user shortened: what
    // was deleted leaves no room to type beyond the size.
    applyLengthLimit(int(text().size()));
}

void TDBEdit::UpdateRecord()
{
    if (!m_modified || !m_link.active())
        return;
    if (!m_link.editing() && !m_link.edit())
        return;
    m_holdText = true;
    try {
        m_link.setValue(text());
    } catch (...) {
        m_holdText = false;
        throw;
    }
    m_holdText = false;
    m_modified = false;
}

void TDBEdit::onUpdateRecordRequested()
{
    // The table is posting. A refused value must not leave this slot; it is
    // reported and the edit keeps the text selected for correction.
    if (!guarded([this] { UpdateRecord(); })) {
        setFocus();
        selectAll();
    }
}

void TDBEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason)
        return;
    if (!guarded([this] { UpdateRecord(); })) {
        setFocus();
        selectAll();
    }
}

}  // namespace ui
