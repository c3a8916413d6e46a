// velmora-collect killed with SIGKILL at each step of an exchange and started
// again, as its user service restarts it, the handheld sending its frame
// again until it hears "done": every frame is stored exactly once.
//
// The real program with its real pauses: each step is found from the log
// the program writes. Where a step passes too fast to be hit, the test holds
// the program there through the database: a lock the test keeps before the
// store, a trigger that never ends (SQLite) or sleeps (PostgreSQL) during it.
// Each start gets a new line, as a handheld plugged in anew: a pseudo-
// terminal that a killed holder left exclusive cannot be opened again by
// another user than root.
#include "CollectFixture.h"

#include "Handheld.h"
#include "Pty.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/types.h>

using namespace collect::testing;

namespace {

const QString kProgram = QStringLiteral(VELMORA_COLLECT);

// One start of the program on a line of its own, serving once it returns.
class Start {
public:
    explicit Start(const QString& database)
    {
        m_process.start(kProgram, {QStringLiteral("--port"), line.slaveName, QStringLiteral("--database"), database});
        QString err;
        QElapsedTimer t;
        t.start();
        while (!err.contains(QStringLiteral("serving")) && t.elapsed() < 10000
               && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(50);
            err += QString::fromUtf8(m_process.readAllStandardError());
        }
        m_serving = err.contains(QStringLiteral("serving"));
        m_startError = err;
        line.closeSlave();
    }
    ~Start()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool serving() const { return m_serving; }
    // What the program logged so far, for a failure's message.
    std::string log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardOutput());
        return (m_log + QString::fromUtf8(m_process.readAllStandardError())).toStdString();
    }
    std::string startError() const { return m_startError.toStdString(); }

    // Waits until the log holds the line starting with `text`.
    bool logged(const QString& text, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!has(text) && t.elapsed() < timeoutMs && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(20);
        return has(text);
    }

    // SIGKILL; true when the program died of it.
    bool kill()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
        return m_process.exitStatus() == QProcess::CrashExit;
    }

    download::testing::Pty line;

private:
    bool has(const QString& text)
    {
        m_log += QString::fromUtf8(m_process.readAllStandardOutput());
        // Each log line follows a time stamp of 24 characters.
        return m_log.contains(QStringLiteral(" ") + text);
    }

    QProcess m_process;
    QString m_log;
    QString m_startError;
    bool m_serving = false;
};

// The test keeps the readings table from the program: a write lock on
// SQLite, a lock that also keeps readers out on PostgreSQL.
class TableLock {
public:
    explicit TableLock(const TestDb& db) : m_name(QStringLiteral("crash_lock"))
    {
        QSqlDatabase c = storage::openToolDatabase(db.target(), m_name, false);
        m_query = std::make_unique<QSqlQuery>(c);
        const bool sqlite = db.engine() == Engine::Sqlite;
        m_held = m_query->exec(sqlite ? QStringLiteral("begin exclusive") : QStringLiteral("begin"))
            && (sqlite || m_query->exec(QStringLiteral("lock table tab_charge in access exclusive mode")));
    }
    ~TableLock()
    {
        m_query->exec(QStringLiteral("rollback"));
        m_query.reset();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool held() const { return m_held; }

private:
    QString m_name;
    std::unique_ptr<QSqlQuery> m_query;
    bool m_held = false;
};

// A trigger that holds the program inside its insert: on SQLite one that
// never ends, on PostgreSQL a long sleep. The server would end the
// transaction of a client gone once the statement is done; the test ends
// the sleeping server process itself rather than wait.
void stallInserts(const TestDb& db, bool on)
{
    if (db.engine() == Engine::Sqlite) {
        db.exec(on ? QStringList{QStringLiteral("create view stall as with recursive n(i) as "
                                                "(select 1 union all select i + 1 from n) select i from n"),
                                 QStringLiteral("create trigger stall after insert on tab_charge "
                                                "begin select count(*) from stall; end")}
                   : QStringList{QStringLiteral("drop trigger stall"), QStringLiteral("drop view stall")});
    } else {
        db.exec(on ? QStringList{QStringLiteral("create function stall() returns trigger language plpgsql as "
                                                "$$ begin perform pg_sleep(60); return null; end $$"),
                                 QStringLiteral("create trigger stall after insert on tab_charge "
                                                "for each statement execute function stall()")}
                   : QStringList{QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                                "where usename = current_user and wait_event = 'PgSleep'"),
                                 // Waits until the killed program's transaction is over.
                                 QStringLiteral("drop trigger stall on tab_charge"),
                                 QStringLiteral("drop function stall()")});
    }
}

// True once the program is held inside its insert.
bool waitStalled(const TestDb& db)
{
    const QString name = QStringLiteral("crash_probe");
    bool stalled = false;
    {
        QSqlDatabase c;
        if (db.engine() == Engine::Sqlite) {
            // No busy wait: a write lock that is taken shows at once.
            c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            c.setDatabaseName(db.target());
            c.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            c.open();
        } else {
            c = storage::openToolDatabase(db.target(), name, false);
        }
        QSqlQuery q(c);
        QElapsedTimer t;
        t.start();
        while (!stalled && t.elapsed() < 20000) {
            if (db.engine() == Engine::Sqlite) {
                stalled = !q.exec(QStringLiteral("begin immediate"));
                if (!stalled)
                    q.exec(QStringLiteral("rollback"));
            } else {
                stalled = q.exec(QStringLiteral("select count(*) from pg_stat_activity "
                                                "where usename = current_user and wait_event = 'PgSleep'"))
                    && q.next() && q.value(0).toInt() == 1;
            }
            if (!stalled)
                QThread::msleep(20);
        }
    }
    QSqlDatabase::removeDatabase(name);
    // On SQLite the lock is taken before the look for a repeat; the insert
    // follows within a millisecond.
    if (stalled && db.engine() == Engine::Sqlite)
        QThread::msleep(200);
    return stalled;
}

