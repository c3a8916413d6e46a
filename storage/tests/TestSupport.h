// Fixtures for the storage tests: scratch directories, small SQLite databases
// with our schema, and fresh PostgreSQL databases on the test server.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace storage::testing {

// A QCoreApplication for the SQL drivers, made once per test program.
void ensureApp();

// Creates an SQLite file with our schema (indexes included) and a few rows:
// three lines, four devices, one customer, five readings.
void makeSqliteFixture(const QString& path, bool withRows = true);

// Runs statements on an SQLite file or a PostgreSQL URI.
void execOn(const QString& pathOrUri, const QStringList& statements);

// The test server's URI, or empty (the test should skip).
QString pgBaseUri();

// A database of its own on the test server for one test, dropped at the end.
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

}  // namespace storage::testing

// Skips the test when no PostgreSQL test server is there.
#define VELMORA_REQUIRE_PG()                                                                   \
    do {                                                                                       \
        if (storage::testing::pgBaseUri().isEmpty())                                           \
            GTEST_SKIP() << "VELMORA_TEST_PG_URI is not set: start scripts/pg-test-server.sh " \
                            "(scripts/test.sh does) to run the PostgreSQL cases";              \
    } while (0)
