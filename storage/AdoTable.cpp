/*
 * Holds a whole table in memory and writes changes back one record at a time. Open has
 * loadStructure find the fields and an expression that identifies a row, then readRows loads the
 * records. Edit, Insert and Append fill m_buffer, SetFieldValue changes it and marks the column in
 * m_assigned, and Post writes just the marked columns. The stored row keeps its original values
 * until the write succeeds, because updates and deletes compare them with the database. Moving,
 * inserting and refreshing first go through CheckBrowseMode, which posts or cancels a pending
 * edit.
 */
#include "AdoTable.h"

#include "AdoConnection.h"
#include "SqlText.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace storage {

namespace {

// Columns the system reads or writes by name: an integer key with one of
// these names is data, not a surrogate, and stays among the fields.
bool usedByName(const QString& column)
{
    static const QStringList names{
        QStringLiteral("produ_id"),  QStringLiteral("line_id"),   QStringLiteral("tow_name"),
        QStringLiteral("abc"),       QStringLiteral("line_name"), QStringLiteral("cust_name"),
        QStringLiteral("add"),       QStringLiteral("tel_num"),   QStringLiteral("charge_time"),
        QStringLiteral("bett_con"),  QStringLiteral("take_date"),
    };
    // The list is in lower case, so the match ignores the case the engine reports.
    return names.contains(column.toLower());
}

// A table name from code stands as it is when it is a plain identifier, so
// that both engines fold its case the way they fold their own names.
QString tableText(const QString& name)
{
    // A name with a space, a dot or a leading digit fails the pattern and goes through
    // quoteIdentifier as one whole name.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return plain.match(name).hasMatch() ? name : quoteIdentifier(name);
}

FieldKind kindOfDeclaredType(const QString& declared)
{
    // Substring tests in a fixed order, the first hit deciding: "DATETIME" gives DateTime,
    // "VARCHAR(20)" Text, "DECIMAL(10,2)" Real. A column without a declared type ends as Other.
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return FieldKind::DateTime;
    if (t.contains(QLatin1String("INT")))
        return FieldKind::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB"))
        || t.contains(QLatin1String("TEXT")))
        return FieldKind::Text;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA"))
        || t.contains(QLatin1String("DOUB")) || t.contains(QLatin1String("NUM"))
        || t.contains(QLatin1String("DEC")))
        return FieldKind::Real;
    return FieldKind::Other;
}

int sizeOfDeclaredType(const QString& declared)
{
    // Takes the first number after a parenthesis: "VARCHAR(20)" gives 20, "TEXT" gives 0.
    static const QRegularExpression size(QStringLiteral("\\(\\s*(\\d+)"));
    const auto m = size.match(declared);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}


// For a write that matched no row: the key is gone or a compared value differs.
const char* const kChangedByOther =
    "The record was changed or deleted by another user since it was read; nothing was "
    "written. Refresh to see the current record.";
const char* const kNotOneRow =
    "The record cannot be told apart from other rows with the same values (the table has "
    "no key); nothing was written.";

}  // namespace

TADOTable::TADOTable(QObject* parent) : TDataSet(parent) {}

TADOTable::~TADOTable() = default;

// Prefixes the component's name and always throws, so the lines after a call to it are not
// reached.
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
    // A repeated state sends no signal. While controls are disabled the state still changes, but
    // silently.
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

