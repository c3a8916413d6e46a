// An in-memory dataset that follows the record-editing model of the real
// tables: browse / edit / insert, the beginning and end flags, settling on a
// move (post when modified, cancel otherwise), auto-edit through the data
// source. A record being inserted counts in RecordCount() at its position.
// Posting can be made to fail, the way a database refuses a row.
#pragma once

#include <DataSet.h>

#include <QList>
#include <QVector>
#include <functional>

namespace ui::testing {

using storage::DataSetState;
using storage::EDatabaseError;
using storage::FieldDef;
using storage::FieldKind;

// m_recNo counts from 1, with 0 for no record, so the current row is rows[m_recNo - 1]. A record
// being inserted already lies in rows, and edits are written straight into rows as well; what
// makes them pending is m_state, with m_saved holding the row as it was before an edit.
class FakeDataSet : public storage::TDataSet {
public:
    FakeDataSet(const QString& name, QList<FieldDef> fields, QObject* parent = nullptr)
        : storage::TDataSet(parent), m_fields(std::move(fields))
    {
        setObjectName(name);
    }

    // Test set-up: the stored rows (texts; an invalid QVariant is NULL).
    QList<QVector<QVariant>> rows;
    bool readOnly = false;
    // Counts successful posts only: a value that is too long or a throw from onPost ends Post()
    // before the count.
    int posts = 0;
    // Called with the record about to be written; throw to refuse it.
    std::function<void(const QVector<QVariant>&)> onPost;
    // Called before a field takes a value; throw to refuse it.
    std::function<void(const QString&, const QVariant&)> onSetField;

    void Open() override
    {
        if (m_state != DataSetState::Inactive)
            return;
        m_state = DataSetState::Browse;
        // An empty table opens with record number 0 and both flags true.
        m_recNo = rows.isEmpty() ? 0 : 1;
        m_bof = true;
        m_eof = rows.isEmpty();
        signalAll();
    }
    void Close() override
    {
        if (m_state == DataSetState::Inactive)
            return;
        // The unposted record sits in rows only for the time of the insert, so it has to go.
        if (m_state == DataSetState::Insert)
            rows.removeAt(m_recNo - 1);
        m_state = DataSetState::Inactive;
        m_recNo = 0;
        m_modified = false;
        signalAll();
    }
    DataSetState State() const override { return m_state; }
    bool Bof() const override { return m_bof; }
    bool Eof() const override { return m_eof; }
    bool Modified() const override { return m_modified; }
    bool CanModify() const override { return m_state != DataSetState::Inactive && !readOnly; }
    int RecordCount() const override { return m_state == DataSetState::Inactive ? 0 : int(rows.size()); }
    int RecNo() const override { return m_recNo; }
    void setRecNo(int r) override
    {
        checkActive();
        settlePending();
        if (rows.isEmpty())
            return;
        // Out-of-range numbers are clamped: with 3 rows, 7 becomes 3 and 0 becomes 1.
        m_recNo = qBound(1, r, int(rows.size()));
        // Both flags drop even on the first or last record; First() and Last() are the calls that
        // land there with a flag set.
        m_bof = m_eof = false;
        moved();
    }
    void First() override
    {
        checkActive();
        settlePending();
        m_recNo = rows.isEmpty() ? 0 : 1;
        m_bof = true;
        m_eof = rows.isEmpty();
        moved();
    }
    void Last() override
    {
        checkActive();
        settlePending();
        m_recNo = int(rows.size());
        m_eof = true;
        m_bof = rows.isEmpty();
        moved();
    }
    void Next() override
    {
        checkActive();
        settlePending();
        m_bof = false;
        // Eof rises only on a step beyond the last record. With 3 rows, Next() from 2 goes to 3
        // with Eof false; a further Next() stays at 3 and sets it.
        if (m_recNo < rows.size()) {
            ++m_recNo;
            m_eof = false;
        } else {
            m_eof = true;
        }
        moved();
    }
    void Prior() override
    {
        checkActive();
        settlePending();
        m_eof = false;
        // Mirror of Next(): reaching record 1 leaves Bof false, and one more Prior() sets it.
        if (m_recNo > 1) {
            --m_recNo;
            m_bof = false;
        } else {
            m_bof = true;
        }
        moved();
    }
    // Passes a 0-based row index: at record 2 it is 1, so the new record becomes number 2 and the
    // old one number 3. qMax keeps an empty table's 0 from turning into the -1 that means append.
    void Insert() override { newRecord(qMax(0, m_recNo - 1)); }
    void Append() override { newRecord(-1); }
    void Edit() override
    {
        checkModify();
        // A second Edit() must not reach the line that fills m_saved, or Cancel() would bring back
        // half-edited values.
        if (m_state != DataSetState::Browse)
            return;
        if (rows.isEmpty()) {
            Append();
            return;
        }
        m_saved = rows.at(m_recNo - 1);
        setState(DataSetState::Edit);
    }
    void Post() override
    {
        if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
            throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(objectName()));
        // Comes before the checks and while the state is still edit or insert: bound controls
        // answer by calling SetFieldValue(), which throws in browse state, and the values they
        // hand in must be checked too.
        emit updateRecordRequested();
        const QVector<QVariant>& rec = rows.at(m_recNo - 1);
        for (int i = 0; i < m_fields.size(); ++i) {
            const FieldDef& f = m_fields.at(i);
            // A size of 0 means no limit. With size 1, "AB" is refused; the throw leaves state and
            // values alone, so the record can be corrected and posted again.
            if (f.kind == FieldKind::Text && f.size > 0 && rec.at(i).toString().size() > f.size)
                throw EDatabaseError(QStringLiteral("Value too long for column \"%1\"").arg(f.name));
        }
        if (onPost)
            onPost(rec);
        ++posts;
        m_modified = false;
        setState(DataSetState::Browse);
        // The empty name makes every bound control show its field again.
        emit fieldChanged(QString());
    }
    void Cancel() override
    {
        if (m_state == DataSetState::Insert) {
            rows.removeAt(m_recNo - 1);
            // The record that the insert pushed down takes over the number. If the new one was
            // last, the number steps back: cancelling record 4 of 4 leaves 3, and cancelling the
            // only record leaves 0.
            if (m_recNo > rows.size())
                m_recNo = int(rows.size());
            m_modified = false;
            m_state = DataSetState::Browse;
            if (rows.isEmpty())
                m_bof = m_eof = true;
            emit dataSetChanged();
            emit stateChanged(m_state);
        } else if (m_state == DataSetState::Edit) {
            rows[m_recNo - 1] = m_saved;
            m_modified = false;
            setState(DataSetState::Browse);
            emit fieldChanged(QString());
        }
    }
    void Delete() override
    {
        checkModify();
        // The new record was never stored, so dropping the insert is the whole deletion.
        if (m_state == DataSetState::Insert) {
            Cancel();
            return;
        }
        // Returns the dataset to browse state before the row is removed.
        if (m_state == DataSetState::Edit)
            Cancel();
        if (rows.isEmpty())
            throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
        rows.removeAt(m_recNo - 1);
        // The next record moves up into the same number; after deleting the last one, the new last
        // record is current.
        if (m_recNo > rows.size())
            m_recNo = int(rows.size());
        m_bof = m_eof = rows.isEmpty();
        emit dataSetChanged();
    }
    void Refresh() override
    {
        checkActive();
        settlePending();
        emit dataSetChanged();
    }
    QList<FieldDef> Fields() const override { return m_fields; }
    QVariant FieldValue(int index) const override
    {
        if (m_state == DataSetState::Inactive || m_recNo < 1 || index < 0)
            return {};
        // value() gives an invalid QVariant past the end of a row, so a row with too few values
        // reads as NULL there.
        return rows.at(m_recNo - 1).value(index);
    }
    void SetFieldValue(const QString& name, const QVariant& value) override
    {
        if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
            throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(objectName()));
        const int i = FieldIndex(name);
        if (i < 0)
            throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
        // Runs before the row is touched, so a refusal leaves the old value and Modified() as they
        // were.
        if (onSetField)
            onSetField(m_fields.at(i).name, value);
        rows[m_recNo - 1][i] = value;
        m_modified = true;
        emit fieldChanged(m_fields.at(i).name);
    }

    // Test helper: the stored text of a cell.
    QString cell(int row, const QString& field) const { return rows.at(row).value(FieldIndex(field)).toString(); }

