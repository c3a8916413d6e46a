// Support for the tests and benchmarks of the database layer and of the
// modules above it: the application object the SQL drivers need, scratch
// databases on either engine built from the shipped schema, the few fixture
// rows, and the PostgreSQL test server.
#pragma once

#include "Schema.h"
#include "SqlText.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace storage::testing {

// The engines a test runs on are the program's own (storage::Engine); this
// names them in the test list.
inline std::string engineName(const ::testing::TestParamInfo<Engine>& info)
{
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

// The application object (the SQL drivers and the event loop need one), made
// once per program and kept to its end.
void ensureApp();

// Template for scratch directories: in memory (/dev/shm) when there is one,
// since every SQLite commit syncs the disk and a test makes many.
QString scratchTemplate();

// Creates an SQLite file with our schema (indexes included) and a few rows:
// three lines, four devices, one customer, five readings.
void makeSqliteFixture(const QString& path, bool withRows = true);

// Takes SQLite's change counter (its table and triggers) out of db, as a
// database made before it has none. Throws EDatabaseError.
void removeChangeCounter(QSqlDatabase& db);

// Runs statements on an SQLite file or a PostgreSQL URI.
void execOn(const QString& pathOrUri, const QStringList& statements);

// The test server's URI, or empty (the test should skip).
QString pgBaseUri();
inline bool postgresAvailable()
{
    return !pgBaseUri().isEmpty();
}

// A schema of its own on the test server for one test (reached through a
// role of the same name), dropped at the end.
class PgDatabase {
public:
    PgDatabase();  // empty database
    ~PgDatabase();
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;
    QString uri() const { return m_uri; }
    void makeFixture(bool withRows = true);

private:
    QString m_name;
    QString m_uri;
};

// A scratch database on one engine, empty until a schema is made: an SQLite
// file in a scratch directory, or a PgDatabase (the test server must be
// there: check postgresAvailable() first).
class TestDatabase {
public:
    explicit TestDatabase(Engine engine);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Engine engine() const { return m_engine; }
    // The SQLite file's path or the PostgreSQL URI, as the start-up file holds it.
    QString where() const { return m_where; }

    // Our schema from the shipped schema files, with the few fixture rows
    // (makeSqliteFixture's) or without any.
    void makeFixture(bool withRows = true);

    // A connection of its own on the database (opened; removed with this
    // object). Throws EDatabaseError.
    QSqlDatabase& db();

private:
    Engine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PgDatabase> m_pg;
    QString m_where;
    QString m_connectionName;
    QSqlDatabase m_db;
};

// Where the benchmarks keep their databases and files between runs:
// $VELMORA_BENCH_DIR, by default the temporary directory.
QString benchDir();
// Another program's write: one statement on a connection of its own to an
// SQLite file, made on the calling thread, with SQLite's usual 5 s wait for a
// lock. How long the statement took until it was done or failed ("database
// is locked").
struct TimedWrite {
    bool written = false;
    double ms = 0;
};
TimedWrite timedWrite(const QString& path, const QString& sql);

// The database refuses writes on a table, as a server may refuse them for
// a rule or a right of its own, to show what a program does then.
enum class Write { Insert, Update };
struct Refusal {
    QString name;  // of the trigger (and of its function on PostgreSQL)
    QString table;
    Write write = Write::Insert;
    // Only rows whose new `column` equals `value` (an SQL literal, e.g.
    // "4242" or "'bad'"); every row when empty.
    QString column = {};
    QString value = {};
    // The engine's message for a refused row, on either engine.
    QString reason = QStringLiteral("refused by the test");
};
// On SQLite a trigger raising `reason`; on PostgreSQL a trigger function
// raising it. `location` is an SQLite path or a PostgreSQL URI.
void refuseWrites(const QString& location, const Refusal& refusal);
// Takes the refusal away again.
void allowWrites(const QString& location, const Refusal& refusal);

}  // namespace storage::testing

// Skips the test when no PostgreSQL test server is there.
#define VELMORA_REQUIRE_PG()                                                                                           \
    do {                                                                                                               \
        if (!storage::testing::postgresAvailable())                                                                    \
            GTEST_SKIP() << "VELMORA_TEST_PG_URI is not set: start scripts/pg-test-server.sh "                         \
                            "(scripts/test.sh does) to run the PostgreSQL cases";                                      \
    } while (0)

// Skips the test when the engine's test server is not there (SQLite always is).
#define VELMORA_REQUIRE_ENGINE(engine)                                                                                 \
    do {                                                                                                               \
        if ((engine) == storage::Engine::Postgres)                                                                     \
            VELMORA_REQUIRE_PG();                                                                                      \
    } while (0)

namespace storage::testing {

// A case run on each engine: SQLite, and PostgreSQL when the test server is
// there (skipped, saying why, when it is not). A fixture deriving from it
// that has a SetUp of its own calls OnEachEngine::SetUp() first and returns
// when IsSkipped(). Instantiate it with VELMORA_ON_EACH_ENGINE(Fixture).
class OnEachEngine : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override { VELMORA_REQUIRE_ENGINE(GetParam()); }
    Engine engine() const { return GetParam(); }
};

}  // namespace storage::testing

#define VELMORA_ON_EACH_ENGINE(fixture)                                                                                \
    INSTANTIATE_TEST_SUITE_P(Engines, fixture, ::testing::Values(storage::Engine::Sqlite, storage::Engine::Postgres),  \
                             storage::testing::engineName)
