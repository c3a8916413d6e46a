// velmora-import from outside: files that are not what they claim, databases
// that cannot take the data, and the exit codes of --help. Whatever fails,
// standard error holds one line naming the file or the database, standard
// output nothing, and the database is as it was.
#include "ImportTesting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace importer::testing {
namespace {

// Returns the bytes of a shipped data file, from which the tests cut their damaged copies. A gtest
// ASSERT_ only compiles in a function returning void, so a failed open is recorded with EXPECT_
// and the caller goes on with an empty array.
QByteArray fixtureBytes(const QString& name)
{
    QFile f(dataFile(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Replaces whatever stood at the path. A failed ASSERT_ leaves this function only, not the calling
// test. The QFile closes on return, so a program started afterwards finds all the bytes on disk.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A workbook whose rows hold no register header.
void writeWorkbookWithoutHeader(const QString& path)
{
    // libxlsxwriter counts rows and columns from 0: row 2 below is the spreadsheet's third. It
    // holds two of the four titles looked for, hence the expected message about row 3 lacking 杆塔
    // and 相.
    lxw_workbook* wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "设备");
    worksheet_write_string(ws, 0, 0, "设备台账", nullptr);
    worksheet_write_string(ws, 2, 0, "产品编号", nullptr);
    worksheet_write_string(ws, 2, 1, "线路", nullptr);
    worksheet_write_string(ws, 2, 2, "备注", nullptr);
    worksheet_write_number(ws, 3, 0, 201901020001.0, nullptr);
    worksheet_write_string(ws, 3, 1, "110kV东郊线", nullptr);
    // The file is only written here, and the call frees the workbook whether or not it succeeds,
    // so wb must not be used afterwards.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

// Gives each test its own folder and fixture database, with a snapshot of contents and index
// definitions taken before the program runs. failing() compares against that snapshot, so a test
// that changes the contents itself has to take m_before again.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.makeFixture(true);
        m_before = everything(m_db.where());
        // With an empty snapshot, the later comparison could not tell a database left alone from
        // one that was emptied.
        ASSERT_FALSE(m_before.isEmpty());
        m_indexesBefore = indexDefinitions(m_db.where());
    }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    // Runs the program on the fixture database; checks that a failure left
    // it alone and said so in one line.
    ProgramRun failing(const QStringList& args, int code, const QString& says)
    {
        // The fixture database is added to every command line, so a run that needs another
        // database, or none, has to call runProgram itself. Passing m_dir as the folder lets the
        // cases name their files without a path.
        const ProgramRun run = runProgram(args + QStringList{QStringLiteral("--database"), m_db.where()}, m_dir.path());
        EXPECT_EQ(run.code, code) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        // One newline in all means a single message that ends its line, with no second line of
        // detail or warning.
        EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("velmora-import: "))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(says)) << run.err.toStdString();
        EXPECT_EQ(everything(m_db.where()), m_before);
        // Indexes are compared apart from the contents because an import into an empty readings
        // table sets them aside: the rows could be back as they were and an index still be gone.
        EXPECT_EQ(indexDefinitions(m_db.where()), m_indexesBefore);
        return run;
    }

    QTemporaryDir m_dir;
    storage::testing::TestDatabase m_db{Engine::Sqlite};
    // Contents that a failed run must leave behind; taken in SetUp, and again wherever a test
    // edits the database.
    QStringList m_before;
    QStringList m_indexesBefore;
};

