/*
 * Cuts the schema text of an engine into single statements and runs them, and checks an existing
 * database against what the programs need. The same text also tells which table and triggers make
 * up the change counter, so adding the counter, reading it and testing for it all rest on
 * schemaStatements. Errors of the engine travel as EDatabaseError; addChangeCounter alone turns
 * them into a false result. The catalogue is asked by queries, with one form for each engine.
 */
#include "Schema.h"

#include "Database.h"
#include "DatabaseError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace storage {

namespace {

void run(QSqlQuery& q, const QString& sql)
{
    if (!q.exec(sql))
        throw EDatabaseError(engineMessage(q.lastError()));
}

}  // namespace

QStringList schemaStatements(Engine engine, SchemaPart part)
{
    const QString text =
        QString::fromUtf8(engine == Engine::Postgres ? detail::kSchemaPostgres : detail::kSchemaSqlite);
    // The marker must stand on a line of its own, line breaks included. With it at 1500 and the
    // counter's marker at 900, TablesAndView takes characters 0 to 1499, Indexes takes 1500 to the
    // end, and ChangeCounter takes the 600 from 900.
    const int split = text.indexOf(QLatin1String("\n-- indexes --\n"));
    QString chosen = text;
    if (part == SchemaPart::TablesAndView) {
        chosen = text.left(split);
    } else if (part == SchemaPart::Indexes) {
        chosen = text.mid(split);
    } else if (part == SchemaPart::ChangeCounter) {
        const int from = text.indexOf(QLatin1String("\n-- change counter --\n"));
        // A text without the counter's marker yields no statements, so createSchema then does
        // nothing and reports no error.
        chosen = from < 0 ? QString() : text.mid(from, split - from);
    }
    QStringList statements;
    QString current;
    for (const QString& line : chosen.split(u'\n')) {
        // Only a line holding nothing but a semicolon ends a statement. Trigger bodies contain
        // semicolons of their own, and splitting at those would cut a trigger into pieces.
        if (line.trimmed() == QLatin1String(";")) {
            if (!current.trimmed().isEmpty())
                statements << current.trimmed();
            current.clear();
        } else if (!line.trimmed().startsWith(QLatin1String("--"))) {
            current += line + u'\n';
        }
    }
    // The last statement counts even when no separator line follows it.
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

// Stops at the first statement that fails and opens no transaction: without one of the caller's,
// the statements that ran before the failure stay in effect.
void createSchema(QSqlDatabase& db, SchemaPart part)
{
    QSqlQuery q(db);
    for (const QString& statement : schemaStatements(engineOf(db), part))
        run(q, statement);
}

namespace {

// The counter's table and its triggers, by name.
QStringList changeCounterObjects()
{
    // Takes the word after EXISTS: "CREATE TRIGGER IF NOT EXISTS t1 AFTER" has EXISTS at 4 and
    // gives word 5, t1. Matching is case-sensitive and splits at spaces only, so a counter object
    // must be written with these words in capitals and a space after its name.
    QStringList names;
    for (const QString& statement : schemaStatements(Engine::Sqlite, SchemaPart::ChangeCounter)) {
        const QStringList words = statement.simplified().split(u' ');
        const int at = words.indexOf(QStringLiteral("EXISTS"));
        if (words.startsWith(QStringLiteral("CREATE")) && at > 0 && at + 1 < words.size())
            names << words[at + 1];
    }
    return names;
}

// How many of names the SQLite database holds (tables and triggers).
int presentOf(QSqlQuery& q, const QStringList& names)
{
    QStringList marks;
    QVariantList values;
    for (const QString& name : names) {
        marks << QStringLiteral("?");
        values << name;
    }
    runStatement(q,
                 QStringLiteral("select count(*) from sqlite_master where type in ('table', 'trigger') and name in (%1)")
                     .arg(marks.join(u',')),
                 values);
    return q.next() ? q.value(0).toInt() : 0;
}

}  // namespace

bool addChangeCounter(QSqlDatabase& db)
{
    if (engineOf(db) != Engine::Sqlite)
        return false;
    static const QStringList kCounter = changeCounterObjects();
    static const QStringList kWatched{QStringLiteral("tab_charge"), QStringLiteral("tab_id_name"),
                                      QStringLiteral("tab_line_info")};
    QSqlQuery q(db);
    try {
        if (presentOf(q, kCounter) == kCounter.size())
            return true;
        if (presentOf(q, kWatched) != kWatched.size())
            return false;  // not (yet) our database: the schema brings the counter
        // Takes SQLite's write lock before the first change, so a competing writer shows up here
        // and not halfway through. SQLite refuses it inside an open transaction, so a caller
        // already in one gets false.
        run(q, QStringLiteral("begin immediate"));
        try {
            for (const QString& statement : schemaStatements(Engine::Sqlite, SchemaPart::ChangeCounter))
                run(q, statement);
            run(q, QStringLiteral("commit"));
        } catch (const EDatabaseError&) {
            (void)q.exec(QStringLiteral("rollback"));
            return false;
        }
    } catch (const EDatabaseError&) {
        // Reached when the catalogue query or the begin failed: no transaction was started here,
        // so there is nothing to roll back.
        return false;
    }
    return true;
}

std::optional<qint64> changeCount(QSqlDatabase& db)
{
    if (engineOf(db) != Engine::Sqlite)
        return std::nullopt;
    static const QStringList kCounter = changeCounterObjects();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Every trigger has to be there: with one missing, some changes would leave the number as it
    // was and a reader would take old data for current.
    if (presentOf(q, kCounter) != kCounter.size())
        return std::nullopt;
    runStatement(q, QStringLiteral("select n from velmora_changes where id = 1"));
    if (!q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

const QList<RequiredObject>& requiredObjects()
{
    static const QList<RequiredObject> kObjects{
        {QStringLiteral("tab_id_name"),
         false,
         {QStringLiteral("produ_id"), QStringLiteral("line_id"), QStringLiteral("tow_name"), QStringLiteral("ABC")}},
        {QStringLiteral("tab_line_info"), false, {QStringLiteral("line_id"), QStringLiteral("line_name")}},
        {QStringLiteral("tab_cust_info"),
         false,
         {QStringLiteral("cust_name"), QStringLiteral("add"), QStringLiteral("tel_num")}},
        {QStringLiteral("v_charge_info"),
         true,
         {QStringLiteral("produ_id"), QStringLiteral("line_id"), QStringLiteral("line_name"),
          QStringLiteral("tow_name"), QStringLiteral("ABC"), QStringLiteral("charge_time"), QStringLiteral("bett_con"),
          QStringLiteral("take_date")}},
    };
    return kObjects;
}

QStringList missingObjects(QSqlDatabase& db)
{
    return missingObjects(db, requiredObjects());
}

QStringList missingObjects(QSqlDatabase& db, const QList<RequiredObject>& objects)
{
    QStringList missing;
    QSqlQuery q(db);
    for (const RequiredObject& object : objects) {
        QStringList present;
        // PostgreSQL looks in the current schema only, so an object elsewhere on the search path
        // is reported missing. On SQLite the inner select finds the name as stored, for tables and
        // views alike.
        runStatement(q,
                     engineOf(db) == Engine::Postgres
                         ? QStringLiteral("select column_name from information_schema.columns "
                                          "where table_schema = current_schema() and lower(table_name) = lower(?) "
                                          "order by ordinal_position")
                         : QStringLiteral("select name from pragma_table_info((select name from sqlite_master "
                                          "where type in ('table','view') and lower(name) = lower(?) limit 1))"),
                     {object.name});
        // Both sides are compared in lower case because PostgreSQL folds unquoted names: a column
        // created as ABC is listed there as abc.
        while (q.next())
            present << q.value(0).toString().toLower();
        if (present.isEmpty()) {
            // An absent object gives one entry, without a further one for each of its columns.
            missing << (object.view ? QStringLiteral("view %1") : QStringLiteral("table %1")).arg(object.name);
            continue;
        }
        for (const QString& column : object.columns) {
            if (!present.contains(column.toLower()))
                missing << QStringLiteral("column %1.%2").arg(object.name, column);
        }
    }
    return missing;
}

QSqlDatabase openToolDatabase(const QString& pathOrUri, const QString& connectionName, bool create)
{
    if (!isPostgresUri(pathOrUri)) {
        // In the words of the tool's language (tools/cli/Translations.h);
        // the window installs no translation.
        if (pathOrUri.isEmpty())
            throw EDatabaseError(QCoreApplication::translate("Storage", "no database path given"));
        // Without create, a missing file ends here, before any connection is opened. A PostgreSQL
        // URI skips both checks, so its problems surface in openConnection.
        if (!create && !QFileInfo::exists(pathOrUri))
            throw EDatabaseError(
                QCoreApplication::translate("Storage", "%1: no such file").arg(shownDatabase(pathOrUri)));
    }
    OpenSettings settings;
    settings.create = create;
    return openConnection(pathOrUri, connectionName, settings);
}

}  // namespace storage
