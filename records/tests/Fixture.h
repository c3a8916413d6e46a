// A small discharge-record database for the tests on the shipped schema: the
// line table, the device register and the readings, joined by the real
// v_charge_info. On SQLite, or on PostgreSQL in a schema of its own when
// VELMORA_TEST_PG_URI is set. As in the program's schema, SQLite keeps
// take_date as text 'YYYY-MM-DD HH:MM:SS'.
#pragma once

#include "SqlText.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace records::testing {

using storage::Engine;
using storage::testing::postgresAvailable;

inline void exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    if (values.isEmpty()) {
        if (!q.exec(sql))
            throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
        return;
    }
    if (!q.prepare(sql))
        throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
    for (const auto& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
}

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

// Boundary days 2017-01-02 (start) and 2017-01-05 (end).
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

// A record of the view, as the fixture writes it into the three tables.
class Database {
public:
    explicit Database(Engine engine) : m_database(engine)
    {
        m_database.makeFixture(false);
        QSqlDatabase& d = db();
        d.transaction();
        exec(d, "insert into tab_line_info (line_id, line_name) values ('1', '线路一')");
        exec(d, "insert into tab_line_info (line_id, line_name) values ('2', 'O''Neil线')");
        exec(d, "insert into tab_line_info (line_id, line_name) values ('3', '空线')");
        for (const Row& r : kRows)
            insert(r);
        d.commit();
    }

    // A reading, with its device registered (once per product number) and
    // its line when the line table lacks it.
    void insert(const Row& r)
    {
        QSqlDatabase& d = db();
        const QString produ = QString::fromUtf8(r.produ);
        const QString line = QString::fromUtf8(r.line);
        if (!exists(d, "select 1 from tab_line_info where line_id = ?", line))
            exec(d, "insert into tab_line_info (line_id, line_name) values (?, ?)",
                 {line, QString::fromUtf8(r.lineName)});
        if (!exists(d, "select 1 from tab_id_name where produ_id = ?", produ))
            exec(d, "insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)",
                 {produ, line, text(r.tower), QString::fromUtf8(r.abc)});
        exec(d, "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values (?, ?, ?, ?)",
             {produ, r.count, text(r.battery), QString::fromUtf8(r.stamp)});
    }

    // count readings of unregistered devices <prefix>0, <prefix>1, ... with
    // charge_time 0, 1, ..., in one transaction.
    void addReadings(int count, const QString& prefix, const char* stamp = "2018-01-01 00:00:00")
    {
        QSqlDatabase& d = db();
        d.transaction();
        for (int i = 0; i < count; ++i)
            exec(d, "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values (?, ?, 'ok', ?)",
                 {prefix + QString::number(i), i, QString::fromLatin1(stamp)});
        d.commit();
    }

    QSqlDatabase& db() { return m_database.db(); }
    Engine engine() const { return m_database.engine(); }

private:
    static QVariant text(const char* value)
    {
        return value ? QVariant(QString::fromUtf8(value)) : QVariant(QMetaType::fromType<QString>());
    }
    static bool exists(QSqlDatabase& d, const char* sql, const QString& value)
    {
        QSqlQuery q(d);
        q.prepare(QString::fromUtf8(sql));
        q.addBindValue(value);
        if (!q.exec())
            throw std::runtime_error((QString::fromUtf8(sql) + ": " + q.lastError().text()).toStdString());
        return q.next();
    }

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
inline DeskWrite writeFromAnotherDesk(const QSqlDatabase& like, const QStringList& statements, int waitMs = 1000)
{
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("desk%1").arg(++serial);
    const QString driver = like.driverName(), file = like.databaseName(), host = like.hostName(),
                  user = like.userName(), password = like.password();
    const int port = like.port();
    QString options = like.connectOptions();
    if (driver == QLatin1String("QSQLITE"))
        options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(waitMs);
    DeskWrite result;
    std::atomic<bool> done{false};
    std::thread desk([&] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
            db.setDatabaseName(file);
            db.setHostName(host);
            db.setPort(port);
            db.setUserName(user);
            db.setPassword(password);
            db.setConnectOptions(options);
            if (!db.open()) {
                result.error = db.lastError().text();
            } else {
                QElapsedTimer clock;
                clock.start();
                result.ok = true;
                for (const QString& sql : statements) {
                    QSqlQuery q(db);
                    if (!q.exec(sql)) {
                        result.ok = false;
                        result.error = q.lastError().text();
                        break;
                    }
                }
                result.ms = clock.elapsed();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        done = true;
    });
    while (!done) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    desk.join();
    return result;
}

}  // namespace records::testing