// Writes every damaged or foreign file first, then runs them all against one database, which works
// because each refusal has to leave it unchanged. ExitSource is for a file that cannot be used,
// ExitChoice for a readable file that lacks the table or sheet named on the command line.
TEST_F(ProgramTest, FilesThatAreNotWhatTheyClaimAreRefusedWhole)
{
    const QByteArray desk = fixtureBytes(QStringLiteral("old-desk.mdb"));
    // 36 bytes repeated 200 times make 7200, more than one 4096-byte page, so the text is refused
    // for its header and not for being too short.
    writeBytes(file(QStringLiteral("text.mdb")), QByteArray("produ_id,charge_time\n201901010001,5\n").repeated(200));
    // 100000 bytes are 24 pages of 4096 and 1696 bytes over, so the size alone shows that the copy
    // is incomplete. The next two cuts fall on page boundaries, 12 and 75 pages, and have to be
    // noticed while reading.
    writeBytes(file(QStringLiteral("short.mdb")), desk.left(100000));
    writeBytes(file(QStringLiteral("catalog-cut.mdb")), desk.left(12 * 4096));
    writeBytes(file(QStringLiteral("pages-cut.mdb")), desk.left(75 * 4096));
    writeBytes(file(QStringLiteral("zeros.mdb")), QByteArray(4 * 4096, '\0'));
    // One byte of a catalogue entry's properties on which libmdb reads memory
    // it never wrote: it then crashes, reads for ever or, by chance, goes on.
    // With the heap's fresh and freed bytes set (MALLOC_PERTURB_ below) it
    // reads for ever, taking ever more memory, in every build but the
    // sanitizer's, where it crashes: the reading process's bounds stop it.
    QByteArray crashing = desk;
    // The offset, page 14 counted from 0 and byte 2515 within it, fits this very old-desk.mdb. If
    // the data file is ever replaced, a byte with the same effect has to be found again.
    crashing[59859] = 45;
    writeBytes(file(QStringLiteral("crashing.mdb")), crashing);
    writeBytes(file(QStringLiteral("empty.mdb")), QByteArray());
    writeBytes(file(QStringLiteral("not-ours.mdb")), fixtureBytes(QStringLiteral("not-ours.mdb")));
    writeBytes(file(QStringLiteral("text.xlsx")), QByteArray("产品编号,线路,杆塔,相\n"));
    // 0xFF begins no character in UTF-8 or in GBK, so neither decoding can succeed.
    writeBytes(file(QStringLiteral("latin.csv")), QByteArray("\xff\xfe\xfd,\x80\x81\n"));
    writeWorkbookWithoutHeader(file(QStringLiteral("no-header.xlsx")));
    writeBytes(file(QStringLiteral("no-header.csv")), QByteArray("序号,产品编号,线路\n1,201901020001,东郊线\n"));

    // says is only a part of the expected message: the pages-cut.mdb case settles for the file
    // name, while others spell out the reason as well.
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {"a text named .mdb", {"jet", "text.mdb"}, ExitSource, "text.mdb：不是 Jet 数据库（文件头不对）"},
        {"a copy cut short", {"jet", "short.mdb"}, ExitSource, "short.mdb：不是完整的 Jet 数据库"},
        {"a copy cut in its catalogue",
         {"jet", "catalog-cut.mdb"},
         ExitSource,
         "catalog-cut.mdb：不是可读的 Jet 数据库"},
        {"a copy cut in the readings", {"jet", "pages-cut.mdb"}, ExitSource, "pages-cut.mdb："},
        {"zeros", {"jet", "zeros.mdb"}, ExitSource, "zeros.mdb：不是 Jet 数据库"},
        {"a file on which libmdb crashes or reads for ever",
         {"jet", "crashing.mdb"},
         ExitSource,
         "crashing.mdb：libmdb 读取"},
        {"an empty file", {"jet", "empty.mdb"}, ExitSource, "empty.mdb：不是 Jet 数据库"},
        {"someone else's Jet file",
         {"jet", "not-ours.mdb"},
         ExitSource,
         "not-ours.mdb：缺少表 tab_line_info、tab_id_name、tab_cust_info，不是旧系统的数据库"},
        {"no such file", {"jet", "gone.mdb"}, ExitSource, "gone.mdb：文件不存在"},
        {"no such register", {"register", "gone.xlsx"}, ExitSource, "gone.xlsx：文件不存在"},
        {"a readings table without the columns",
         {"jet", QDir(dataFile(QStringLiteral("old-desk.mdb"))).absolutePath(), "--readings-table", "tab_log"},
         ExitChoice,
         "表 tab_log 缺少放电记录的列"},
        {"a text named .xlsx", {"register", "text.xlsx"}, ExitSource, "text.xlsx"},
        {"a CSV in neither UTF-8 nor GBK", {"register", "latin.csv"}, ExitSource, "latin.csv"},
        {"a workbook without a header",
         {"register", "no-header.xlsx"},
         ExitSource,
         "no-header.xlsx：找不到表头（需要 产品编号、线路、杆塔、相 四列的标题）；最接近的是工作表“设备”第3行，缺少 "
         "杆塔、相"},
        {"a CSV without a header", {"register", "no-header.csv"}, ExitSource, "no-header.csv：找不到表头"},
        {"a sheet that is not there",
         {"register", "no-header.xlsx", "--sheet", "台账"},
         ExitChoice,
         "no-header.xlsx：没有名为“台账”的工作表（工作表：设备）"},
    };
    // Set in this process for the started program to inherit. It holds for all cases, though only
    // crashing.mdb depends on it.
    qputenv("MALLOC_PERTURB_", "255");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = failing(c.args, c.code, QString::fromUtf8(c.says));
        // Which way the reading ends depends on the build, so any of the three endings passes: a
        // crash, the memory limit or the processor time limit. The table itself can only hold the
        // words they share.
        if (c.args.contains(QLatin1String("crashing.mdb"))) {
            EXPECT_TRUE(run.err.contains(QStringLiteral("libmdb 读取时崩溃（文件已损坏），没有写入任何数据"))
                        || run.err.contains(
                            QStringLiteral("libmdb 读取时用尽了 256 MB 内存的限制（文件已损坏），没有写入任何数据"))
                        || run.err.contains(
                            QStringLiteral("libmdb 读取 10 秒处理器时间没有结果（文件已损坏），没有写入任何数据")))
                << run.err.toStdString();
        }
    }
    // Later tests in this process must not inherit the setting. The line is always reached, since
    // failing() uses only EXPECT_ checks and none of them leaves the loop.
    qunsetenv("MALLOC_PERTURB_");
}

