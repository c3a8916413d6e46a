// The velmora-collect program from outside: its options and exit codes, the
// start-up file, --once, and a stop by SIGTERM in the middle of an exchange
// with the real pauses.
#include "CollectFixture.h"

#include "Handheld.h"
#include "Pty.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace collect::testing;

namespace {

// Starts the built program as a child process and judges it by its exit code, its two output
// streams, the pseudo-terminal and the rows it leaves in the database. Runs that should end by
// themselves go through runProgram. Serving runs must first pass waitServing, because only then is
// the port held and a "req" sure of a reader. From there the tests use the log on standard output
// to find the moment for a signal, and look at the rows after the program has ended.
const QString kProgram = QStringLiteral(VELMORA_COLLECT);

// The code stays -1 for a run that was killed or crashed, so it can never match an expected exit
// code.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

Result runProgram(const QStringList& args, const QString& workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(kProgram, args);
    // A program that hangs is killed after 10 seconds; the second wait collects it, so that its
    // exit status and last output can be read below.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The pseudo-terminal's master plays the handheld; the slave stays open until
// the program holds the port, so the line never hangs up meanwhile.
using Line = download::testing::Pty;

// Waits until velmora-collect serves its port.
void waitServing(QProcess& p)
{
    QString err;
    QElapsedTimer t;
    t.start();
    while (!err.contains(QStringLiteral("serving")) && t.elapsed() < 10000) {
        // This waits on standard output, the default read channel, so text on standard error does
        // not end the wait early: 50 ms is the polling step.
        p.waitForReadyRead(50);
        err += QString::fromUtf8(p.readAllStandardError());
        // Looked at only after the read, so the last words of a program that gave up are in the
        // failure message.
        if (p.state() == QProcess::NotRunning)
            break;
    }
    // ASSERT_ macros need a function returning void, which is why this helper hands back no
    // result.
    ASSERT_TRUE(err.contains(QStringLiteral("serving"))) << err.toStdString();
}

void startServing(QProcess& p, const Line& line, const QString& database)
{
    p.start(kProgram, QStringList{QStringLiteral("--port"), line.slaveName, QStringLiteral("--database"), database});
    waitServing(p);
}

// Adds what it reads to the caller's `out`, so text split over two reads is still found and the
// log stays whole for later checks.
bool waitForOutput(QProcess& p, QString& out, const QString& text, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!out.contains(text) && t.elapsed() < timeoutMs) {
        p.waitForReadyRead(20);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    return out.contains(text);
}

}  // namespace

TEST(CollectProgram, OptionsAndTheirExitCodes)
{
    TestDb db(Engine::Sqlite);
    QTemporaryDir dir;
    const QString bare = dir.filePath(QStringLiteral("bare.db"));
    // Both tables exist but lack columns such as charge_time, so this database can be reached and
    // still fails with code 5.
    storage::testing::execOn(bare,
                             {QStringLiteral("create table tab_id_name (produ_id text)"),
                              QStringLiteral("create table tab_charge (produ_id text, take_date text)")});
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* says;
    };
    // The cases rely on the order of the program's checks: /dev/null is no serial port, yet with
    // none.db the answer is 4 and with bare.db 5. Only a good database lets the port itself be
    // judged, with 6.
    const Case cases[] = {
        {"no port", {}, 2, "--port DEVICE is required"},
        {"unknown option", {"--port", "/dev/null", "--fast"}, 2, "unknown option --fast"},
        {"option without value", {"--port"}, 2, "--port needs a value"},
        {"no sys.txt", {"--port", "/dev/null"}, 3, "cannot read sys.txt: File not found"},
        {"no database", {"--port", "/dev/null", "--database", dir.filePath("none.db")}, 4, "cannot reach the database"},
        {"server not there",
         {"--port", "/dev/null", "--database", "postgresql://nobody@127.0.0.1:1/x"},
         4,
         "cannot reach the database"},
        {"columns missing", {"--port", "/dev/null", "--database", bare}, 5, "column tab_charge.charge_time"},
        {"no such port",
         {"--port", dir.filePath("ttyNone"), "--database", db.target()},
         6,
         "Error opening serial port"},
        {"not a port", {"--port", "/dev/null", "--database", db.target()}, 6, "File handle is not a comm handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run in the temporary folder, which holds no sys.txt; one lying in the test's own folder
        // would spoil the case for code 3.
        const Result r = runProgram(c.args, dir.path());
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("velmora-collect: "))) << r.err.toStdString();
        // Missing columns may take several lines to name; every other failure must fit on one.
        if (c.code != 5) {
            EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        }
        // SQLite by default creates a file that is not there, so a mistyped path must not leave an
        // empty database behind.
        EXPECT_FALSE(QFile::exists(dir.filePath("none.db")));
    }
    const Result help = runProgram({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"--port", "--database", "--once", "--help", "exit codes", "SIGTERM"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(word))) << word;
}

