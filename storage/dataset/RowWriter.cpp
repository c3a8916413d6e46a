/*
 * Turns a record into parameterised SQL, runs it and brings the caller's row up to date. Update
 * and delete take their condition from whereOriginal and go through writeOneRow, which commits
 * when exactly one row was touched and rolls back otherwise; an insert has no earlier row to match
 * and runs without that check. Insert and update finish with rereadRow. Placeholders are
 * positional, so SQL text and bind values must be added in the same order.
 */
#include "RowWriter.h"

#include "Database.h"
#include "SqlText.h"

#include <QSqlError>
#include <QSqlQuery>

namespace storage {

namespace {

const char* const kChangedByOther = "The record was changed or deleted by another user since it was read; nothing was "
                                    "written. Refresh to see the current record.";
const char* const kNotOneRow = "The record cannot be told apart from other rows with the same values (the table has "
                               "no key); nothing was written.";

QString whereOriginal(const TableStructure& table, const TableRow& row, QVariantList& binds)
{
    QStringList parts;
    if (table.hasKey()) {
        parts << table.keyExpr + QStringLiteral(" = ?");
        binds << row.key;
    }
    // A plain = is not true for NULL, so a row read with a NULL column could not be matched again;
    // these operators take NULL as equal to NULL.
    const QString same = table.postgres ? QStringLiteral(" IS NOT DISTINCT FROM ?") : QStringLiteral(" IS ?");
    for (int i = 0; i < table.fields.size(); ++i) {
        // With a key, the columns compared are those whose values read back
        // exactly; without one every column has to tell the row apart.
        const FieldKind kind = table.fields[i].kind;
        if (table.hasKey() && kind != FieldKind::Text && kind != FieldKind::Integer)
            continue;
        parts << table.quotedFields[i] + same;
        binds << row.values[i];
    }
    return parts.join(QLatin1String(" AND "));
}

// Runs a write that must touch exactly one row, inside a transaction that is
// rolled back otherwise; throws the plain message of a refused write.
void writeOneRow(QSqlDatabase& db, const QString& sql, const QVariantList& binds)
{
    if (!db.transaction())
        throw EDatabaseError(engineMessage(db.lastError()));
    QSqlQuery q(db);
    // On failure the transaction is rolled back before the statement is
    // freed: PostgreSQL refuses every command in an aborted transaction.
    try {
        runStatement(q, sql, binds);
    } catch (const EDatabaseError&) {
        db.rollback();
        throw;
    }
    // 0 means the condition no longer matches, 2 that rows without a key share the same values;
    // -1, Qt's answer for an unknown count, is refused with kNotOneRow too.
    const int n = q.numRowsAffected();
    // Releases the statement, so that it is not still active when the transaction is committed or
    // rolled back.
    q = QSqlQuery();
    if (n != 1) {
        db.rollback();
        throw EDatabaseError(QString::fromUtf8(n == 0 ? kChangedByOther : kNotOneRow));
    }
    if (!db.commit()) {
        // Copied before the rollback, which can replace the connection's last error.
        const QString message = engineMessage(db.lastError());
        db.rollback();
        throw EDatabaseError(message);
    }
}

// What the database made of the values (defaults, triggers, type folding).
void rereadRow(QSqlDatabase& db, const TableStructure& table, TableRow& row)
{
    if (!table.hasKey() || !row.key.isValid() || row.key.isNull() || table.quotedFields.isEmpty())
        return;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select %1 from %2 where %3 = ?")
                  .arg(table.quotedFields.join(QLatin1String(", ")), table.quotedTable, table.keyExpr));
    q.addBindValue(row.key);
    // A failed reread is not reported: the write itself has succeeded, and the row keeps the
    // values the caller passed.
    if (q.exec() && q.next()) {
        for (int i = 0; i < table.fields.size(); ++i)
            row.values[i] = q.value(i);
    }
}

}  // namespace

void insertRow(QSqlDatabase& db, const TableStructure& table, TableRow& row, const QVector<QVariant>& values,
               const QVector<bool>& assigned)
{
    QStringList columns;
    QStringList marks;
    QVariantList binds;
    for (int i = 0; i < table.fields.size(); ++i) {
        // value(i) gives false past the end of the vector, so a short list leaves the remaining
        // columns unassigned.
        if (!assigned.value(i))
            continue;  // left to the column's default
        columns << table.quotedFields[i];
        marks << QStringLiteral("?");
        binds << values[i];
    }
    // With a and c assigned out of a, b, c this gives "(a, c) values (?, ?)"; an empty column list
    // is not valid SQL, hence the separate form.
    QString sql = columns.isEmpty()
        ? QStringLiteral("insert into %1 default values").arg(table.quotedTable)
        : QStringLiteral("insert into %1 (%2) values (%3)")
              .arg(table.quotedTable, columns.join(QLatin1String(", ")), marks.join(QLatin1String(", ")));
    // PostgreSQL hands back the new key as a result row; on SQLite it is the rowid from
    // lastInsertId.
    const bool returning = table.postgres && table.hasKey();
    if (returning)
        sql += QStringLiteral(" returning ") + table.keyExpr;
    QSqlQuery q(db);
    runStatement(q, sql, binds);
    row.values = values;
    if (returning) {
        if (q.next())
            row.key = q.value(0);
    } else if (table.hasKey()) {
        row.key = q.lastInsertId();
    }
    q = QSqlQuery();
    rereadRow(db, table, row);
}

void updateRow(QSqlDatabase& db, const TableStructure& table, TableRow& row, const QVector<QVariant>& values,
               const QVector<bool>& assigned)
{
    QStringList sets;
    QVariantList binds;
    for (int i = 0; i < table.fields.size(); ++i) {
        if (!assigned.value(i))
            continue;
        sets << table.quotedFields[i] + QStringLiteral(" = ?");
        binds << values[i];
    }
    if (sets.isEmpty())
        return;
    // The SET values are already in binds when whereOriginal appends its own, matching the order
    // of the placeholders.
    const QString sql = QStringLiteral("update %1 set %2 where %3")
                            .arg(table.quotedTable, sets.join(QLatin1String(", ")), whereOriginal(table, row, binds));
    writeOneRow(db, sql, binds);
    // Reached only after the commit; a refused write leaves the row as it was read, ready for
    // another try.
    row.values = values;
    rereadRow(db, table, row);
}

void deleteRow(QSqlDatabase& db, const TableStructure& table, const TableRow& row)
{
    QVariantList binds;
    const QString sql =
        QStringLiteral("delete from %1 where %2").arg(table.quotedTable, whereOriginal(table, row, binds));
    writeOneRow(db, sql, binds);
}

}  // namespace storage