TEST_F(ProgramTest, StoringThatFailsHalfwayLeavesNothingBehind)
{
    // The database refuses the readings of one device, which come after the
    // lines, the devices and the customer record were written: once beside
    // readings of its own, once into an empty readings table, whose indexes
    // the import sets aside while it writes.
    storage::testing::refuseWrites(m_db.where(), {.name = QStringLiteral("refuse"),
                                                  .table = QStringLiteral("tab_charge"),
                                                  .column = QStringLiteral("produ_id"),
                                                  .value = QStringLiteral("'201903010061'")});
    // The order matters: the run beside existing readings comes first, and as it must change
    // nothing, the second starts from the same database with only its readings deleted.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty readings table" : "readings of its own");
        if (empty) {
            storage::testing::execOn(m_db.where(), {QStringLiteral("delete from tab_charge")});
            // The deletion is the test's own change, so the snapshot is renewed. The one of the
            // indexes stays valid, because deleting rows does not touch their definitions.
            m_before = everything(m_db.where());
        }
        failing({QStringLiteral("jet"), dataFile(QStringLiteral("old-desk.mdb"))}, ExitDatabase,
                QStringLiteral("写入放电记录失败：refused by the test"));
    }
}

// Calls runProgram directly, because failing() would add the fixture database to each command
// line.
TEST_F(ProgramTest, DatabasesThatCannotTakeTheData)
{
    const QString desk = dataFile(QStringLiteral("old-desk.mdb"));
    // Never created.
    ProgramRun run =
        runProgram({QStringLiteral("jet"), desk, QStringLiteral("--database"), file(QStringLiteral("new.db"))});
    EXPECT_EQ(run.code, ExitDatabase);
    EXPECT_TRUE(run.err.contains(QStringLiteral("无法打开数据库"))) << run.err.toStdString();
    // SQLite creates a missing file when it opens one in its default mode, so a mistyped path
    // could leave an empty database behind.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("new.db"))));

    // Not ours.
    storage::testing::execOn(file(QStringLiteral("other.db")), {QStringLiteral("create table t (x)")});
    run = runProgram({QStringLiteral("jet"), desk, QStringLiteral("--database"), file(QStringLiteral("other.db"))});
    EXPECT_EQ(run.code, ExitDatabase);
    EXPECT_TRUE(run.err.contains(QStringLiteral("数据库缺少导入所需的表或列：table tab_id_name、")))
        << run.err.toStdString();
    EXPECT_EQ(run.err.count(u'\n'), 1);

    // No sys.txt in the folder and no --database.
    run = runProgram({QStringLiteral("jet"), desk}, m_dir.path());
    EXPECT_EQ(run.code, ExitDatabase);
    EXPECT_EQ(run.err, QStringLiteral("velmora-import: 无法读取 sys.txt：File not found\n"));
}

TEST_F(ProgramTest, TheDatabaseOfSysTxtByDefaultAndTheSummaryOnStandardOutput)
{
    // The path ends in CR LF, as a Windows editor would leave it. The run only succeeds if the
    // line ending is not taken as part of the path.
    writeBytes(file(QStringLiteral("sys.txt")), m_db.where().toUtf8() + "\r\n");
    const ProgramRun run = runProgram({QStringLiteral("jet"), dataFile(QStringLiteral("old-desk.mdb"))}, m_dir.path());
    ASSERT_EQ(run.code, ExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // Guards the indexing below: lines[0] or last() on an empty list would stop the whole test
    // program.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("来源：old-desk.mdb（旧系统的 Jet 数据库，放电记录表 charge_rec）"));
    EXPECT_EQ(lines[1], QStringLiteral("数据库：%1").arg(m_db.where()));
    EXPECT_EQ(lines.last(), QStringLiteral("已写入数据库。"));
    // 503 rows: the import adds to the readings the fixture already had and does not replace them.
    EXPECT_EQ(readingRows(m_db.where()).size(), 5 + 498);
}

TEST(Program, HelpListsTheCommandsAndTheExitCodes)
{
    const ProgramRun run = runProgram({QStringLiteral("--help")});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("usage: velmora-import jet FILE.mdb"))) << run.out.toStdString();
    for (const char* code : {"  0  imported", "  2  a bad option", "  3  the file is not what it claims",
                             "  4  the database cannot be opened", "  5  the readings table or the sheet"})
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(code))) << code;
    // --sheet does not go with jet. The test never creates x.mdb, yet the exit code is ExitUsage
    // and not ExitSource, so the options are judged before the file.
    const ProgramRun bad =
        runProgram({QStringLiteral("jet"), QStringLiteral("x.mdb"), QStringLiteral("--sheet"), QStringLiteral("A")});
    EXPECT_EQ(bad.code, ExitUsage);
    EXPECT_EQ(bad.err.count(u'\n'), 1) << bad.err.toStdString();
}

}  // namespace
}  // namespace importer::testing
