/*
 * Builds and tears down scratch databases for tests, on SQLite files or in PostgreSQL schemas.
 * Fixtures, roles and write refusals are lists of SQL statements that go through execOn(), which
 * runs a list on one short-lived connection and throws on the first failure. TestDatabase picks
 * the engine and opens a lasting connection only when db() is first called. Connection names come
 * from one shared counter, and a connection's handles and queries must be gone before its name is
 * removed from Qt's registry.
 */
#include "TestSupport.h"

#include "DataSet.h"
#include "Schema.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace storage::testing {

void ensureApp()
{
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these must outlast the call.
        static int argc = 1;
        static char name[] = "velmora_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    // A missing /dev/shm fails isDir(), which leads to the ordinary temporary directory.
    // QTemporaryDir replaces the XXXXXX with characters of its own.
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return base + QStringLiteral("/velmora-storage-XXXXXX");
}

namespace {

QString nextConnectionName()
{
    // Qt registers connections by name for the whole process, and adding a name again replaces the
    // earlier connection. The atomic counter gives fixture_0, fixture_1 and so on, even across
    // threads; relaxed order is enough because only uniqueness matters.
    static QAtomicInt counter;
    return QStringLiteral("fixture_%1").arg(counter.fetchAndAddRelaxed(1));
}

QStringList fixtureRows()
{
    // Lines come before the devices that name them, and devices before their readings, so keep
    // this order. The values include edge cases: a lower-case 'a' beside 'A', times at exactly
    // midnight and one at 23:59:59. "add" is quoted because it is an SQL keyword.
    return {
        QStringLiteral("insert into tab_line_info (line_id, line_name) values "
                       "('L01', '东城线'), ('L02', '西山线'), ('L03', '南湖线')"),
        QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values "
                       "('201701020001', 'L01', '001号', 'A'), "
                       "('201701020002', 'L01', '001号', 'B'), "
                       "('201701020003', 'L02', '007号', 'C'), "
                       "('201701020004', 'L03', '012号', 'a')"),
        QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values "
                       "('示范供电公司', '人民路1号', '12345678')"),
        QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values "
                       "('201701020001', 3, '正常', '2017-01-02 00:00:00'), "
                       "('201701020001', 5, '正常', '2017-01-02 08:30:00'), "
                       "('201701020002', 1, '预警', '2017-01-03 00:00:00'), "
                       "('201701020003', 9, '正常', '2017-02-01 12:00:00'), "
                       "('201701020004', 2, '正常', '2017-03-01 23:59:59')"),
    };
}

}  // namespace

