/*
 * Shows a dataset as an editable table. The model keeps a text copy of the rows, taken by walking
 * the dataset while it browses; during an edit or insert it re-reads just the current row. Signals
 * from the link renew that copy, and the model then emits currentRowChanged, which moves the
 * view's current cell. In the other direction, a row picked by the user moves the dataset's
 * record. Typed text goes to the dataset through writeCell, which does not touch the copy itself.
 */
#include "DBGrid.h"

#include "Dialogs.h"
#include "FieldDataLink.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace ui {

using storage::DataSetState;

// ---------------------------------------------------------------- model

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent)
{
    // While this model walks the records, or someone else does, they are not
    // shown one by one: the walk ends with dataSetChanged.
    const auto unlessWalking = [this](void (DataSetModel::*f)()) {
        // The returned slot outlives this constructor, so it holds f by value. Both conditions are
        // tested when a signal arrives, not when it is connected.
        return [this, f] {
            if (!m_walking && m_link.showing())
                (this->*f)();
        };
    };
    // A new binding reloads without the showing() test; reload still returns by itself during a
    // walk.
    connect(&m_link, &DataLink::rebound, this, &DataSetModel::reload);
    connect(&m_link, &DataLink::dataSetChanged, this, unlessWalking(&DataSetModel::reload));
    connect(&m_link, &DataLink::recordChanged, this, unlessWalking(&DataSetModel::refreshCurrent));
    connect(&m_link, &DataLink::fieldChanged, this, unlessWalking(&DataSetModel::refreshCurrent));
    connect(&m_link, &DataLink::stateChanged, this, unlessWalking(&DataSetModel::refreshCurrent));
}

void DataSetModel::setColumns(const QStringList& fields, const QStringList& titles)
{
    // Between this reset and the reload the kept rows may have fewer cells than there are columns.
    // data() reads cells with value(), which gives an empty string for a missing one.
    beginResetModel();
    m_fields = fields;
    m_titles = titles;
    endResetModel();
    reload();
}

// Needs a dataset; both callers have checked that it is open. A field the dataset does not have
// gives an empty cell, so the later cells stay under their own titles.
QStringList DataSetModel::readCurrent() const
{
    QStringList row;
    storage::TDataSet* ds = dataSet();
    for (const QString& f : m_fields)
        row << (ds->FieldIndex(f) >= 0 ? ds->FieldText(f) : QString());
    return row;
}

void DataSetModel::reload()
{
    // The walk moves the dataset's record, and a signal raised by that must not start a second
    // walk inside the first.
    if (m_walking)
        return;
    QList<QStringList> rows;
    storage::TDataSet* ds = dataSet();
    bool ok = true;
    if (ds && ds->Active()) {
        if (ds->State() == DataSetState::Browse) {
            m_walking = true;
            ok = guarded([&] { forEachRecord(ds, [&] { rows << readCurrent(); }); });
            m_walking = false;
        } else {
            // A record is being edited or inserted: moving would settle it.
            // Keep the rows read before and put the new record in its place.
            rows = m_rows;
            // Example: rows A, B, C and a new record at RecNo 2 give n = 4 and cur = 1, so the
            // result is A, new, B, C. One record fewer than rows removes the row at cur instead.
            // With any other difference no row is added or removed.
            const int n = ds->RecordCount();
            const int cur = ds->RecNo() - 1;
            if (n == rows.size() + 1 && cur >= 0 && cur <= rows.size())
                rows.insert(cur, readCurrent());
            else if (n == rows.size() - 1 && cur >= 0 && cur < rows.size())
                rows.removeAt(cur);
            // This also serves the plain edit, where the count is unchanged and just the live row
            // has new text.
            if (cur >= 0 && cur < rows.size())
                rows[cur] = readCurrent();
        }
    }
    // A walk that failed midway has read only some of the records, so the grid is shown empty
    // rather than incomplete.
    if (!ok)
        rows.clear();
    beginResetModel();
    m_rows = rows;
    endResetModel();
    // The reset made the view forget its current cell; this signal lets followDataSet set it
    // again.
    emit currentRowChanged(currentRow());
}