void TADOTable::loadStructure()
{
    QSqlDatabase& db = m_connection->database();
    m_postgres = engineOf(db) == Engine::Postgres;
    m_quotedTable = tableText(m_tableName);
    // What an earlier opening found is cleared first, as the table name or engine may differ now.
    // An empty m_keyExpr afterwards means that rows can be told apart only by their values.
    m_keyExpr.clear();
    m_fields.clear();
    m_quotedFields.clear();

    QSqlQuery q(db);
    // Returns no rows, but the driver still describes the columns; it also fails early if the
    // table does not exist.
    if (!q.exec(QStringLiteral("select * from %1 where 1 = 0").arg(m_quotedTable)))
        throw EDatabaseError(engineMessage(q.lastError()));
    const QSqlRecord record = q.record();

    QString keyColumn;
    QList<FieldDef> all;
    if (m_postgres) {
        for (int i = 0; i < record.count(); ++i) {
            const QSqlField f = record.field(i);
            FieldDef def;
            def.name = f.name();
            def.kind = fieldKindOf(f.metaType());
            def.size = def.kind == FieldKind::Text && f.length() > 0 ? f.length() : 0;
            all << def;
        }
        QSqlQuery pk(db);
        pk.prepare(QStringLiteral(
            "select a.attname, format_type(a.atttypid, a.atttypmod) from pg_index i "
            "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey) "
            "where i.indrelid = to_regclass(?) and i.indisprimary"));
        // to_regclass reads the name by the same folding and quoting rules as a statement does, so
        // it gets m_quotedTable and not the bare name.
        pk.addBindValue(m_quotedTable);
        if (!pk.exec())
            throw EDatabaseError(engineMessage(pk.lastError()));
        QStringList keys;
        QString keyType;
        while (pk.next()) {
            keys << pk.value(0).toString();
            keyType = pk.value(1).toString();
        }
        // Only a single integer column serves as the key. A text key or one of several columns
        // leaves m_keyExpr empty, and whereOriginal then compares every column.
        if (keys.size() == 1
            && (keyType == QLatin1String("integer") || keyType == QLatin1String("bigint")
                || keyType == QLatin1String("smallint")))
            keyColumn = keys.first();
    } else {
        QSqlQuery info(db);
        if (!info.exec(QStringLiteral("pragma table_info(%1)").arg(quoteIdentifier(m_tableName))))
            throw EDatabaseError(engineMessage(info.lastError()));
        QHash<QString, QString> declared;
        QStringList keys;
        QString keyType;
        while (info.next()) {
            const QString name = info.value(1).toString();
            declared.insert(name.toLower(), info.value(2).toString());
            if (info.value(5).toInt() > 0) {
                keys << name;
                keyType = info.value(2).toString();
            }
        }
        for (int i = 0; i < record.count(); ++i) {
            const QString type = declared.value(record.fieldName(i).toLower());
            FieldDef def;
            def.name = record.fieldName(i);
            def.kind = kindOfDeclaredType(type);
            def.size = def.kind == FieldKind::Text ? sizeOfDeclaredType(type) : 0;
            all << def;
        }
        // SQLite makes a single-column key an alias of the rowid only when its type is exactly
        // INTEGER. A key declared "INT" is an ordinary column, so such a table takes the rowid
        // branch below.
        if (keys.size() == 1 && keyType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0) {
            keyColumn = keys.first();  // an alias of the rowid
        } else {
            // Every ordinary table has a rowid; a view or a WITHOUT ROWID table has none.
            QSqlQuery rowid(db);
            // A failure here is an answer, not an error: m_keyExpr stays empty.
            if (rowid.exec(QStringLiteral("select rowid from %1 where 1 = 0").arg(m_quotedTable)))
                m_keyExpr = QStringLiteral("rowid");
        }
    }
    if (!keyColumn.isEmpty())
        m_keyExpr = quoteIdentifier(keyColumn);
    for (const FieldDef& def : all) {
        // A key called "id" is left out of the fields but still read as the row's key. A key
        // called "produ_id" is both: a field to show and edit, and the key used to find the row.
        if (!keyColumn.isEmpty() && def.name.compare(keyColumn, Qt::CaseInsensitive) == 0
            && !usedByName(def.name))
            continue;  // the surrogate key
        m_fields << def;
        m_quotedFields << quoteIdentifier(def.name);
    }
}