// Stops at the first statement that fails and throws its error text with the statement appended.
// With a transaction open, the earlier statements are rolled back too.
void execOn(const QString& pathOrUri, const QStringList& statements)
{
    ensureApp();
    const QString name = nextConnectionName();
    {
        QSqlDatabase db = openToolDatabase(pathOrUri, name, true);
        // One transaction: one sync to disk for the whole fixture. CREATE
        // DATABASE cannot run inside one.
        const bool inTransaction = !statements.join(u' ').contains(QLatin1String("database")) && db.transaction();
        QSqlQuery q(db);
        for (const QString& s : statements) {
            if (!q.exec(s)) {
                // Built before q is reset, since the reset discards the error.
                const QString message = q.lastError().text() + QStringLiteral(" in: ") + s;
                if (inTransaction)
                    db.rollback();
                q = QSqlQuery();
                db.close();
                throw EDatabaseError(message);
            }
        }
        // An active query would keep the connection in use; the inner block likewise ends db's
        // life before removeDatabase().
        q = QSqlQuery();
        if (inTransaction)
            db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void makeSqliteFixture(const QString& path, bool withRows)
{
    // Schema and rows go in one list, so execOn() can commit them together.
    QStringList all = schemaStatements(Engine::Sqlite);
    if (withRows)
        all += fixtureRows();
    execOn(path, all);
}

void removeChangeCounter(QSqlDatabase& db)
{
    QSqlQuery q(db);
    for (const QString& statement : schemaStatements(Engine::Sqlite, SchemaPart::ChangeCounter)) {
        // "CREATE TABLE|TRIGGER IF NOT EXISTS name ..."
        const QStringList words = statement.simplified().split(u' ');
        // For "CREATE TABLE IF NOT EXISTS t", word 1 is TABLE and word 5 is t, which gives "drop
        // TABLE if exists t". Statements that start otherwise are passed over.
        if (words.value(0) == QLatin1String("CREATE")
            && !q.exec(QStringLiteral("drop %1 if exists %2").arg(words.value(1), words.value(5))))
            throw EDatabaseError(q.lastError().text());
    }
}

QString pgBaseUri()
{
    return qEnvironmentVariable("VELMORA_TEST_PG_URI");
}

namespace {

// The same server and database as another user.
QString uriWithUser(const QString& base, const QString& user)
{
    QUrl url(base);
    QUrlQuery query(url);
    // The user may stand in the query or before the host. Both are cleared and the new one is set
    // in the query alone, so the two can't disagree.
    query.removeAllQueryItems(QStringLiteral("user"));
    query.addQueryItem(QStringLiteral("user"), user);
    url.setQuery(query);
    url.setUserName(QString());
    return url.toString();
}

}  // namespace

// A role and a schema of the same name: PostgreSQL's default search path
// ("$user", public) puts that schema first for that role, so the test's
// tables are its own while CREATE DATABASE (slow) is avoided.
PgDatabase::PgDatabase()
{
    static QAtomicInt counter;
    // The process id keeps test programs running at once apart, and the counter keeps databases
    // within one program apart, as in velmora_t_4711_0.
    m_name = QStringLiteral("velmora_t_%1_%2").arg(::getpid()).arg(counter.fetchAndAddRelaxed(1));
    execOn(pgBaseUri(),
           {QStringLiteral("create role %1 login").arg(m_name),
            QStringLiteral("create schema %1 authorization %1").arg(m_name)});
    m_uri = uriWithUser(pgBaseUri(), m_name);
}

PgDatabase::~PgDatabase()
{
    try {
        // The setting silences the notices of the cascading drop, which works because the whole
        // list shares one connection. PostgreSQL won't drop a role that still owns objects or
        // holds privileges, so "drop owned" comes before "drop role".
        execOn(pgBaseUri(),
               {QStringLiteral("set client_min_messages = warning"),
                QStringLiteral("drop schema if exists %1 cascade").arg(m_name),
                QStringLiteral("drop owned by %1").arg(m_name), QStringLiteral("drop role if exists %1").arg(m_name)});
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the program, so it becomes a test failure
        // instead.
        ADD_FAILURE() << "could not drop " << m_name.toStdString() << ": " << e.what();
    }
}

void PgDatabase::makeFixture(bool withRows)
{
    QStringList all = schemaStatements(Engine::Postgres);
    if (withRows)
        all += fixtureRows();
    // Runs as the new role, so unqualified table names land in its own schema.
    execOn(m_uri, all);
}

TestDatabase::TestDatabase(Engine engine) : m_engine(engine)
{
    ensureApp();
    if (engine == Engine::Postgres) {
        m_pg = std::make_unique<PgDatabase>();
        m_where = m_pg->uri();
    } else {
        m_dir = std::make_unique<QTemporaryDir>(scratchTemplate());
        if (!m_dir->isValid())
            throw EDatabaseError(QStringLiteral("no scratch directory: ") + m_dir->errorString());
        m_where = m_dir->filePath(QStringLiteral("velmora.db"));
    }
}

TestDatabase::~TestDatabase()
{
    // A name is set only once db() has opened a connection. This body runs before the members are
    // destroyed, so the connection is closed before the schema is dropped or the scratch directory
    // removed.
    if (!m_connectionName.isEmpty()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void TestDatabase::makeFixture(bool withRows)
{
    if (m_pg)
        m_pg->makeFixture(withRows);
    else
        makeSqliteFixture(m_where, withRows);
}

QSqlDatabase& TestDatabase::db()
{
    if (m_connectionName.isEmpty()) {
        const QString name = nextConnectionName();
        m_db = openToolDatabase(m_where, name, true);
        // Stored only after the open succeeded: if openToolDatabase() throws, the name stays empty
        // and the next call tries again.
        m_connectionName = name;
    }
    return m_db;
}

// If the file can't be opened, the result keeps its defaults: not written, 0 ms.
TimedWrite timedWrite(const QString& path, const QString& sql)
{
    TimedWrite result;
    const QString name = nextConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QElapsedTimer clock;
            // Started after open(), so the time covers the statement and its wait for a lock, not
            // the connecting. 2,500,000 ns gives 2.5 ms.
            clock.start();
            QSqlQuery q(db);
            result.written = q.exec(sql);
            result.ms = double(clock.nsecsElapsed()) / 1e6;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

QString benchDir()
{
    const QString dir =
        qEnvironmentVariableIsSet("VELMORA_BENCH_DIR") ? qEnvironmentVariable("VELMORA_BENCH_DIR") : QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

void refuseWrites(const QString& location, const Refusal& r)
{
    // Column line_id with value 'bad' gives "new.line_id = 'bad'". The value is inserted as it
    // stands, so text must bring its own quotes.
    const QString when = r.column.isEmpty() ? QString() : QStringLiteral("new.%1 = %2").arg(r.column, r.value);
    const QString write = r.write == Write::Insert ? QStringLiteral("insert") : QStringLiteral("update");
    QString reason = r.reason;
    // The reason ends up inside an SQL string literal, where a quote is written twice: "can't"
    // becomes "can''t".
    reason.replace(u'\'', QLatin1String("''"));
    if (!isPostgresUri(location)) {
        // raise(abort) fails the statement and undoes the changes it had already made.
        execOn(location, {QStringLiteral("create trigger %1 before %2 on %3 %4 begin select raise(abort, '%5'); end")
                              .arg(r.name, write, r.table,
                                   when.isEmpty() ? QString() : QStringLiteral("when ") + when, reason)});
        return;
    }
    // The condition sits inside the function as an if block. "return new" lets the other rows
    // through, since a before-row trigger that returns null silently skips the row. The $$ quoting
    // spares the body a second doubling of quotes. The function must exist before the trigger that
    // names it.
    execOn(location,
           {QStringLiteral("create function %1() returns trigger language plpgsql as $$ begin %2 raise exception "
                           "'%3'; %4 return new; end $$")
                .arg(r.name, when.isEmpty() ? QString() : QStringLiteral("if ") + when + QStringLiteral(" then"),
                     reason, when.isEmpty() ? QString() : QStringLiteral("end if;")),
            QStringLiteral("create trigger %1 before %2 on %3 for each row execute function %1()")
                .arg(r.name, write, r.table)});
}

// PostgreSQL trigger names belong to their table, hence the "on" there. The trigger goes first
// because it depends on the function.
void allowWrites(const QString& location, const Refusal& r)
{
    if (!isPostgresUri(location))
        execOn(location, {QStringLiteral("drop trigger %1").arg(r.name)});
    else
        execOn(location, {QStringLiteral("drop trigger %1 on %2").arg(r.name, r.table),
                          QStringLiteral("drop function %1()").arg(r.name)});
}

}  // namespace storage::testing
