// A demo database of discharge records for the benchmarks, made once and
// kept: $VELMORA_BENCH_DIR (default /tmp/velmora-bench)/records-<rows>.db.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace demo {

inline QString benchDir()
{
    QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_BENCH_DIR"));
    // An unset variable and an empty one both come out as an empty string, so either gives the
    // default folder.
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/velmora-bench");
    QDir().mkpath(dir);
    return dir;
}

// Throws with the statement and the driver's message, so a failed step leaves ensureDemoDatabase
// before the marker file is written.
inline void run(QSqlQuery& q, const QString& sql)
{
    if (!q.exec(sql))
        throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
}

// 50 lines, 200 tower names shared by the lines, one reading a minute from
// 2016-01-01 on; indexes on the date and on line or tower with the date.
inline QString ensureDemoDatabase(int rows)
{
    const QString path = benchDir() + QStringLiteral("/records-%1.db").arg(rows);
    // The marker is created last, so a database whose making broke off has none and is made again
    // on the next call.
    const QString ready = path + QStringLiteral(".ready");
    if (QFile::exists(path) && QFile::exists(ready))
        return path;
    // A leftover partial file must go first, or the create table statements below would fail on
    // tables that already exist.
    QFile::remove(path);
    {
        // The inner block destroys the handle and both queries before removeDatabase, which needs
        // the connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo-make"));
        db.setDatabaseName(path);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery q(db);
        // No rollback journal and no syncing make the filling fast; a crash may ruin the file, but
        // then the marker is missing too.
        run(q, "pragma journal_mode = off");
        run(q, "pragma synchronous = off");
        run(q, "create table tab_line_info (line_id varchar(20), line_name varchar(50))");
        run(q, "create table charge_rows (produ_id varchar(20), line_id varchar(20), line_name varchar(50),"
               " tow_name varchar(50), ABC varchar(1), charge_time integer, bett_con varchar(20), take_date datetime)");
        run(q, "create view v_charge_info as select produ_id, line_id, line_name, tow_name, ABC, charge_time,"
               " bett_con, take_date from charge_rows");
        // One transaction holds all the inserts; otherwise SQLite would commit each row by itself.
        db.transaction();
        for (int l = 1; l <= 50; ++l)
            run(q, QStringLiteral("insert into tab_line_info values ('%1', '线路%1')").arg(l));
        QSqlQuery ins(db);
        ins.prepare(QStringLiteral("insert into charge_rows values (?, ?, ?, ?, ?, ?, ?, ?)"));
        // The fixed seed and the order of the draws (line, tower, charge_time) give the same rows
        // on every making.
        std::mt19937 rng(7);
        const QDateTime base(QDate(2016, 1, 1), QTime(0, 0));
        const char* phases[] = {"A", "B", "C"};
        for (int i = 0; i < rows; ++i) {
            const int line = 1 + int(rng() % 50);
            const int tower = 1 + int(rng() % 200);
            // Numbers run from P100000 to P129999 and then repeat: row 30000 is P100000 again.
            ins.bindValue(0, QStringLiteral("P%1").arg(100000 + i % 30000));
            ins.bindValue(1, QString::number(line));
            ins.bindValue(2, QStringLiteral("线路%1").arg(line));
            ins.bindValue(3, QStringLiteral("%1#").arg(tower));
            ins.bindValue(4, QString::fromLatin1(phases[i % 3]));
            ins.bindValue(5, int(rng() % 5000));
            ins.bindValue(6, (i % 17) ? QStringLiteral("正常") : QStringLiteral("欠压"));
            // Row 1440 falls on 2016-01-02 00:00:00. The text sorts in time order, and the 64-bit
            // product cannot overflow as an int would.
            ins.bindValue(7, base.addSecs(qint64(i) * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            if (!ins.exec())
                throw std::runtime_error(ins.lastError().text().toStdString());
        }
        db.commit();
        // Building the indexes after the rows spares updating them on every insert.
        run(q, "create index ix_charge_date on charge_rows (take_date)");
        run(q, "create index ix_charge_line on charge_rows (line_id, take_date)");
        run(q, "create index ix_charge_tower on charge_rows (tow_name, take_date)");
        run(q, "analyze");
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo-make"));
    QFile f(ready);
    f.open(QIODevice::WriteOnly);
    return path;
}

// Peak resident memory since the last reset, in MB (Linux).
inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double peakMemoryMB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        // Skips the rest of the line, so the next word read is again a field name; key serves only
        // as a buffer here.
        std::getline(status, key);
    }
    return 0;
}

}  // namespace demo