private:
    void checkActive() const
    {
        if (m_state == DataSetState::Inactive)
            throw EDatabaseError(
                QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(objectName()));
    }
    void checkModify() const
    {
        checkActive();
        if (readOnly)
            throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(objectName()));
    }
    void newRecord(int at)
    {
        checkModify();
        settlePending();
        QVector<QVariant> blank(m_fields.size());
        // Append() passes -1, which puts the record behind the last row.
        if (at < 0 || at > rows.size())
            at = int(rows.size());
        rows.insert(at, blank);
        m_recNo = at + 1;
        m_bof = m_eof = false;
        m_modified = false;
        // Set before either signal, so that a listener to dataSetChanged already sees insert state
        // and reads the blank record.
        m_state = DataSetState::Insert;
        emit dataSetChanged();
        emit stateChanged(m_state);
    }
    void setState(DataSetState s)
    {
        m_state = s;
        emit stateChanged(s);
    }
    void moved()
    {
        // Silent during a walk with controls disabled, when each step would otherwise reach the
        // bound controls.
        if (!ControlsDisabled())
            emit recordChanged();
    }
    void signalAll()
    {
        emit dataSetChanged();
        emit stateChanged(m_state);
    }

    QList<FieldDef> m_fields;
    DataSetState m_state = DataSetState::Inactive;
    int m_recNo = 0;
    bool m_bof = true;
    bool m_eof = true;
    bool m_modified = false;
    // Filled by Edit() and meaningful only in edit state; Cancel() puts it back into rows.
    QVector<QVariant> m_saved;
};

}  // namespace ui::testing
