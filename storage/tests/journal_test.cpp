// The journal of the files the database tool makes: the write-ahead log on a
// local disk (a write beside a long read does not wait), the rollback journal
// chosen by hand, what `dbtool check` says, the program's own connection
// leaving the mode alone, and which file systems count as network shares.
#include "AdoConnection.h"
#include "Journal.h"
#include "RecordCursor.h"
#include "ResultStore.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The -1 stands for a run without an exit code of its own, so it cannot be taken for the 0 and 2
// that the tests expect.
struct ToolRun {
    int exitCode = -1;
    QString out;
};

ToolRun dbtool(const QStringList& args)
{
    QProcess p;
    // Errors and ordinary output land in one text, so a test can look for a message without
    // knowing which stream the tool wrote it to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VELMORA_DBTOOL), args);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. The limit is 60
    // seconds.
    EXPECT_TRUE(p.waitForFinished(60000));
    // After a crash exitCode() means nothing, so the exit status is asked first and a crash is
    // given as -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// SQLite's file format bytes 18 and 19: 1 for the rollback journal, 2 for
// the write-ahead log.
int formatVersion(const QString& path)
{
    // Twenty bytes are just enough to reach offset 19. A file that cannot be opened, one that is
    // shorter, and one whose two bytes differ all give -1, which matches neither version.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = f.read(20);
    return header.size() == 20 && header[18] == header[19] ? header[18] : -1;
}

// Each test gets its own object of this class and so its own directory, which lets the tests use
// the same file names, such as rollback.db, without meeting each other's files.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        storage::testing::ensureApp();
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A database made by dbtool create (with `extra` options), holding
    // `readings` readings.
    QString made(const char* name, const QStringList& extra, int readings)
    {
        const QString file = path(name);
        const ToolRun r = dbtool(QStringList{QStringLiteral("create"), file} + extra);
        // A failed create is only noted here, as the method must return a path; the tool's output
        // goes into the message.
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        // The device refers to line L01 and the readings to the device, so that v_charge_info has
        // all three to join. The recursive query counts from 1 while i is below the number asked
        // for: with 10 it gives 1 to 10, ten rows. Its first row comes without a test, so fewer
        // than one reading cannot be made.
        storage::testing::execOn(
            file,
            {QStringLiteral("insert into tab_line_info (line_id, line_name) values ('L01', '东城线')"),
             QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) "
                            "values ('201701020001', 'L01', '001号', 'A')"),
             QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) "
                            "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                            "select '201701020001', i, '正常', '2017-01-02 08:00:00' from n")
                 .arg(readings)});
        return file;
    }

    QTemporaryDir m_dir{storage::testing::scratchTemplate()};
};