// Loads all records, then chooses the current one: the row whose key equals keepKey if there is
// one, otherwise the row at keepIndex.
void TADOTable::readRows(const QVariant& keepKey, int keepIndex)
{
    QSqlDatabase& db = m_connection->database();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString columns = m_quotedFields.join(QLatin1String(", "));
    QString sql;
    // Without a key there is nothing to sort by, so the order is whatever the engine returns. With
    // one the key is selected ahead of the fields and also orders the rows.
    if (m_keyExpr.isEmpty())
        sql = QStringLiteral("select %1 from %2").arg(columns, m_quotedTable);
    else
        sql = QStringLiteral("select %1%2%3 from %4 order by %1")
                  .arg(m_keyExpr, columns.isEmpty() ? QString() : QStringLiteral(", "), columns,
                       m_quotedTable);
    if (!q.exec(sql))
        throw EDatabaseError(engineMessage(q.lastError()));
    // With a key in column 0 of the result, field i sits in column i + 1.
    const int offset = m_keyExpr.isEmpty() ? 0 : 1;
    const int n = int(m_fields.size());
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
    // The loop also ends when reading fails. The rows are collected in a local list and taken over
    // only after this check, so a failed Refresh leaves the earlier records in place.
    if (q.lastError().isValid())
        throw EDatabaseError(engineMessage(q.lastError()));
    m_rows = std::move(rows);
    m_current = -1;
    if (!m_rows.isEmpty()) {
        // Index 9 in a table that now has 5 rows becomes 4, the last one.
        m_current = std::clamp(keepIndex, 0, int(m_rows.size()) - 1);
        // Rows without a key have an invalid QVariant here, so for them the index decides.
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
        loadStructure();
        readRows(QVariant(), 0);
    } catch (...) {
        // Either step can fail after part of the structure was loaded; the state is still
        // Inactive, so the lists are emptied to match.
        m_rows.clear();
        m_fields.clear();
        m_quotedFields.clear();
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
    // A pending edit is dropped, not posted. The field list stays until the next Open rebuilds it.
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
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        // A bound control may still hold typed text. It answers this signal through SetFieldValue,
        // which sets m_modified, so the test has to come after it. If Post throws, the edit stays
        // open and the calling method stops before it moves.
        emit updateRecordRequested();
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void TADOTable::moveTo(int index, bool bof, bool eof)
{
    // Bof and Eof count as part of the position: stepping past the last record changes only m_eof
    // but is still announced.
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
    // For an empty table size() - 1 is -1, the index that stands for no record, and both flags
    // become true.
    moveTo(int(m_rows.size()) - 1, m_rows.isEmpty(), true);
}

void TADOTable::Next()
{
    CheckBrowseMode();
    if (m_eof)
        return;
    // The row stays current when Eof is set. With 3 rows, repeated calls go from 0 to 1 to 2, then
    // set Eof at 2, and after that do nothing.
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
    // Runs before the range check because posting or cancelling an insert can change the number of
    // rows. A number out of range is ignored, as is the current record's own, which leaves Bof and
    // Eof as they are.
    CheckBrowseMode();
    if (recNo < 1 || recNo > m_rows.size() || recNo == m_current + 1)
        return;
    moveTo(recNo - 1, false, false);
}

// ---------------------------------------------------------------- editing

int TADOTable::FieldIndex(const QString& name) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant TADOTable::FieldValue(int index) const
{
    if (index < 0 || index >= m_fields.size())
        return QVariant();
    // During an edit the buffer is shown, so an assigned value can be read back before Post.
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
    // Only the buffer changes; m_rows keeps the values as read. The mark in m_assigned is what
    // later puts the column into the insert or update, even if the new value equals the old one.
    m_buffer[i] = value;
    m_assigned[i] = true;
    m_modified = true;
    notifyField(m_fields[i].name);
}

void TADOTable::Edit()
{
    checkActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    if (!CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    // An empty table has no record to edit, so the call turns into an Append and the state becomes
    // Insert.
    if (m_rows.isEmpty()) {
        Append();
        return;
    }
    // The copy leaves the original in m_rows for whereOriginal to compare against.
    m_buffer = m_rows[m_current].values;
    m_assigned = QVector<bool>(m_fields.size(), false);
    m_modified = false;
    setState(DataSetState::Edit);
}

void TADOTable::Insert()
{
    checkActive();
    if (!CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    // Settles a pending edit before the position is saved, since posting or cancelling can move
    // m_current.
    CheckBrowseMode();
    m_savedCurrent = m_current;
    m_savedBof = m_bof;
    m_savedEof = m_eof;
    const int at = std::max(m_current, 0);
    // A blank row holds the place so that views have a record to show. With record index 2
    // current, the blank takes 2 and the old row moves to 3; in an empty table -1 becomes 0.
    m_rows.insert(at, Row{QVariant(), QVector<QVariant>(m_fields.size())});
    m_buffer = QVector<QVariant>(m_fields.size());
    m_assigned = QVector<bool>(m_fields.size(), false);
    m_modified = false;
    m_current = at;
    m_bof = m_eof = false;
    setState(DataSetState::Insert);
    notifyDataSet();
}

void TADOTable::Append()
{
    checkActive();
    if (!CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    CheckBrowseMode();
    m_savedCurrent = m_current;
    m_savedBof = m_bof;
    m_savedEof = m_eof;
    // Same as Insert, but the blank row goes to the end. It stays without a key until writeInsert
    // fills it in.
    m_rows.push_back(Row{QVariant(), QVector<QVariant>(m_fields.size())});
    m_buffer = QVector<QVariant>(m_fields.size());
    m_assigned = QVector<bool>(m_fields.size(), false);
    m_modified = false;
    m_current = int(m_rows.size()) - 1;
    m_bof = m_eof = false;
    setState(DataSetState::Insert);
    notifyDataSet();
}

// In Browse state neither branch applies and nothing happens.
void TADOTable::Cancel()
{
    if (m_state == DataSetState::Insert) {
        // Taking the blank row out shifts the later rows back, so the saved index points at the
        // same record as before. The clamp covers an insert begun with no current record.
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
        // The whole buffer was dropped, so the notice names no single field.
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
    const bool inserting = m_state == DataSetState::Insert;
    // An insert is written even when nothing was assigned, as a row of defaults; an edit without
    // changes writes nothing. If either write throws, buffer and state are left alone, so the user
    // can correct the record and post again.
    if (inserting)
        writeInsert();
    else if (m_modified)
        writeUpdate();
    m_buffer.clear();
    m_modified = false;
    // A posted edit stays where it was; a posted insert is an ordinary
    // record in the middle of the table.
    if (inserting)
        m_bof = m_eof = false;
    setState(DataSetState::Browse);
    notifyDataSet();
}

// Builds the condition that finds a row as it was read, and appends its values to binds in the
// order of the marks. With a key and one text field it gives, for SQLite, "id" = ? AND "name" IS
// ?.
QString TADOTable::whereOriginal(const Row& row, QVariantList& binds) const
{
    QStringList parts;
    if (!m_keyExpr.isEmpty()) {
        parts << m_keyExpr + QStringLiteral(" = ?");
        binds << row.key;
    }
    // A plain = is never true for NULL, so an unchanged row with an empty column would not be
    // found. These operators treat two NULLs as equal.
    const QString same = m_postgres ? QStringLiteral(" IS NOT DISTINCT FROM ?")
                                    : QStringLiteral(" IS ?");
    for (int i = 0; i < m_fields.size(); ++i) {
        // With a key, the columns compared are those whose values read back
        // exactly; without one every column has to tell the row apart.
        const FieldKind kind = m_fields[i].kind;
        if (!m_keyExpr.isEmpty() && kind != FieldKind::Text && kind != FieldKind::Integer)
            continue;
        parts << m_quotedFields[i] + same;
        binds << row.values[i];
    }
    return parts.join(QLatin1String(" AND "));
}

namespace {

// Runs a write that must touch exactly one row, inside a transaction that is
// rolled back otherwise. Returns the rows touched.
int writeOneRow(QSqlDatabase& db, const QString& sql, const QVariantList& binds)
{
    if (!db.transaction())
        throw EDatabaseError(engineMessage(db.lastError()));
    QSqlQuery q(db);
    // On failure the transaction is rolled back before the statement is
    // freed: PostgreSQL refuses every command in an aborted transaction.
    if (!q.prepare(sql)) {
        const QString message = engineMessage(q.lastError());
        db.rollback();
        throw EDatabaseError(message);
    }
    for (const QVariant& v : binds)
        q.addBindValue(v);
    if (!q.exec()) {
        const QString message = engineMessage(q.lastError());
        db.rollback();
        throw EDatabaseError(message);
    }
    // The count is taken before the statement is released in the next line, and the release comes
    // before the transaction ends.
    const int n = q.numRowsAffected();
    q = QSqlQuery();
    // Any other count undoes the write: two identical rows in a table without a key give 2, and
    // neither is changed. The caller turns the number into a message.
    if (n != 1) {
        db.rollback();
        return n;
    }
    if (!db.commit()) {
        const QString message = engineMessage(db.lastError());
        db.rollback();
        throw EDatabaseError(message);
    }
    return n;
}

}  // namespace

void TADOTable::writeInsert()
{
    QSqlDatabase& db = m_connection->database();
    QStringList columns;
    QStringList marks;
    QVariantList binds;
    for (int i = 0; i < m_fields.size(); ++i) {
        // m_assigned, not the value, decides: a column set to NULL on purpose is written as NULL.
        if (!m_assigned.value(i))
            continue;  // left to the column's default
        columns << m_quotedFields[i];
        marks << QStringLiteral("?");
        binds << m_buffer[i];
    }
    // SQL has no form with an empty column list, so a record with nothing assigned uses "default
    // values".
    QString sql = columns.isEmpty()
        ? QStringLiteral("insert into %1 default values").arg(m_quotedTable)
        : QStringLiteral("insert into %1 (%2) values (%3)")
              .arg(m_quotedTable, columns.join(QLatin1String(", ")), marks.join(QLatin1String(", ")));
    // The new key is needed to find the row later. PostgreSQL returns it from the insert itself;
    // for SQLite lastInsertId() gives the rowid, which is what m_keyExpr stands for there.
    const bool returning = m_postgres && !m_keyExpr.isEmpty();
    if (returning)
        sql += QStringLiteral(" returning ") + m_keyExpr;
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw EDatabaseError(engineMessage(q.lastError()));
    for (const QVariant& v : binds)
        q.addBindValue(v);
    if (!q.exec())
        throw EDatabaseError(engineMessage(q.lastError()));
    Row& row = m_rows[m_current];
    // The placeholder becomes the real record, first with the buffer's values, then with what
    // rereadRow finds.
    row.values = m_buffer;
    if (returning) {
        if (q.next())
            row.key = q.value(0);
    } else if (!m_keyExpr.isEmpty()) {
        row.key = q.lastInsertId();
    }
    // Frees the insert statement before the next query runs on the same connection.
    q = QSqlQuery();
    rereadRow(row);
}

void TADOTable::writeUpdate()
{
    QSqlDatabase& db = m_connection->database();
    Row& row = m_rows[m_current];
    QStringList sets;
    QVariantList binds;
    for (int i = 0; i < m_fields.size(); ++i) {
        if (!m_assigned.value(i))
            continue;
        sets << m_quotedFields[i] + QStringLiteral(" = ?");
        binds << m_buffer[i];
    }
    if (sets.isEmpty())
        return;
    // whereOriginal appends its values to binds after those of the set list, which matches the
    // order of the marks in the text.
    const QString sql = QStringLiteral("update %1 set %2 where %3")
                            .arg(m_quotedTable, sets.join(QLatin1String(", ")),
                                 whereOriginal(row, binds));
    const int n = writeOneRow(db, sql, binds);
    if (n == 0)
        throw EDatabaseError(QString::fromUtf8(kChangedByOther));
    if (n != 1)
        throw EDatabaseError(QString::fromUtf8(kNotOneRow));
    // Reached only after the commit. Had the write failed, the row would still hold its original
    // values, and a second Post would compare against the same ones.
    row.values = m_buffer;
    rereadRow(row);
}

void TADOTable::writeDelete(const Row& row)
{
    QSqlDatabase& db = m_connection->database();
    QVariantList binds;
    // Compares against the row as loaded, so a record changed elsewhere in a compared column is
    // not deleted.
    const QString sql = QStringLiteral("delete from %1 where %2")
                            .arg(m_quotedTable, whereOriginal(row, binds));
    const int n = writeOneRow(db, sql, binds);
    if (n == 0)
        throw EDatabaseError(QString::fromUtf8(kChangedByOther));
    if (n != 1)
        throw EDatabaseError(QString::fromUtf8(kNotOneRow));
}

// Brings in what the database made of the record: defaults, converted values, the work of
// triggers. The next whereOriginal compares these values, so a stale one would look like another
// user's change. Without a key the row cannot be found again and keeps the values sent.
void TADOTable::rereadRow(Row& row)
{
    if (m_keyExpr.isEmpty() || !row.key.isValid() || row.key.isNull() || m_quotedFields.isEmpty())
        return;
    QSqlQuery q(m_connection->database());
    q.prepare(QStringLiteral("select %1 from %2 where %3 = ?")
                  .arg(m_quotedFields.join(QLatin1String(", ")), m_quotedTable, m_keyExpr));
    q.addBindValue(row.key);
    // The write has already succeeded, so a failure here is not reported; the row keeps the values
    // it has.
    if (q.exec() && q.next()) {
        for (int i = 0; i < m_fields.size(); ++i)
            row.values[i] = q.value(i);
    }
}

void TADOTable::Delete()
{
    checkActive();
    // A record being inserted is not in the database yet, so removing its blank row is enough.
    if (m_state == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (!CanModify())
        fail(QStringLiteral("Cannot modify a read-only dataset"));
    if (m_rows.isEmpty())
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    // Throws if the row was not deleted, in which case the list below stays untouched. A pending
    // edit is not compared: the condition uses the loaded values.
    writeDelete(m_rows[m_current]);
    m_buffer.clear();
    m_modified = false;
    m_rows.remove(m_current);
    if (m_rows.isEmpty()) {
        m_current = -1;
        m_bof = m_eof = true;
    } else {
        // The following row slides into the same index. After deleting index 4 of 5 rows, 4 remain
        // and the current one becomes 3.
        m_current = std::min(m_current, int(m_rows.size()) - 1);
        m_bof = m_eof = false;
    }
    setState(DataSetState::Browse);
    notifyDataSet();
}

void TADOTable::Refresh()
{
    CheckBrowseMode();
    // The key is copied before readRows replaces the list. If that record is gone, the old index
    // is used, limited to the new size.
    const QVariant key = m_current >= 0 ? m_rows[m_current].key : QVariant();
    readRows(key, std::max(m_current, 0));
    m_bof = m_eof = m_rows.isEmpty();
    notifyDataSet();
}

}  // namespace storage
