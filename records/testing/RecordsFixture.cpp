/*
 * Fills a database with lines, towers and charge readings for tests, and plays a second client
 * writing to the same database. The Database constructor prepares the fixture and then stores the
 * seed rows through insert; addReadings appends bulk readings afterwards. These go through exec,
 * which turns an SQL failure into an exception, whereas writeFromAnotherDesk hands its failures
 * back in a DeskWrite.
 */
#include "RecordsFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace records::testing {

namespace {

// A null pointer becomes a null of string type, so it is bound as NULL and stays distinct from an
// empty string.
QVariant text(const char* value)
{
    return value ? QVariant(QString::fromUtf8(value)) : QVariant(QMetaType::fromType<QString>());
}

bool exists(QSqlDatabase& d, const char* sql, const QString& value)
{
    QSqlQuery q(d);
    q.prepare(QString::fromUtf8(sql));
    q.addBindValue(value);
    if (!q.exec())
        throw std::runtime_error((QString::fromUtf8(sql) + ": " + q.lastError().text()).toStdString());
    return q.next();
}

}  // namespace

// Without values the text runs directly; otherwise it is prepared and the values are bound by
// position, so their order must match the placeholders.
void exec(QSqlDatabase& db, const QString& sql, const QVariantList& values)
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

Database::Database(Engine engine) : m_database(engine)
{
    m_database.makeFixture(false);
    QSqlDatabase& d = db();
    d.transaction();
    exec(d, "insert into tab_line_info (line_id, line_name) values ('1', '线路一')");
    exec(d, "insert into tab_line_info (line_id, line_name) values ('2', 'O''Neil线')");
    // The doubled quote is SQL's escape: the stored name contains a single apostrophe.
    exec(d, "insert into tab_line_info (line_id, line_name) values ('3', '空线')");
    for (const Row& r : kRows)
        insert(r);
    d.commit();
}

// Adds the line and the tower before the reading that refers to them, each only if its id is new.
// The first row for an id wins: a later one with another line name or tower changes nothing there,
// but its reading is still added.
void Database::insert(const Row& r)
{
    QSqlDatabase& d = db();
    const QString produ = QString::fromUtf8(r.produ);
    const QString line = QString::fromUtf8(r.line);
    if (!exists(d, "select 1 from tab_line_info where line_id = ?", line))
        exec(d, "insert into tab_line_info (line_id, line_name) values (?, ?)", {line, QString::fromUtf8(r.lineName)});
    if (!exists(d, "select 1 from tab_id_name where produ_id = ?", produ))
        exec(d, "insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)",
             {produ, line, text(r.tower), QString::fromUtf8(r.abc)});
    exec(d, "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values (?, ?, ?, ?)",
         {produ, r.count, text(r.battery), QString::fromUtf8(r.stamp)});
}

// Prefix "x" with count 3 gives ids x0, x1, x2 and charge_time 0, 1, 2, all with the same stamp.
// Only tab_charge is written; no tab_id_name rows are added for these ids.
void Database::addReadings(int count, const QString& prefix, const char* stamp)
{
    QSqlDatabase& d = db();
    d.transaction();
    for (int i = 0; i < count; ++i)
        exec(d, "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values (?, ?, 'ok', ?)",
             {prefix + QString::number(i), i, QString::fromLatin1(stamp)});
    d.commit();
}

DeskWrite writeFromAnotherDesk(const QSqlDatabase& like, const QStringList& statements, int waitMs)
{
    // Gives each call its own connection name, since Qt would replace an existing connection of
    // the same name.
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("desk%1").arg(++serial);
    // Copied before the thread starts, because a Qt connection may be used only in the thread that
    // created it.
    const QString driver = like.driverName(), file = like.databaseName(), host = like.hostName(),
                  user = like.userName(), password = like.password();
    const int port = like.port();
    QString options = like.connectOptions();
    // For SQLite waitMs becomes the time to wait on a lock, replacing the copied options; 200
    // gives QSQLITE_BUSY_TIMEOUT=200. Other drivers keep the options of like and ignore waitMs.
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
                // Holds unless a statement fails, so an empty list counts as success. The first
                // failure ends the run, and ms covers the statements alone, not the opening.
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
        // The inner block has ended by now, so no handle to the connection remains; Qt warns if
        // one is still in use at removal.
        QSqlDatabase::removeDatabase(name);
        done = true;
    });
    // Keeps the caller's events running while the other desk may be waiting for a lock. The result
    // is read only after the join, so it needs no lock of its own.
    while (!done) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    desk.join();
    return result;
}

}  // namespace records::testing
