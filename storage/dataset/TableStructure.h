// What a table is made of, read from the database when a table opens: its
// fields in order, the key that identifies its rows, and the quoted names
// the statements use. Read on both engines, each from its own catalogue.
//
// Keys: a table's single integer primary key, or SQLite's rowid, identifies
// its rows; a surrogate key that the system does not use by name is not one
// of the fields.
#pragma once

#include "DataSet.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace storage {

struct TableStructure {
    QString quotedTable;
    QString keyExpr;  // empty: the table has no key
    QList<FieldDef> fields;
    QStringList quotedFields;
    bool postgres = false;

    bool hasKey() const { return !keyExpr.isEmpty(); }
    // Every row, key first when there is one, in the key's order.
    QString selectAll() const;
};

// Reads the structure of the table of that name. Throws EDatabaseError with
// the engine's message when the table cannot be read.
TableStructure readTableStructure(QSqlDatabase& db, const QString& tableName);

}  // namespace storage
