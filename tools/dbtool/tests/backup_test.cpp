// velmora-dbtool backup: a copy taken while the collector's store writes
// frames is whole and holds every frame committed before it began; --keep
// removes only the tool's own copies; every refusal has its line and code and
// leaves nothing behind.
#include "AdoConnection.h"
#include "Backup.h"
#include "DownloadProtocol.h"
#include "FullDisk.h"
#include "Journal.h"
#include "ReadingStore.h"
#include "Schema.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

constexpr int kRecordsPerFrame = 3;

// Frame i holds three devices whose product numbers (20YYMMDDSSSS) tell
// the frame: month and day count thousands, the serial i % 1000 and the record.
std::vector<download::ChargeRecord> frame(int i)
{
    std::vector<download::ChargeRecord> records;
    for (int r = 1; r <= kRecordsPerFrame; ++r)
        records.push_back({.DeviceId = download::deviceIdOf(26, 1 + (i / 1000) % 12, 1 + (i / 12000) % 28,
                                                            (i % 1000) * 10 + r),
                           .DischargeCount = uint16_t(r),
                           .BatteryFlag = 0,
                           .Spare = 0});
    return records;
}

int frameOf(const QString& product)
{
    const int month = QStringView(product).mid(4, 2).toInt();
    const int day = QStringView(product).mid(6, 2).toInt();
    return ((day - 1) * 12 + month - 1) * 1000 + QStringView(product).mid(8, 4).toInt() / 10;
}

// The number of rows of each frame in an SQLite file, and its integrity check.
struct Contents {
    std::map<int, int> rowsOfFrame;
    QString integrity;
};

Contents contentsOf(const QString& path)
{
    Contents c;
    const QString name = QStringLiteral("backup_contents");
    {
        QSqlDatabase db = storage::openToolDatabase(path, name, false);
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("pragma integrity_check")) && q.next());
        c.integrity = q.value(0).toString();
        EXPECT_TRUE(q.exec(QStringLiteral("select produ_id from tab_charge")));
        while (q.next())
            ++c.rowsOfFrame[frameOf(q.value(0).toString())];
    }
    QSqlDatabase::removeDatabase(name);
    return c;
}

class BackupUnderWrites : public ::testing::TestWithParam<storage::JournalMode> {
protected:
    void SetUp() override
    {
        storage::testing::ensureApp();
        m_path = m_dir.filePath(QStringLiteral("velmora.db"));
        storage::testing::makeSqliteFixture(m_path, false);
        const QString name = QStringLiteral("backup_journal");
        {
            QSqlDatabase db = storage::openToolDatabase(m_path, name, false);
            storage::setJournalMode(db, GetParam());
        }
        QSqlDatabase::removeDatabase(name);
    }

    QTemporaryDir m_dir{storage::testing::scratchTemplate()};
    QString m_path;
};

// The collector's store writes frame after frame on a thread of its own
// while copies are taken. Each copy passes the integrity check, holds every
// frame whose commit was seen before the copy began, and holds each frame
// whole or not at all (also the frames committed while it was taken).
TEST_P(BackupUnderWrites, CopyHoldsEveryFrameCommittedBeforeIt)
{
    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        storage::TADOConnection connection;
        connection.setDatabase(m_path);
        collect::ReadingStore store(connection);
        const QDateTime start(QDate(2026, 3, 4), QTime(5, 0));
        for (int i = 1; !stop.load(); ++i) {
            const collect::StoreResult r = store.store(frame(i), start.addSecs(i));
            if (r.kind != collect::StoreResult::Stored)
                ++failures;
            else
                committed.store(i);
        }
    });
    const QString folder = m_dir.filePath(QStringLiteral("backups"));
    int overlapped = 0;
    for (int round = 0; round < 8; ++round) {
        while (committed.load() < 20 * (round + 1))
            std::this_thread::yield();
        const int before = committed.load();
        ASSERT_EQ(frameOf(QString::fromStdString(download::deviceIdText(frame(before)[0].DeviceId))), before);
        const storage::BackupResult done =
            storage::backupSqlite(m_path, folder, 0, QDateTime(QDate(2026, 3, 4), QTime(6, 0)));
        overlapped += committed.load() > before ? 1 : 0;
        SCOPED_TRACE(done.file.toStdString());
        const Contents copy = contentsOf(done.file);
        EXPECT_EQ(copy.integrity, QStringLiteral("ok"));
        // Frames go in one after another: a consistent copy holds frames
        // 1 to some k, each whole, and k is at least the last one committed
        // before the copy began.
        const int last = copy.rowsOfFrame.empty() ? 0 : copy.rowsOfFrame.rbegin()->first;
        EXPECT_GE(last, before);
        EXPECT_EQ(int(copy.rowsOfFrame.size()), last) << "a frame missing between 1 and " << last;
        for (const auto& [i, rows] : copy.rowsOfFrame)
            EXPECT_EQ(rows, kRecordsPerFrame) << "frame " << i << " is torn";
    }
    stop = true;
    writer.join();
    EXPECT_EQ(failures.load(), 0) << "the store never waited past its busy time for a copy";
    EXPECT_EQ(storage::backupsIn(folder).size(), 8u) << "copies in the same second keep apart";
    EXPECT_TRUE(QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".velmora-backup")).isEmpty());
    // Not a requirement, a sign the test shows something: under the log a
    // copy was taken while frames went in.
    if (GetParam() == storage::JournalMode::Wal)
        RecordProperty("overlapped", overlapped);
}

