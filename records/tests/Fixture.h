// A small discharge-record database for the tests, on SQLite or (when
// VELMORA_TEST_PG_URI is set) on PostgreSQL in a schema of its own. As in the
// program's schema, SQLite keeps take_date as text 'YYYY-MM-DD HH:MM:SS'.
#pragma once

#include "SqlText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <memory>
#include <stdexcept>

namespace fixture {

enum class Engine { SQLite, Postgres };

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

class Database {
public:
    explicit Database(Engine engine) : m_engine(engine)
    {
        static std::atomic<int> serial{0};
        m_name = QStringLiteral("fixture%1").arg(++serial);
        if (engine == Engine::SQLite) {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            m_db.setDatabaseName(m_dir.filePath(QStringLiteral("records.db")));
        } else {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            storage::applyPostgresUri(m_db, QString::fromLocal8Bit(qgetenv("VELMORA_TEST_PG_URI")));
            // Every connection made from this one (the query component clones
            // it for its cursors) works in the fixture's own schema.
            m_schema = QStringLiteral("velmora_rec_%1_%2").arg(QCoreApplication_pid()).arg(serial.load());
            const QString path = QStringLiteral("options=-csearch_path=") + m_schema;
            m_db.setConnectOptions(m_db.connectOptions().isEmpty() ? path
                                                                   : m_db.connectOptions() + u';' + path);
        }
        if (!m_db.open())
            throw std::runtime_error(m_db.lastError().text().toStdString());
        const QString stampType = engine == Engine::SQLite ? QStringLiteral("varchar(19)") : QStringLiteral("timestamp");
        if (engine == Engine::Postgres) {
            exec(m_db, QStringLiteral("drop schema if exists %1 cascade").arg(m_schema));
            exec(m_db, QStringLiteral("create schema %1").arg(m_schema));
        }
        exec(m_db, "create table tab_line_info (line_id varchar(20), line_name varchar(50))");
        exec(m_db, "create table charge_rows (produ_id varchar(20), line_id varchar(20), line_name varchar(50),"
                   " tow_name varchar(50), ABC varchar(1), charge_time integer, bett_con varchar(20), take_date "
                       + stampType + ")");
        exec(m_db, "create view v_charge_info as select produ_id, line_id, line_name, tow_name, ABC,"
                   " charge_time, bett_con, take_date from charge_rows");
        exec(m_db, "insert into tab_line_info values ('1', '线路一')");
        exec(m_db, "insert into tab_line_info values ('2', 'O''Neil线')");
        exec(m_db, "insert into tab_line_info values ('3', '空线')");
        for (const Row& r : kRows)
            insert(r);
    }

    void insert(const Row& r)
    {
        exec(m_db, "insert into charge_rows values (?, ?, ?, ?, ?, ?, ?, ?)",
             {QString::fromUtf8(r.produ), QString::fromUtf8(r.line), QString::fromUtf8(r.lineName),
              r.tower ? QVariant(QString::fromUtf8(r.tower)) : QVariant(QMetaType::fromType<QString>()),
              QString::fromUtf8(r.abc), r.count,
              r.battery ? QVariant(QString::fromUtf8(r.battery)) : QVariant(QMetaType::fromType<QString>()),
              QString::fromUtf8(r.stamp)});
    }

    ~Database()
    {
        if (m_engine == Engine::Postgres && m_db.isOpen()) {
            QSqlQuery q(m_db);
            q.exec(QStringLiteral("drop schema if exists %1 cascade").arg(m_schema));
        }
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    QSqlDatabase& db() { return m_db; }
    Engine engine() const { return m_engine; }

private:
    static long long QCoreApplication_pid();
    Engine m_engine;
    QTemporaryDir m_dir;
    QString m_name;
    QString m_schema;
    QSqlDatabase m_db;
};

inline long long Database::QCoreApplication_pid()
{
    return static_cast<long long>(::getpid());
}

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

inline bool postgresAvailable()
{
    return !qgetenv("VELMORA_TEST_PG_URI").isEmpty();
}

}  // namespace fixture