TEST_F(JournalTest, DbtoolMakesAWriteAheadLogOnALocalDiskAndTheRollbackJournalByHand)
{
    // The version is the one formatVersion reads from the file, and check is the start of the line
    // that dbtool check must print. The first two cases expect the same, as the log is the choice
    // on a local disk with or without the option.
    struct Case {
        const char* name;
        QStringList options;
        int version;
        const char* check;
    } cases[] = {
        {"local.db", {}, 2, "journal: wal (write-ahead log"},
        {"forced.db", {QStringLiteral("--journal"), QStringLiteral("wal")}, 2, "journal: wal (write-ahead log"},
        {"rollback.db",
         {QStringLiteral("--journal"), QStringLiteral("delete")},
         1,
         "journal: delete (rollback journal"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ToolRun created = dbtool(QStringList{QStringLiteral("create"), path(k.name)} + k.options);
        ASSERT_EQ(created.exitCode, 0) << created.out.toStdString();
        EXPECT_EQ(formatVersion(path(k.name)), k.version);
        // SQLite keeps the log beside the database while a connection is open, and removes it when
        // the last one closes cleanly. This is looked at before dbtool check opens the file again.
        EXPECT_FALSE(QFile::exists(path(k.name) + QStringLiteral("-wal"))) << "the log is emptied at the close";
        const ToolRun checked = dbtool({QStringLiteral("check"), path(k.name)});
        EXPECT_EQ(checked.exitCode, 0);
        EXPECT_TRUE(checked.out.contains(QLatin1String(k.check))) << checked.out.toStdString();
    }
    // The demo too, over its bulk load without a journal.
    const ToolRun demo =
        dbtool({QStringLiteral("demo"), path("demo.db"), QStringLiteral("--readings"), QStringLiteral("300")});
    ASSERT_EQ(demo.exitCode, 0) << demo.out.toStdString();
    EXPECT_EQ(formatVersion(path("demo.db")), 2);

    // An unknown mode and an option without its value both end with exit code 2, before a file is
    // made. Both rounds use the same path, so the second also relies on the first having left
    // nothing there.
    for (const QStringList& bad :
         {QStringList{QStringLiteral("--journal"), QStringLiteral("off")}, QStringList{QStringLiteral("--journal")}}) {
        const ToolRun r = dbtool(QStringList{QStringLiteral("create"), path("bad.db")} + bad);
        EXPECT_EQ(r.exitCode, 2) << bad.join(u' ').toStdString();
        EXPECT_FALSE(QFile::exists(path("bad.db")));
    }
}

// Page 2 steps through a large result while the collector stores a frame: in
// the write-ahead log the write goes through at once (with no wait allowed at
// all) and the reading goes on over what it started with; under the rollback
// journal the same write finds the file locked.
TEST_F(JournalTest, AWriteBesideALongReadDoesNotWaitInTheWriteAheadLog)
{
    // The last member tells whether the collector's insert is expected to succeed while the page
    // is still reading.
    struct Case {
        const char* name;
        QStringList options;
        bool writes;
    } cases[] = {
        {"wal.db", {}, true},
        {"rollback.db", {QStringLiteral("--journal"), QStringLiteral("delete")}, false},
    };
    // Far more than the 1000 rows of the first step, so that the cursor cannot be at its end when
    // the write comes.
    constexpr int kReadings = 20000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString file = made(k.name, k.options, kReadings);
        storage::TADOConnection page;
        page.setConnectionString(storage::buildConnectionString(file));
        page.Open();
        // While the cursor is unfinished its statement holds a read transaction. That is what
        // fixes the rows it sees in the write-ahead log, and what holds the shared lock under the
        // rollback journal.
        auto cursor = storage::openCursor(page.database(), QStringLiteral("select * from v_charge_info"), {});
        storage::ResultStore store(cursor->fields());
        // The optional has no value when the reading failed; otherwise it tells whether the end
        // was reached. The timer never runs out, so only the row limit can stop this step.
        const std::optional<bool> ended = cursor->readInto(store, 1000, QDeadlineTimer(QDeadlineTimer::Forever));
        ASSERT_TRUE(ended.has_value());
        ASSERT_FALSE(*ended) << "the reading is under way";

        storage::TADOConnection collector;
        // Set before Open. With no wait allowed, the insert's result shows at once whether the
        // file was locked, and a success cannot come from waiting the reader out.
        collector.setBusyTimeout(0);
        collector.setConnectionString(storage::buildConnectionString(file));
        collector.Open();
        // The insert is a transaction of its own, so it must also commit inside exec. Under the
        // rollback journal the commit needs the file to itself, which the cursor's shared lock
        // prevents.
        QSqlQuery write(collector.database());
        const bool written =
            write.exec(QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) "
                                      "values ('201701020001', 1, '正常', '2017-01-03 08:00:00')"));
        EXPECT_EQ(written, k.writes) << storage::engineMessage(write.lastError()).toStdString();
        if (!k.writes) {
            EXPECT_TRUE(storage::engineMessage(write.lastError()).contains(QLatin1String("locked")));
        }

        // The limit of 20010 leaves room for the new reading to appear: if the cursor saw it, the
        // count would be 20001 and not 20000. A failed step counts as false here.
        EXPECT_TRUE(cursor->readInto(store, kReadings + 10, QDeadlineTimer(QDeadlineTimer::Forever)).value_or(false));
        EXPECT_EQ(store.rowCount(), kReadings) << "the reading sees the file as it was when it began";
    }
}