INSTANTIATE_TEST_SUITE_P(Journals, BackupUnderWrites,
                         ::testing::Values(storage::JournalMode::Wal, storage::JournalMode::Delete),
                         [](const ::testing::TestParamInfo<storage::JournalMode>& info) {
                             return info.param == storage::JournalMode::Wal ? "Wal" : "Delete";
                         });

TEST(BackupNames, NewestFirstByDateTimeThenSequenceOwnNamesOnly)
{
    QTemporaryDir dir;
    const QStringList ours{"velmora-20261217-101010.db", "velmora-20261217-101010-2.db",
                           "velmora-20261217-101010-10.db", "velmora-20261216-235959.db",
                           "velmora-20270101-000000.db"};
    const QStringList others{"velmora.db", "velmora-20261217-1010.db", "velmora-20261217-101010.db.bak",
                             "velmora-20261217-101010-0.db", "Velmora-20261217-101010.db", "notes.txt",
                             ".velmora-backup-abc123"};
    for (const QString& name : ours + others) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("velmora-20300101-000000.db")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("notes.txt")), dir.filePath("velmora-20310101-000000.db")));
    QStringList got = storage::backupsIn(dir.path());
    for (QString& p : got)
        p = QFileInfo(p).fileName();
    EXPECT_EQ(got, (QStringList{"velmora-20270101-000000.db", "velmora-20261217-101010-10.db",
                                "velmora-20261217-101010-2.db", "velmora-20261217-101010.db",
                                "velmora-20261216-235959.db"}));
    EXPECT_EQ(storage::backupFileName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
              QStringLiteral("velmora-20260102-030405.db"));
    EXPECT_EQ(storage::backupFileName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 3),
              QStringLiteral("velmora-20260102-030405-3.db"));
}

// The program from outside.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

