/*
 * Keeps a whole table in memory as m_rows and lets one record at a time be edited in m_buffer,
 * with m_assigned marking the fields that were set. Open reads the structure, which supplies the
 * field order, the key and the select statement, and then the rows. Moves first pass a pending
 * edit to settlePending, then change m_current, a zero-based index that is -1 when there is no
 * record. Post writes the buffer to the database and Cancel discards it. Signals are held back
 * while controls are disabled, but the state behind them still changes.
 */
#include "AdoTable.h"

#include "AdoConnection.h"
#include "SqlText.h"

#include <QSqlError>
#include <QSqlQuery>

namespace storage {

TADOTable::TADOTable(QObject* parent) : TDataSet(parent)
{ }

TADOTable::~TADOTable() = default;

void TADOTable::fail(const QString& text) const
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(objectName(), text));
}

void TADOTable::checkActive() const
{
    if (m_state == DataSetState::Inactive)
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

bool TADOTable::CanModify() const
{
    return m_state != DataSetState::Inactive && !m_readOnly;
}

void TADOTable::setState(DataSetState state)
{
    if (m_state == state)
        return;
    m_state = state;
    if (!ControlsDisabled())
        emit stateChanged(state);
}

void TADOTable::notifyDataSet()
{
    if (!ControlsDisabled())
        emit dataSetChanged();
}

void TADOTable::notifyRecord()
{
    if (!ControlsDisabled())
        emit recordChanged();
}

void TADOTable::notifyField(const QString& name)
{
    if (!ControlsDisabled())
        emit fieldChanged(name);
}

// ---------------------------------------------------------------- opening

void TADOTable::readRows(const QVariant& keepKey, int keepIndex)
{
    QSqlQuery q(m_connection->database());
    q.setForwardOnly(true);
    if (!q.exec(m_structure.selectAll()))
        throw EDatabaseError(engineMessage(q.lastError()));
    // A table with a key delivers it in column 0, which shifts the field values by one: field 0 is
    // then read from column 1.
    const int offset = m_structure.hasKey() ? 1 : 0;
    const int n = int(m_structure.fields.size());
    QVector<Row> rows;
    while (q.next()) {
        Row row;
        if (offset)
            row.key = q.value(0);
        row.values.resize(n);
        for (int i = 0; i < n; ++i)
            row.values[i] = q.value(i + offset);
        rows.push_back(std::move(row));
    }
    // next() returns false at the end and on an error alike; only lastError tells them apart.
    if (q.lastError().isValid())
        throw EDatabaseError(engineMessage(q.lastError()));
    // The rows are replaced only after a complete read, so a failed refresh keeps the old rows and
    // position.
    m_rows = std::move(rows);
    m_current = -1;
    if (!m_rows.isEmpty()) {
        // The index is the fallback when the key is absent or no longer found. An old index of 9
        // in a table now holding 7 rows becomes 6.
        m_current = std::clamp(keepIndex, 0, int(m_rows.size()) - 1);
        if (keepKey.isValid() && !keepKey.isNull()) {
            for (int i = 0; i < m_rows.size(); ++i) {
                if (m_rows[i].key == keepKey) {
                    m_current = i;
                    break;
                }
            }
        }
    }
}

void TADOTable::Open()
{
    if (m_state != DataSetState::Inactive)
        return;
    if (!m_connection)
        fail(QStringLiteral("Missing Connection or ConnectionString"));
    try {
        m_structure = readTableStructure(m_connection->database(), m_tableName);
        readRows(QVariant(), 0);
    } catch (...) {
        // Leaves nothing half loaded: the state is still Inactive, and Open can be tried again.
        m_rows.clear();
        m_structure = TableStructure();
        m_current = -1;
        throw;
    }
    m_modified = false;
    m_bof = true;
    m_eof = m_rows.isEmpty();
    setState(DataSetState::Browse);
    notifyDataSet();
}

void TADOTable::Close()
{
    if (m_state == DataSetState::Inactive)
        return;
    // A pending edit is dropped here, not posted, because Close does not go through
    // CheckBrowseMode.
    m_rows.clear();
    m_buffer.clear();
    m_assigned.clear();
    m_current = -1;
    m_modified = false;
    m_bof = m_eof = false;
    setState(DataSetState::Inactive);
    notifyDataSet();
}

// ---------------------------------------------------------------- moving

void TADOTable::CheckBrowseMode()
{
    checkActive();
    settlePending();
}

void TADOTable::moveTo(int index, bool bof, bool eof)
{
    // Reaching an edge counts as a change even when the index stays, so listeners also hear when
    // only Bof or Eof turns.
    const bool changed = index != m_current || bof != m_bof || eof != m_eof;
    m_current = index;
    m_bof = bof;
    m_eof = eof;
    if (changed)
        notifyRecord();
}

void TADOTable::First()
{
    CheckBrowseMode();
    moveTo(m_rows.isEmpty() ? -1 : 0, true, m_rows.isEmpty());
}

void TADOTable::Last()
{
    CheckBrowseMode();
    // In an empty table this gives index -1 with Bof and Eof both true.
    moveTo(int(m_rows.size()) - 1, m_rows.isEmpty(), true);
}

void TADOTable::Next()
{
    CheckBrowseMode();
    if (m_eof)
        return;
    // On the last record the first call only raises Eof and keeps the record current; further
    // calls do nothing. With 3 rows, index 2 stays 2. Prior mirrors this at the top.
    if (m_current + 1 < m_rows.size())
        moveTo(m_current + 1, false, false);
    else
        moveTo(m_current, false, true);
}

void TADOTable::Prior()
{
    CheckBrowseMode();
    if (m_bof)
        return;
    if (m_current > 0)
        moveTo(m_current - 1, false, false);
    else
        moveTo(m_current, true, false);
}

void TADOTable::setRecNo(int recNo)
{
    CheckBrowseMode();
    // Numbers out of range are ignored without an error. Asking for the current record also
    // returns early and leaves Bof and Eof as they are.
    if (recNo < 1 || recNo > m_rows.size() || recNo == m_current + 1)
        return;
    moveTo(recNo - 1, false, false);
}

// ---------------------------------------------------------------- editing

QVariant TADOTable::FieldValue(int index) const
{
    if (index < 0 || index >= m_structure.fields.size())
        return QVariant();
    // During an edit or insert the values come from the buffer, so readers see what has been typed
    // before it is posted.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return m_buffer.value(index);
    if (m_current < 0 || m_current >= m_rows.size())
        return QVariant();
    return m_rows[m_current].values.value(index);
}

void TADOTable::SetFieldValue(const QString& name, const QVariant& value)
{
    const int i = FieldIndex(name);
    if (i < 0)
        fail(QStringLiteral("Field '%1' not found").arg(name));
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    m_buffer[i] = value;
    // Marked even when the new value equals the old one; Post passes these flags on with the
    // buffer.
    m_assigned[i] = true;
    m_modified = true;
    notifyField(m_structure.fields[i].name);
}

void TADOTable::Edit()
{
    checkActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    if (!CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    // There is no record to copy, so editing an empty table starts a new one.
    if (m_rows.isEmpty()) {
        Append();
        return;
    }
    // The edit works on a copy, which lets Cancel restore the record by just dropping the buffer.
    m_buffer = m_rows[m_current].values;
    m_assigned = QVector<bool>(m_structure.fields.size(), false);
    m_modified = false;
    setState(DataSetState::Edit);
}

void TADOTable::startNewRow(bool atEnd)
{
    checkActive();
    if (!CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    CheckBrowseMode();
    // Saved for Cancel, and only after CheckBrowseMode, since settling a pending record can move
    // the position or change the number of rows.
    m_savedCurrent = m_current;
    m_savedBof = m_bof;
    m_savedEof = m_eof;
    const int n = int(m_structure.fields.size());
    // The position is taken once a pending record is settled.
    const int at = atEnd ? int(m_rows.size()) : std::max(m_current, 0);
    // A placeholder without a key gives the new record a place among the rows. Insert at index 2
    // pushes the old record to 3; Append to 5 rows uses index 5.
    m_rows.insert(at, Row{QVariant(), QVector<QVariant>(n)});
    m_buffer = QVector<QVariant>(n);
    m_assigned = QVector<bool>(n, false);
    m_modified = false;
    m_current = at;
    m_bof = m_eof = false;
    setState(DataSetState::Insert);
    notifyDataSet();
}

void TADOTable::Insert()
{
    startNewRow(false);
}

void TADOTable::Append()
{
    startNewRow(true);
}

void TADOTable::Cancel()
{
    if (m_state == DataSetState::Insert) {
        // Removing the placeholder moves the later rows back, so the saved index fits again. The
        // clamp covers an append to a table that had rows, and -1 a table that had none.
        m_rows.remove(m_current);
        m_current = m_rows.isEmpty() ? -1 : std::clamp(m_savedCurrent, 0, int(m_rows.size()) - 1);
        m_bof = m_rows.isEmpty() || m_savedBof;
        m_eof = m_rows.isEmpty() || m_savedEof;
        m_buffer.clear();
        m_modified = false;
        setState(DataSetState::Browse);
        notifyDataSet();
    } else if (m_state == DataSetState::Edit) {
        m_buffer.clear();
        m_modified = false;
        setState(DataSetState::Browse);
        notifyField(QString());
    }
}

void TADOTable::Post()
{
    // A closed table is not in edit or insert state either: same message.
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    // Bound controls hand in a changed text first.
    emit updateRecordRequested();
    // Read after the signal, because a control answering it can call SetFieldValue and so turn an
    // untouched edit into a modified one.
    const bool inserting = m_state == DataSetState::Insert;
    QSqlDatabase& db = m_connection->database();
    // An insert is written even if no field was set, an edit only if modified. An exception leaves
    // state and buffer alone, so the user can correct the record or cancel.
    if (inserting)
        insertRow(db, m_structure, m_rows[m_current], m_buffer, m_assigned);
    else if (m_modified)
        updateRow(db, m_structure, m_rows[m_current], m_buffer, m_assigned);
    m_buffer.clear();
    m_modified = false;
    // A posted edit stays where it was; a posted insert is an ordinary
    // record in the middle of the table.
    if (inserting)
        m_bof = m_eof = false;
    setState(DataSetState::Browse);
    notifyDataSet();
}

void TADOTable::Delete()
{
    checkActive();
    // The new record is not in the database yet, so deleting it is the same as cancelling.
    if (m_state == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (!CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    if (m_rows.isEmpty())
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    // The database comes first: if it refuses, the row stays in memory too.
    deleteRow(m_connection->database(), m_structure, m_rows[m_current]);
    m_buffer.clear();
    m_modified = false;
    m_rows.remove(m_current);
    if (m_rows.isEmpty()) {
        m_current = -1;
        m_bof = m_eof = true;
    } else {
        // The following record moves into the freed place. After deleting the last of 5 rows,
        // index 4 becomes 3.
        m_current = std::min(m_current, int(m_rows.size()) - 1);
        m_bof = m_eof = false;
    }
    setState(DataSetState::Browse);
    notifyDataSet();
}

void TADOTable::Refresh()
{
    // Pending changes must be settled first, as readRows replaces all rows, an insert's
    // placeholder included.
    CheckBrowseMode();
    // The key is copied before the rows are replaced, to find the same record again even if its
    // index has shifted. The structure is not read again; only Open does that.
    const QVariant key = m_current >= 0 ? m_rows[m_current].key : QVariant();
    readRows(key, std::max(m_current, 0));
    m_bof = m_eof = m_rows.isEmpty();
    notifyDataSet();
}

}  // namespace storage
