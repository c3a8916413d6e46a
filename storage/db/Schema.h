// The tables and the view the system relies on, for the database tool, the
// tests and the benchmarks. The program itself never creates a schema: it
// works on any database that holds these objects and columns. The one thing
// a writing program adds, to an SQLite database only, is the change counter.
#pragma once

#include "SqlText.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

namespace storage {

namespace detail {
extern const char* const kSchemaSqlite;
extern const char* const kSchemaPostgres;
}  // namespace detail

// TablesAndView holds the change counter too (SQLite); ChangeCounter is it alone.
enum class SchemaPart { TablesAndView, Indexes, All, ChangeCounter };

// The statements of our schema for an engine, in order.
QStringList schemaStatements(Engine engine, SchemaPart part = SchemaPart::All);

// Runs the statements on db. Throws EDatabaseError with the engine's message.
void createSchema(QSqlDatabase& db, SchemaPart part = SchemaPart::All);

// The change counter of an SQLite database (schema/sqlite.sql): a number its
// own triggers raise whenever a reading is changed or removed or the register
// or the lines change in any way, never when a reading is appended. So a
// reader that knows the readings' count and highest key, and this number,
// tells appends from every other change. Nothing on PostgreSQL.
//
// Adds the counter to an SQLite database that has the readings, the register
// and the lines but not the counter; openConnection does it for every
// connection that may write. Best effort: false when it could not (the file
// cannot be written, another program holds it too long); the database is
// then as it was.
bool addChangeCounter(QSqlDatabase& db);
// The counter's value; nullopt when the database has no complete counter (a
// trigger or its row missing, or PostgreSQL). Throws EDatabaseError.
std::optional<qint64> changeCount(QSqlDatabase& db);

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
