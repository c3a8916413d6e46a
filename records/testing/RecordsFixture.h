// A small discharge-record database for the tests on the shipped schema: the
// line table, the device register and the readings, joined by the real
// v_charge_info. On SQLite, or on PostgreSQL in a schema of its own when
// VELMORA_TEST_PG_URI is set. As in the program's schema, SQLite keeps
// take_date as text 'YYYY-MM-DD HH:MM:SS'.
#pragma once

#include "SqlText.h"
#include "TestSupport.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace records::testing {

using storage::Engine;
using storage::testing::postgresAvailable;

// Runs one statement, with values bound in order when given; throws
// std::runtime_error naming the statement when it fails.
void exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

struct Row {
    const char* produ;
    const char* line;
    const char* lineName;
    const char* tower;  // nullptr: NULL
    const char* abc;
    int count;
    const char* battery;  // nullptr: NULL
    const char* stamp;
};

// Boundary days 2017-01-02 (start) and 2017-01-05 (end), the end whole.
inline const Row kRows[] = {
    {"P1", "1", "线路一", "T1", "A", 3, "正常", "2017-01-02 00:00:00"},
    {"P2", "1", "线路一", "T2", "B", 4, "正常", "2017-01-02 13:00:00"},
    {"P3", "2", "O'Neil线", "T1", "C", 5, "欠压", "2017-01-05 00:00:00"},
    {"P4", "2", "O'Neil线", "T1", "A", 6, "正常", "2017-01-05 08:30:00"},
    {"P5", "1", "线路一", "", "B", 7, "正常", "2017-01-03 10:00:00"},
    {"P6", "2", "O'Neil线", "T'3", "C", 8, "正常", "2017-01-04 12:00:00"},
    {"P7", "1", "线路一", "T1", "A", 9, "正常", "2017-01-01 23:59:59"},
    {"P8", "1", "线路一", "T2", "A", 10, nullptr, "2017-01-03 00:00:01"},
};

// The fixture database: three lines (one without devices) and kRows, each a
// record of the view as it writes them into the three tables.
class Database {
public:
    explicit Database(Engine engine);

    // A reading, with its device registered (once per product number) and
    // its line when the line table lacks it.
    void insert(const Row& r);
    // count readings of unregistered devices <prefix>0, <prefix>1, ... with
    // charge_time 0, 1, ..., in one transaction.
    void addReadings(int count, const QString& prefix, const char* stamp = "2018-01-01 00:00:00");

    QSqlDatabase& db() { return m_database.db(); }
    Engine engine() const { return m_database.engine(); }

private:
    storage::testing::TestDatabase m_database;
};

// What a write by another program or desk came to.
struct DeskWrite {
    bool ok = false;
    QString error;
    qint64 ms = 0;  // from the first statement to the end of the last
};

// Runs statements on a connection of its own, on a thread of its own, as
// another program on the same database would, while this thread keeps its
// event loop turning. On SQLite the connection waits at most waitMs for the
// file's lock, then fails with "database is locked".
DeskWrite writeFromAnotherDesk(const QSqlDatabase& like, const QStringList& statements, int waitMs = 1000);

}  // namespace records::testing