// The cheap counterpart of reload: one row is read again and no reset takes place, so an open cell
// editor survives.
void DataSetModel::refreshCurrent()
{
    storage::TDataSet* ds = dataSet();
    if (!ds || !ds->Active()) {
        if (!m_rows.isEmpty())
            reload();
        return;
    }
    // A different count means the kept rows no longer line up with the record numbers, so patching
    // one row is not enough.
    if (ds->RecordCount() != m_rows.size()) {
        reload();
        return;
    }
    const int cur = currentRow();
    if (cur >= 0 && cur < m_rows.size()) {
        m_rows[cur] = readCurrent();
        emit dataChanged(index(cur, 0), index(cur, columnCount() - 1));
    }
    // The indicator may have left another row, and which one is not remembered, so the whole
    // vertical header is repainted.
    if (!m_rows.isEmpty())
        emit headerDataChanged(Qt::Vertical, 0, m_rows.size() - 1);
    emit currentRowChanged(cur);
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_fields.size();
}

// RecNo counts from 1 and rows from 0, so RecNo 3 is row 2. A number beyond the kept rows gives
// -1, which makes any other result a valid index into m_rows.
int DataSetModel::currentRow() const
{
    storage::TDataSet* ds = dataSet();
    if (!ds || !ds->Active() || m_rows.isEmpty())
        return -1;
    const int r = ds->RecNo() - 1;
    return r >= 0 && r < m_rows.size() ? r : -1;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_fields.size())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return m_rows.at(index.row()).value(index.column());
}

QString DataSetModel::indicator(int row) const
{
    // Rows passed in are 0 or more, so a match with currentRow() implies an open dataset and
    // State() can be asked without a null check.
    if (row != currentRow())
        return {};
    switch (dataSet()->State()) {
    case DataSetState::Edit: return QStringLiteral("I");
    case DataSetState::Insert: return QStringLiteral("*");
    default: return QStringLiteral("\u25B6");
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (role == Qt::DisplayRole) {
        // A column without a title falls back to its field name: with three fields and one title,
        // the last two show their field names.
        if (o == Qt::Horizontal)
            return m_titles.value(section, m_fields.value(section));
        return indicator(section);
    }
    if (role == Qt::TextAlignmentRole && o == Qt::Vertical)
        return int(Qt::AlignCenter);
    return QAbstractTableModel::headerData(section, o, role);
}

// With AutoEdit off the grid is read-only: cells lose their editable flag, and the keys that
// insert or delete records do nothing.
bool DataSetModel::canModify() const
{
    storage::TDataSet* ds = dataSet();
    return ds && ds->Active() && dataSource()->AutoEdit() && ds->CanModify();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Cells of every row are marked editable, not just the current one, because the view's edit()
    // moves the record before it opens an editor.
    if (index.isValid() && canModify())
        f |= Qt::ItemIsEditable;
    return f;
}

void DataSetModel::writeCell(int column, const QString& text)
{
    storage::TDataSet* ds = dataSet();
    if (!ds || column < 0 || column >= m_fields.size())
        return;
    // Nothing typed: the record stays as it is, and a new record left like
    // this is still one without a change.
    if (ds->FieldText(m_fields.at(column)) == text)
        return;
    // A record already in edit or insert state is written directly. If RequestEdit returns false,
    // the text is dropped without an exception.
    if (ds->State() != DataSetState::Edit && ds->State() != DataSetState::Insert) {
        if (!dataSource()->RequestEdit())
            return;
    }
    ds->SetFieldValue(m_fields.at(column), text);
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Writing always goes to the current record, so a cell of another row must be refused or its
    // text would land in the wrong record.
    if (role != Qt::EditRole || !index.isValid() || index.row() != currentRow())
        return false;
    return guarded([&] { writeCell(index.column(), value.toString()); });
}

// ---------------------------------------------------------------- view

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), m_model(new DataSetModel(this))
{
    setModel(m_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // edit() handles these same three triggers. One added here must be added there too, or an
    // editor would open without the dataset being asked.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(24);
    verticalHeader()->setFixedWidth(16);
    verticalHeader()->setSectionsClickable(false);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionsClickable(false);
    connect(m_model, &DataSetModel::currentRowChanged, this, &TDBGrid::followDataSet);
    // An open cell editor is a descendant of the grid, so focus passing between the two is not
    // leaving. Neither is a null target, as when the whole application loses focus, nor an open
    // popup.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* from, QWidget* to) {
        const bool wasIn = from && (from == this || isAncestorOf(from));
        const bool isIn = to && (to == this || isAncestorOf(to));
        if (wasIn && !isIn && to && !QApplication::activePopupWidget())
            leftGrid();
    });
}

void TDBGrid::setDataSource(storage::TDataSource* source)
{
    m_model->setDataSource(source);
}

void TDBGrid::setColumns(const QStringList& fields, const QStringList& titles)
{
    m_model->setColumns(fields, titles);
}

