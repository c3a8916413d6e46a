// Writes one record of a table back to the database: insert, update and
// delete, with optimistic locking.
//
// Optimistic locking: an update or delete matches the key and every text and
// integer column's value as it was read. When another user changed or
// deleted the record meanwhile, nothing is written and the write fails with a
// plain message; the caller keeps its state and the user's values. A table
// without a key is matched by all its original values, and a write that
// would touch other than exactly one row is refused and rolled back.
#pragma once

#include "TableStructure.h"

#include <QSqlDatabase>
#include <QVariant>
#include <QVector>

namespace storage {

// A record as read: its key (null when the table has none) and its values
// in the order of the structure's fields.
struct TableRow {
    QVariant key;
    QVector<QVariant> values;
};

// Each throws EDatabaseError with the engine's message or with the plain
// text of a refused write. On success the row holds what the database now
// holds (defaults and triggers included, when the row can be read back).

// Inserts the assigned values; the others are left to the columns' defaults.
void insertRow(QSqlDatabase& db, const TableStructure& table, TableRow& row, const QVector<QVariant>& values,
               const QVector<bool>& assigned);
// Writes the assigned values over the row as it was read.
void updateRow(QSqlDatabase& db, const TableStructure& table, TableRow& row, const QVector<QVariant>& values,
               const QVector<bool>& assigned);
// Deletes the row as it was read.
void deleteRow(QSqlDatabase& db, const TableStructure& table, const TableRow& row);

}  // namespace storage