std::string bytesOf(const std::vector<download::ChargeRecord>& records)
{
    const auto f = download::buildDataFrame(records);
    return std::string(f.begin(), f.end());
}

// The rows without their stamps.
std::vector<Row> unstamped(std::vector<Row> rows)
{
    for (Row& r : rows)
        r.stamp.clear();
    return rows;
}

enum class KillAt { PauseBeforeRun, FrameArrived, Storing, Committed, PauseBeforeDone, DoneSent };

struct Step {
    const char* name;
    KillAt at;
    bool storedWhenKilled;
};

const Step kSteps[] = {
    {"in the pause before run", KillAt::PauseBeforeRun, false},
    {"the frame checked, its store kept waiting", KillAt::FrameArrived, false},
    {"inside the insert", KillAt::Storing, false},
    {"just after the commit", KillAt::Committed, true},
    {"in the pause before done, after the commit", KillAt::PauseBeforeDone, true},
    {"after done", KillAt::DoneSent, true},
};

using CrashTest = storage::testing::OnEachEngine;

}  // namespace

TEST_P(CrashTest, KilledAtEachStepEveryFrameStoredOnce)
{
    TestDb db(GetParam());
    std::vector<Row> expected;
    int round = 0;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        // A frame of its own for each step: no step's frame is a repeat of another's.
        auto records = download::handheld::sampleRecords(9);
        for (auto& r : records)
            r.DischargeCount = static_cast<uint16_t>(r.DischargeCount + 1000 * ++round);
        const std::string frame = bytesOf(records);
        bool heardDone = false;
        {
            Start first(db.target());
            ASSERT_TRUE(first.serving()) << first.startError();
            std::unique_ptr<TableLock> lock;
            if (step.at == KillAt::FrameArrived) {
                lock = std::make_unique<TableLock>(db);
                ASSERT_TRUE(lock->held());
            }
            if (step.at == KillAt::Storing)
                stallInserts(db, true);
            first.line.write("req");
            if (step.at == KillAt::PauseBeforeRun) {
                ASSERT_TRUE(first.logged(QStringLiteral("延时1秒钟")));
            } else {
                ASSERT_EQ(first.line.read(3, 20000), "run");
                first.line.write(frame);
                switch (step.at) {
                case KillAt::FrameArrived: ASSERT_TRUE(first.logged(QStringLiteral("数据校验正确"))); break;
                case KillAt::Storing: ASSERT_TRUE(waitStalled(db)); break;
                case KillAt::Committed: ASSERT_TRUE(first.logged(QStringLiteral("已保存9条记录"))); break;
                case KillAt::PauseBeforeDone:
                    ASSERT_TRUE(first.logged(QStringLiteral("延时3秒钟")));
                    QThread::msleep(1500);
                    break;
                case KillAt::DoneSent:
                    ASSERT_EQ(first.line.read(4, 20000), "done");
                    heardDone = true;
                    break;
                case KillAt::PauseBeforeRun: break;
                }
            }
            EXPECT_TRUE(first.kill());
            lock.reset();
            if (step.at == KillAt::Storing)
                stallInserts(db, false);
        }
        const std::vector<Row> frameRows = unstamped(expectedRows(records, QString()));
        std::vector<Row> nowExpected = expected;
        if (step.storedWhenKilled)
            nowExpected.insert(nowExpected.end(), frameRows.begin(), frameRows.end());
        EXPECT_EQ(unstamped(db.rows()), nowExpected) << "as the program was killed";

        // Started again: the handheld that heard no "done" sends the frame
        // again, a few times if it must, until it hears it.
        Start again(db.target());
        ASSERT_TRUE(again.serving()) << again.startError();
        if (!heardDone) {
            download::handheld::Options o;
            // A slow machine only makes the waits longer, never a fault.
            o.runTimeoutMs = 20000;
            o.doneTimeoutMs = 20000;
            bool done = false;
            std::string attempts;
            for (int attempt = 0; attempt < 3 && !done; ++attempt) {
                const auto outcome =
                    download::handheld::playExchange(again.line.master, download::buildDataFrame(records), o);
                done = outcome.ok;
                attempts += outcome.message + "\n";
            }
            ASSERT_TRUE(done) << attempts << again.log();
            // A frame stored before the kill is known again from the table.
            EXPECT_TRUE(again.logged(step.storedWhenKilled ? QStringLiteral("重复的数据包：")
                                                           : QStringLiteral("已保存9条记录到数据库")));
        }
        expected.insert(expected.end(), frameRows.begin(), frameRows.end());
        EXPECT_EQ(unstamped(db.rows()), expected);
    }
}

VELMORA_ON_EACH_ENGINE(CrashTest);
