// The tables and the view the system relies on, for the database tool, the
// tests and the benchmarks. The program itself never creates or alters a
// schema: it works on any database that holds these objects and columns.
#pragma once

#include "SqlText.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace storage {

namespace detail {
extern const char* const kSchemaSqlite;
extern const char* const kSchemaPostgres;
}  // namespace detail

enum class SchemaPart { TablesAndView, Indexes, All };

// The statements of our schema for an engine, in order.
QStringList schemaStatements(Engine engine, SchemaPart part = SchemaPart::All);

// Runs the statements on db. Throws EDatabaseError with the engine's message.
void createSchema(QSqlDatabase& db, SchemaPart part = SchemaPart::All);

// An object the system reads or writes, and the columns it uses.
struct RequiredObject {
    QString name;
    bool view = false;
    QStringList columns;
};
const QList<RequiredObject>& requiredObjects();

// What the database lacks, one entry a line: "table tab_cust_info",
// "column tab_id_name.ABC". Names match without regard to case. Empty when
// everything is there. Throws EDatabaseError when the catalogue cannot be read.
QStringList missingObjects(QSqlDatabase& db);
// The same for a list of objects of the caller's (a tool that writes more
// than the program does).
QStringList missingObjects(QSqlDatabase& db, const QList<RequiredObject>& objects);

// Opens a database for the tool and the tests (not for the program): an SQLite
// file, created when `create` is set, or a PostgreSQL URI. Throws
// EDatabaseError. Remove the connection with QSqlDatabase::removeDatabase.
QSqlDatabase openToolDatabase(const QString& pathOrUri, const QString& connectionName, bool create);

}  // namespace storage