void TDBGrid::followDataSet(int row)
{
    // setCurrentIndex calls currentChanged before it returns; the flag stops that call from moving
    // the dataset in turn. The column is kept, and with no current cell its -1 becomes 0.
    m_syncing = true;
    if (row >= 0)
        setCurrentIndex(m_model->index(row, qMax(0, currentIndex().column())));
    else
        setCurrentIndex({});
    m_syncing = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);  // commits an open editor first
    if (m_syncing || !current.isValid())
        return;
    storage::TDataSet* ds = m_model->dataSet();
    if (!ds || current.row() == m_model->currentRow())
        return;
    // Moving settles a pending change; when the post is refused the row stays.
    guarded([&] { ds->setRecNo(current.row() + 1); });
    // The view already stands on the new row although the dataset stayed behind. Going back waits
    // for the event loop, because the view is still in the middle of changing its current cell;
    // the row is looked up again at that time.
    if (m_model->currentRow() != current.row())
        QTimer::singleShot(0, this, [this] { followDataSet(m_model->currentRow()); });
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (trigger == QAbstractItemView::DoubleClicked || trigger == QAbstractItemView::EditKeyPressed
        || trigger == QAbstractItemView::AnyKeyPressed) {
        if (!index.isValid() || !m_model->canModify())
            return false;
        storage::TDataSet* ds = m_model->dataSet();
        // RequestEdit acts on the current record, so the record has to be moved first. The row is
        // compared again afterwards because a move can end elsewhere without failing.
        if (index.row() != m_model->currentRow()) {
            if (!guarded([&] { ds->setRecNo(index.row() + 1); }) || index.row() != m_model->currentRow())
                return false;
        }
        bool ok = false;
        // guarded tells only whether the call threw, so the answer of RequestEdit itself is
        // carried out in ok.
        guarded([&] { ok = m_model->dataSource()->RequestEdit(); });
        if (!ok)
            return false;
    }
    return QTableView::edit(index, trigger, event);
}

QLineEdit* TDBGrid::cellEditor() const
{
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    return qobject_cast<QLineEdit*>(indexWidget(currentIndex()));
}

// Calls writeCell rather than setData, because setData catches the failure and handInCell needs
// the exception to know that the text was refused.
void TDBGrid::UpdateRecord()
{
    if (QLineEdit* editor = cellEditor())
        m_model->writeCell(currentIndex().column(), editor->text());
}

bool TDBGrid::handInCell()
{
    QLineEdit* editor = cellEditor();
    if (!editor)
        return true;
    if (!guarded([this] { UpdateRecord(); }))
        return false;
    // Closed now: the new record resets the rows, and a reset drops an open
    // editor's text without handing it in.
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent* e)
{
    storage::TDataSet* ds = m_model->dataSet();
    const bool open = ds && ds->Active();
    // Arrow keys on the numeric keypad carry an extra modifier; without it they act like the
    // others.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (open && e->key() == Qt::Key_Down && mods == Qt::NoModifier) {
        // An empty table counts as being on its last row, so Down creates its first record. With
        // five rows, row 4 is the last.
        const bool last = m_model->rowCount() == 0 || m_model->currentRow() == m_model->rowCount() - 1;
        if (last) {
            // The typed text first, as a move to another row takes it; then a
            // new record that holds nothing yet is not appended to again.
            if (m_model->canModify() && handInCell()) {
                const bool blankNew = ds->State() == DataSetState::Insert && !ds->Modified();
                if (!blankNew)
                    guarded([&] { ds->Append(); });
            }
            // Accepted even when nothing was appended, so that the view does not handle the key as
            // well.
            e->accept();
            return;
        }
    }
    if (open && e->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
        if (m_model->canModify() && handInCell())
            guarded([&] { ds->Insert(); });
        e->accept();
        return;
    }
    if (open && e->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
        // The question comes last, so the user is not asked when there is nothing to delete or no
        // right to do so.
        if (m_model->canModify() && !(ds->Bof() && ds->Eof() && ds->IsEmpty()) && confirmDelete())
            guarded([&] { ds->Delete(); });
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
}

void TDBGrid::leftGrid()
{
    // A new record left without any change is dropped again.
    storage::TDataSet* ds = m_model->dataSet();
    // Once something has been changed, the record stays in insert state when the focus leaves. The
    // guard keeps an exception from escaping into Qt's signal delivery.
    if (ds && ds->State() == DataSetState::Insert && !ds->Modified())
        guarded([&] { ds->Cancel(); });
}

}  // namespace ui
