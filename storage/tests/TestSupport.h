// Fixtures for the storage tests: scratch directories, small SQLite databases
// with our schema, and fresh PostgreSQL databases on the test server.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace storage::testing {

// The engines a test runs on, and their names in the test list.
enum class Which { Sqlite, Postgres };

inline std::string engineName(const ::testing::TestParamInfo<Which>& info)
{
    return info.param == Which::Sqlite ? "Sqlite" : "Postgres";
}

// A QCoreApplication for the SQL drivers, made once per test program.
void ensureApp();

// Template for scratch directories: in memory (/dev/shm) when there is one,
// since every SQLite commit syncs the disk and a test makes many.
QString scratchTemplate();

// Creates an SQLite file with our schema (indexes included) and a few rows:
// three lines, four devices, one customer, five readings.
void makeSqliteFixture(const QString& path, bool withRows = true);

// Runs statements on an SQLite file or a PostgreSQL URI.
void execOn(const QString& pathOrUri, const QStringList& statements);

// The test server's URI, or empty (the test should skip).
QString pgBaseUri();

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

}  // namespace storage::testing

// Skips the test when no PostgreSQL test server is there.
#define VELMORA_REQUIRE_PG()                                                                   \
    do {                                                                                       \
        if (storage::testing::pgBaseUri().isEmpty())                                           \
            GTEST_SKIP() << "VELMORA_TEST_PG_URI is not set: start scripts/pg-test-server.sh " \
                            "(scripts/test.sh does) to run the PostgreSQL cases";              \
    } while (0)
