/*
 * Keeps the user's edits apart from values set by code, and lists a query's cached rows in steps
 * as the view scrolls. The picker's setDateTime and the combo box's setItemsKeepingText hold back
 * the change signals they would cause, so page handlers stay quiet during a refill.
 * RecordGridModel follows its DataLink: a rebind or a changed dataset rebuilds it, while a moved
 * record shifts the row indicator and adds rows where needed. TRecordGrid closes the loop by
 * making the selected row the dataset's current record.
 */
#include "QueryWidgets.h"

#include "AdoQuery.h"
#include "Dialogs.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>

namespace ui {

// ---- TDateTimePicker

TDateTimePicker::TDateTimePicker(QWidget* parent) : QDateEdit(parent)
{
    setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    setCalendarPopup(true);
    // Starts from the date the widget already shows, so DateTime() agrees with the display before
    // setDateTime is first called.
    m_value = QDateTime(date(), QTime(0, 0));
    connect(this, &QDateEdit::dateChanged, this, [this](QDate d) {
        if (m_fromCode)
            return;
        // Replaces the day and keeps the time: 2017-01-02 15:00 with the 5th picked becomes
        // 2017-01-05 15:00.
        m_value = QDateTime(d, m_value.time());
        emit userChanged();
    });
}

void TDateTimePicker::setDateTime(const QDateTime& value)
{
    // dateChanged arrives while setDate is still running, so the flag has to surround that call.
    m_fromCode = true;
    setDate(value.date());
    m_fromCode = false;
    // Stored in full after setDate, because the edit holds a date alone and emits nothing when the
    // date stays the same.
    m_value = value;
}

void TDateTimePicker::focusOutEvent(QFocusEvent* event)
{
    QDateEdit::focusOutEvent(event);
    // The calendar popup taking the focus, or another window (a message box)
    // becoming active, is not leaving the control.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        emit exited();
}

// ---- TEditComboBox

TEditComboBox::TEditComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    // textEdited and activated come from user actions; setEditText and setCurrentIndex called by
    // code do not raise them.
    connect(lineEdit(), &QLineEdit::textEdited, this, &TEditComboBox::changed);
    connect(this, &QComboBox::activated, this, &TEditComboBox::changed);
}

void TEditComboBox::setItemsKeepingText(const QStringList& items)
{
    // Read first, since clear() empties the edit field along with the list.
    const QString text = currentText();
    const QSignalBlocker blockBox(this);
    const QSignalBlocker blockEdit(lineEdit());
    clear();
    addItems(items);
    // Filling an empty box selects its first item; this drops that selection before the old text
    // is put back.
    setCurrentIndex(-1);
    setEditText(text);
}

void TEditComboBox::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    // Back from its own list or from another window: not entering anew.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        emit entered();
}

// ---- RecordGridModel

RecordGridModel::RecordGridModel(QObject* parent) : QAbstractTableModel(parent)
{
    connect(&m_link, &DataLink::rebound, this, &RecordGridModel::reload);
    connect(&m_link, &DataLink::dataSetChanged, this, [this] {
        if (m_link.showing())
            reload();
    });
    connect(&m_link, &DataLink::recordChanged, this, [this] {
        if (m_link.showing())
            currentMoved();
    });
}

void RecordGridModel::setColumns(const QList<Column>& columns)
{
    beginResetModel();
    m_columns = columns;
    endResetModel();
    reload();
}

storage::TADOQuery* RecordGridModel::query() const
{
    return qobject_cast<storage::TADOQuery*>(dataSet());
}

// Starts over with as many rows as are cached, up to one step or the current record, whichever is
// larger. With 1000 rows cached, record 1 gives 256 rows and record 300 gives 300; with 40 cached
// it gives 40.
void RecordGridModel::reload()
{
    beginResetModel();
    m_shown = 0;
    m_current = -1;
    m_fetchFailed = false;
    m_fieldIndex.clear();
    if (storage::TDataSet* ds = dataSet(); ds && ds->Active()) {
        for (const Column& c : m_columns)
            m_fieldIndex << ds->FieldIndex(c.field);
        // RecNo counts from 1 and rows from 0, so record 1 is row 0.
        m_current = ds->RecNo() - 1;
        // The result may already be read far beyond the screen; the view
        // grows by fetchMore as it scrolls.
        if (auto* q = query())
            m_shown = std::min(q->fetchedCount(), std::max(kFetchStep, m_current + 1));
    }
    endResetModel();
}