// The program and the collector connect as TADOConnection does, read and
// write, and leave the file's mode as they found it.
TEST_F(JournalTest, TheProgramsConnectionLeavesTheModeAlone)
{
    // Both modes are tried, since a connection that set a mode of its own would go unnoticed on a
    // file that already had it.
    for (const auto& [name, options, version] :
         {std::tuple{"wal.db", QStringList{}, 2},
          std::tuple{"rollback.db", QStringList{QStringLiteral("--journal"), QStringLiteral("delete")}, 1}}) {
        SCOPED_TRACE(name);
        const QString file = made(name, options, 10);
        {
            // The block ends the query and the connection before the header is read again below,
            // so the version is that of the closed file.
            storage::TADOConnection c;
            c.setConnectionString(storage::buildConnectionString(file));
            c.Open();
            QSqlQuery q(c.database());
            // The column is set to itself: a statement of the writing kind that changes no value.
            EXPECT_TRUE(q.exec(QStringLiteral("update tab_cust_info set tel_num = tel_num")));
            EXPECT_TRUE(q.exec(QStringLiteral("select count(*) from v_charge_info")));
            // The mode is asked of the open connection here and read from the file's header after
            // the close, so a change made at either moment would show.
            EXPECT_EQ(storage::journalModeOf(c.database()), version == 2 ? "wal" : "delete");
            c.Close();
        }
        EXPECT_EQ(formatVersion(file), version);
    }
}

TEST(NetworkShare, FileSystemTypesThatKeepTheRollbackJournal)
{
    // An empty share stands for a file system that is not a network share and so may have the
    // write-ahead log.
    struct Case {
        const char* name;
        qint64 type;
        const char* share;
    } cases[] = {
        {"NFS", 0x6969, "nfs"},
        {"CIFS", 0xFF534D42, "cifs"},
        {"CIFS as a 32-bit f_type gives it", qint64(qint32(0xFF534D42u)), "cifs"},
        {"SMB 2 and 3", 0xFE534D42, "smb2"},
        {"the old smbfs", 0x517B, "smb"},
        {"9P (a virtual machine's host folder)", 0x01021997, "9p"},
        {"sshfs and other FUSE mounts", 0x65735546, "fuse"},
        {"OpenAFS", 0x5346414F, "afs"},
        {"CephFS", 0x00C36400, "ceph"},
        {"ext4", 0xEF53, ""},
        {"XFS", 0x58465342, ""},
        {"Btrfs", 0x9123683E, ""},
        {"tmpfs", 0x01021994, ""},
        {"overlayfs", 0x794C7630, ""},
    };
    // The 32-bit CIFS case arrives as a negative number: 0xFF534D42 held in a qint32 is -11317950,
    // and widening to qint64 keeps the sign. It must give the same name as the positive form.
    for (const Case& k : cases)
        EXPECT_EQ(storage::networkFileSystemName(k.type), QString::fromLatin1(k.share)) << k.name;

    storage::testing::ensureApp();
    QTemporaryDir local(storage::testing::scratchTemplate());
    // Starts with a text no answer would give, so the check for an empty name proves that
    // journalModeFor wrote to it.
    QString share = QStringLiteral("unset");
    // The file does not exist yet: the mode has to be known before the database is made, so the
    // answer must come for the path alone.
    EXPECT_EQ(storage::journalModeFor(local.filePath(QStringLiteral("new.db")), &share), storage::JournalMode::Wal);
    EXPECT_EQ(share, QString());
    EXPECT_EQ(storage::networkFileSystemOf(local.path()), QString());
}

TEST(Dbtool, ChecksAPostgresServerAndRefusesAJournalForIt)
{
    VELMORA_REQUIRE_PG();
    storage::testing::PgDatabase pg;
    const ToolRun created = dbtool({QStringLiteral("create"), pg.uri()});
    ASSERT_EQ(created.exitCode, 0) << created.out.toStdString();
    const ToolRun checked = dbtool({QStringLiteral("check"), pg.uri()});
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_TRUE(checked.out.contains(QLatin1String("PostgreSQL server"))) << checked.out.toStdString();
    // A second database, so that the refusal cannot be owed to the tables already created in the
    // first.
    storage::testing::PgDatabase other;
    const ToolRun refused =
        dbtool({QStringLiteral("create"), other.uri(), QStringLiteral("--journal"), QStringLiteral("wal")});
    // The same exit code as for a bad mode on a file, so the message is checked as well to tell
    // the reason.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.out.contains(QLatin1String("--journal is for SQLite files"))) << refused.out.toStdString();
}

}  // namespace