Outcome dbtool(const QStringList& args, const QString& workingFolder)
{
    QProcess p;
    p.setWorkingDirectory(workingFolder);
    // The lines below are the program's English ones.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELMORA_DBTOOL), args);
    if (!p.waitForFinished(60000))
        p.kill();
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

class BackupProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        storage::testing::ensureApp();
        storage::testing::makeSqliteFixture(path(QStringLiteral("velmora.db")));
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList namesIn(const QString& folder) const
    {
        return QDir(path(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }
    QTemporaryDir m_dir{storage::testing::scratchTemplate()};
};

TEST_F(BackupProgram, KeepRemovesOnlyItsOwnOlderCopies)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("copies")));
    const QStringList strangers{"velmora-20000101-000000.db.bak", "notes.txt", "velmora.db",
                                "velmora-2000-01-01.db"};
    for (const QString& name : strangers) {
        QFile f(path(QStringLiteral("copies/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(path(QStringLiteral("copies"))).mkdir(QStringLiteral("velmora-19990101-000000.db")));
    for (const char* old : {"velmora-20000101-000000.db", "velmora-20000102-000000.db"}) {
        QFile f(path(QStringLiteral("copies/") + QLatin1String(old)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Outcome r = dbtool({"backup", "velmora.db", "copies", "--keep", "2"}, m_dir.path());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("copied velmora.db to "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("removed the older copy ") + path("copies/velmora-20000101-000000.db")));
    const QStringList copies = storage::backupsIn(path(QStringLiteral("copies")));
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(QFileInfo(copies[1]).fileName(), QStringLiteral("velmora-20000102-000000.db"));
    EXPECT_EQ(contentsOf(copies[0]).integrity, QStringLiteral("ok"));

    r = dbtool({"backup", "--database", "velmora.db", "copies", "--keep", "1"}, m_dir.path());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The database sys.txt names, as the daily timer backs it up.
    QFile sysTxt(path(QStringLiteral("sys.txt")));
    ASSERT_TRUE(sysTxt.open(QIODevice::WriteOnly));
    sysTxt.write("velmora.db\r\n");
    sysTxt.close();
    r = dbtool({"backup", "copies", "--keep", "1"}, m_dir.path());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("copied velmora.db to "))) << r.out.toStdString();
    QStringList left = namesIn(QStringLiteral("copies"));
    ASSERT_EQ(storage::backupsIn(path(QStringLiteral("copies"))).size(), 1);
    left.removeOne(QFileInfo(storage::backupsIn(path(QStringLiteral("copies")))[0]).fileName());
    QStringList expected = strangers + QStringList{QStringLiteral("velmora-19990101-000000.db")};
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(BackupProgram, RefusalsSayWhyWithTheirCodeAndLeaveNothing)
{
    QFile file(path(QStringLiteral("a-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QFile junk(path(QStringLiteral("junk.db")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(8192, 'x'));
    junk.close();
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {"PostgreSQL: pg_dump, without the password",
         {"backup", "postgresql://tech:s3cret@db.example:5433/velmora?sslmode=require", "out"},
         3,
         "postgresql://tech@db.example:5433/velmora is a PostgreSQL database: copy it with the server's pg_dump, "
         "for example: pg_dump --format=custom --file=out/velmora-"},
        {"nothing", {"backup"}, 2, "no backup folder given"},
        {"folder alone, no sys.txt here", {"backup", "out"}, 1, "cannot read sys.txt"},
        {"folder and database twice", {"backup", "--database", "velmora.db", "velmora.db", "out"}, 2,
         "one backup folder only"},
        {"an address beside --database",
         {"backup", "--database", "velmora.db", "postgresql://tech:s3cret@db.example/velmora", "out"},
         2,
         "one backup folder only: \"postgresql://tech@db.example/velmora\" and \"out\""},
        {"--keep 0", {"backup", "velmora.db", "out", "--keep", "0"}, 2, "--keep"},
        {"missing database", {"backup", "gone.db", "out"}, 1, "gone.db: no such file"},
        {"not a database", {"backup", "junk.db", "out"}, 5, "junk.db is damaged or no SQLite database"},
        {"folder is a file", {"backup", "velmora.db", "a-file"}, 4, "a-file is not a folder"},
        {"folder beneath a file", {"backup", "velmora.db", "a-file/copies"}, 4, "cannot make the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = dbtool(c.args, m_dir.path());
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("velmora-dbtool: ") + QString::fromUtf8(c.says)))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("s3cret")));
        EXPECT_TRUE(namesIn(QStringLiteral("out")).isEmpty()) << namesIn(QStringLiteral("out")).join(u' ').toStdString();
    }
}

// A damaged database: its copy fails the integrity check, no copy is kept.
TEST_F(BackupProgram, DamagedDatabaseKeepsNoCopy)
{
    const QString db = path(QStringLiteral("damaged.db"));
    storage::testing::makeSqliteFixture(db);
    storage::testing::execOn(db, {QStringLiteral("pragma journal_mode=delete")});
    // Spoil the pages after the first: the header still reads, the tables do not.
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    ASSERT_GT(size, 8192);
    ASSERT_TRUE(f.seek(4096 + 100));
    f.write(QByteArray(size - 4096 - 200, '\x5a'));
    f.close();
    const Outcome r = dbtool({"backup", "damaged.db", "out"}, m_dir.path());
    EXPECT_EQ(r.code, 5) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("damaged"))) << r.err.toStdString();
    EXPECT_TRUE(namesIn(QStringLiteral("out")).isEmpty()) << namesIn(QStringLiteral("out")).join(u' ').toStdString();
}

TEST_F(BackupProgram, FullDiskLeavesNothingHalfWritten)
{
    storage::testing::FullDisk disk;
    VELMORA_REQUIRE_FULL_DISK(disk);
    const QString out = disk.filePath(QStringLiteral("copies"));
    ASSERT_TRUE(QDir().mkpath(out));
    disk.fill();
    const Outcome r = dbtool({"backup", "velmora.db", out}, m_dir.path());
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("database or disk is full"))) << r.err.toStdString();
    EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