void RecordGridModel::currentMoved()
{
    const int old = m_current;
    storage::TDataSet* ds = dataSet();
    m_current = ds && ds->Active() ? ds->RecNo() - 1 : -1;
    // The current record may be cached but not yet listed: with 256 rows shown and row 299
    // current, rows 256 to 299 are inserted.
    if (auto* q = query(); q && m_current >= m_shown && m_current < q->fetchedCount()) {
        beginInsertRows({}, m_shown, m_current);
        m_shown = m_current + 1;
        endInsertRows();
    }
    if (old >= 0 && old < m_shown)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (m_current >= 0 && m_current < m_shown)
        emit headerDataChanged(Qt::Vertical, m_current, m_current);
}

int RecordGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

int RecordGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant RecordGridModel::data(const QModelIndex& index, int role) const
{
    // m_fieldIndex is empty while the dataset is closed, so this test also covers that state.
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= m_fieldIndex.size())
        return {};
    auto* q = query();
    const int field = m_fieldIndex[index.column()];
    if (!q || field < 0)
        return {};
    const QVariant v = q->cachedValue(index.row(), field);
    if (v.isNull())
        return QString();
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.toString();
}

QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < m_columns.size() ? m_columns[section].title : QString();
    // The record indicator column.
    return section == m_current ? QStringLiteral("▶") : QString();
}

bool RecordGridModel::canFetchMore(const QModelIndex& parent) const
{
    // After a failed read the view gets no further rows until reload() clears the flag; otherwise
    // each new request could raise another box.
    if (parent.isValid() || m_fetchFailed)
        return false;
    auto* q = query();
    return q && q->Active() && (m_shown < q->fetchedCount() || q->canFetchMore());
}

void RecordGridModel::fetchMore(const QModelIndex& parent)
{
    auto* q = query();
    if (parent.isValid() || !q)
        return;
    // A total, not an amount to add: with 300 rows shown the target is 556, and with 400 cached
    // the query is asked for 156 more.
    const int target = m_shown + kFetchStep;
    try {
        if (q->fetchedCount() < target)
            q->fetchMore(target - q->fetchedCount());
    } catch (const std::exception& e) {
        // The view asks from its painting: report once the event is over.
        m_fetchFailed = true;
        // Copied now because the exception is gone when the timer fires.
        const QString message = QString::fromUtf8(e.what());
        QTimer::singleShot(0, this, [message] { ui::reportError(message); });
    }
    // Reached after a failure too, so rows that arrived before it are still listed.
    const int available = std::min(q->fetchedCount(), target);
    if (available > m_shown) {
        beginInsertRows({}, m_shown, available - 1);
        m_shown = available;
        endInsertRows();
    }
}

// ---- TRecordGrid

TRecordGrid::TRecordGrid(QWidget* parent) : QTableView(parent), m_model(new RecordGridModel(this))
{
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setVisible(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // setModel must come first, as it creates the selection model connected here. Row 4 is record
    // 5, and a row that is already current causes no move.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        auto* ds = m_model->dataSet();
        if (!current.isValid() || !ds || !ds->Active() || ds->RecNo() == current.row() + 1)
            return;
        ui::guarded([&] { ds->setRecNo(current.row() + 1); });
    });
}

QStringList TRecordGrid::Titles() const
{
    QStringList titles;
    for (const auto& c : m_model->columns())
        titles << c.title;
    return titles;
}

// ---- TSaveDialog

bool TSaveDialog::Execute()
{
    SaveRequest request;
    request.title = m_title;
    request.filter = m_filter;
    request.proposedName = m_fileName;
    QString chosen;
    if (!dialogs().saveFile(request, chosen))
        return false;
    // Kept for the next call to propose; a cancel returns earlier and leaves the previous name.
    m_fileName = chosen;
    return true;
}

}  // namespace ui