// The database named by sys.txt in the current folder; one frame with the
// real pauses, then --once ends the program.
TEST(CollectProgram, OnceWithSysTxtAndRealPauses)
{
    TestDb db(Engine::Sqlite);
    QTemporaryDir dir;
    QFile sys(dir.filePath(QStringLiteral("sys.txt")));
    ASSERT_TRUE(sys.open(QIODevice::WriteOnly));
    // Windows line end and a second line: neither may become part of the database's name.
    sys.write(db.target().toLocal8Bit() + "\r\nignored second line\r\n");
    sys.close();
    ASSERT_LE(db.target().toLocal8Bit().size(), 60);

    Line line;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // No --database here, so the target can only come from sys.txt in the working folder.
    p.start(kProgram, {QStringLiteral("--port"), line.slaveName, QStringLiteral("--once")});
    waitServing(p);
    line.closeSlave();
    const auto records = download::handheld::sampleRecords(9);
    download::handheld::Options o;
    // Both limits leave two seconds beyond the program's pauses, 1 s before "run" and 3 s before
    // "done".
    o.runTimeoutMs = 3000;
    o.doneTimeoutMs = 5000;
    const auto outcome = download::handheld::playExchange(line.master, download::buildDataFrame(records), o);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    ASSERT_TRUE(p.waitForFinished(3000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(db.rows().size(), 9u);
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(out.isEmpty());
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString& l : out)
        EXPECT_TRUE(stamp.match(l).hasMatch()) << l.toStdString();
    // The bytes of "req" in hexadecimal: the handheld's request is the first thing logged.
    EXPECT_TRUE(out.first().endsWith(QStringLiteral("接收72 65 71 ")));
    EXPECT_TRUE(out.filter(QStringLiteral("已保存9条记录到数据库")).size() == 1);
}

// SIGTERM while velmora-collect pauses before "run": it ends within a second.
TEST(CollectProgram, TermDuringThePauseBeforeRun)
{
    TestDb db(Engine::Sqlite);
    Line line;
    QProcess p;
    startServing(p, line, db.target());
    line.write("req");
    QString out;
    // This line marks the start of the one-second pause, so the signal sent next falls inside it.
    ASSERT_TRUE(waitForOutput(p, out, QStringLiteral("延时1秒钟"), 3000));
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    // Waits longer than the second allowed, so a slightly late end is reported with its measured
    // time.
    ASSERT_TRUE(p.waitForFinished(1500));
    EXPECT_LT(t.elapsed(), 1000);
    // A process that SIGTERM simply ended would show as CrashExit; NormalExit proves the program
    // handled the signal.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(db.rows().empty());
}

// SIGTERM while velmora-collect pauses before "done", its frame committed: it
// ends within a second, the frame is whole in the database and "done" went out.
using CollectProgramOnEngine = storage::testing::OnEachEngine;

TEST_P(CollectProgramOnEngine, TermDuringThePauseBeforeDone)
{
    {
        const Engine engine = GetParam();
        TestDb db(engine);
        Line line;
        QProcess p;
        startServing(p, line, db.target());
        line.write("req");
        ASSERT_EQ(line.read(3, 3000), "run");
        const auto records = download::handheld::sampleRecords(255);
        const auto frame = download::buildDataFrame(records);
        line.write(std::string(frame.begin(), frame.end()));
        QString out;
        ASSERT_TRUE(waitForOutput(p, out, QStringLiteral("延时3秒钟"), 3000)) << out.toStdString();
        QElapsedTimer t;
        t.start();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(1500));
        // The pause alone lasts 3 s, so an end within one second means it was cut short.
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_EQ(p.exitCode(), 0);
        // Read after the program has gone: the test still has its own slave open, so the word
        // waits on the line.
        EXPECT_EQ(line.read(4, 500), "done");
        // The arrival time is not known here, so the first row's stamp stands in for it; all 255
        // rows must then share that stamp.
        EXPECT_EQ(db.rows(), expectedRows(records, db.rows().front().stamp));
    }
}

VELMORA_ON_EACH_ENGINE(CollectProgramOnEngine);
