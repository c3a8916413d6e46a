// The workbook export, read back with a real reader (openpyxl).
#include "ChargeQuery.h"
#include "FullDisk.h"
#include "RecordsFixture.h"
#include "XlsxExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One title for each column of v_charge_info, in the view's order. Titles and fields are matched
// by position, so a change to the view's columns needs the same change here.
const QStringList kTitles{"产品编号", "线路编号", "线路名称", "杆塔编号", "相", "放电次数", "电池状态", "采集时间"};

// Each cell as [kind, value, number format]; kind "n", "s", "d" or "e" (empty).
QJsonArray readBack(const QString& path)
{
    // Prints the first sheet as a JSON array of rows. Date cells are written with a space between
    // date and time, so that they compare directly with the stamps in kRows.
    static const char* kReadBackScript = R"(
import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = []
for row in ws.iter_rows():
    cells = []
    for c in row:
        v = c.value
        if v is None: cells.append(["e", None, c.number_format])
        elif isinstance(v, datetime.datetime): cells.append(["d", v.isoformat(sep=" "), c.number_format])
        elif isinstance(v, (int, float)): cells.append(["n", v, c.number_format])
        else: cells.append(["s", str(v), c.number_format])
    out.append(cells)
print(json.dumps(out))
)";
    // The reader goes by the extension; the export adds none.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("check.xlsx"));
    EXPECT_TRUE(QFile::copy(path, copy));
    QProcess p;
    p.start(QStringLiteral(VELMORA_SYSTEM_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(kReadBackScript), copy});
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // If the reader fails, its output parses to an empty array and the callers' row counts fail as
    // well.
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Exports the result of m_query from a SQLite fixture into a temporary folder. m_db is declared
// before m_query, so the connection outlives the query that uses it.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_query.setObjectName(QStringLiteral("ADOQuery2"));
        m_query.setDatabase(m_db.db());
        m_query.setDateTimeFields(records::dateTimeFields());
    }
    void openWith(const QString& sql)
    {
        m_query.Close();
        m_query.setSQL(sql);
        m_query.Open();
    }
    records::ExportOutcome exportTo(const QString& path, const records::ExportProgress& progress = {})
    {
        // Each export takes a new cursor, so it starts at the first record wherever the query
        // stands.
        auto cursor = m_query.resultCursor();
        return records::writeWorkbook(path, kTitles, *cursor, m_query.RecordCount(), progress);
    }

    records::testing::Database m_db{records::testing::Engine::Sqlite};
    storage::TADOQuery m_query;
    QTemporaryDir m_dir;
};

TEST_F(ExportTest, HeaderThenEveryRecordInOrderWithItsOwnType)
{
    // Ordered by product number, the result has the order of kRows, so sheet row r + 1 belongs to
    // kRows[r], with the header in row 0.
    openWith(QStringLiteral("select * from v_charge_info order by produ_id"));
    const QString path = m_dir.filePath(QStringLiteral("records"));  // no extension added
    ASSERT_EQ(exportTo(path), records::ExportOutcome::Written);
    EXPECT_TRUE(QFile::exists(path));
    // Hidden files are listed too, so a temporary file left behind by the export would be noticed.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"records"});

    const QJsonArray rows = readBack(path);
    ASSERT_EQ(rows.size(), 1 + int(std::size(records::testing::kRows)));
    const QJsonArray header = rows[0].toArray();
    ASSERT_EQ(header.size(), 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(header[c].toArray()[1].toString(), kTitles[c]);

    for (int r = 0; r < int(std::size(records::testing::kRows)); ++r) {
        const auto& want = records::testing::kRows[r];
        const QJsonArray row = rows[r + 1].toArray();
        SCOPED_TRACE(want.produ);
        EXPECT_EQ(row[0].toArray()[1].toString(), QString::fromUtf8(want.produ));
        EXPECT_EQ(row[0].toArray()[0].toString(), "s");
        EXPECT_EQ(row[1].toArray()[1].toString(), QString::fromUtf8(want.line));
        EXPECT_EQ(row[2].toArray()[1].toString(), QString::fromUtf8(want.lineName));
        EXPECT_EQ(row[5].toArray()[0].toString(), "n");
        EXPECT_EQ(row[5].toArray()[1].toInt(), want.count);
        if (want.battery)
            EXPECT_EQ(row[6].toArray()[1].toString(), QString::fromUtf8(want.battery));
        else
            EXPECT_EQ(row[6].toArray()[0].toString(), "e") << "a null field writes no value";
        // The stamp must arrive as a real date cell with its number format, not as text that looks
        // like one.
        const QJsonArray stamp = row[7].toArray();
        EXPECT_EQ(stamp[0].toString(), "d");
        EXPECT_EQ(stamp[1].toString(), QString::fromUtf8(want.stamp));
        EXPECT_EQ(stamp[2].toString(), "yyyy-mm-dd hh:mm:ss");
    }
    // The empty tower name of P5 is an empty cell, its neighbours are there.
    EXPECT_EQ(rows[5].toArray()[4].toArray()[1].toString(), "B");
}

TEST_F(ExportTest, EmptyResultGivesTheHeaderAlone)
{
    // The condition matches no row but the statement still has its eight columns.
    openWith(QStringLiteral("select * from v_charge_info where 1 = 0"));
    const QString path = m_dir.filePath(QStringLiteral("empty.xlsx"));
    ASSERT_EQ(exportTo(path), records::ExportOutcome::Written);
    const QJsonArray rows = readBack(path);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toArray().size(), 8);
}

TEST_F(ExportTest, FailuresLeaveNoFileAndAnExistingFileIntact)
{
    openWith(records::allRecordsText());
    // A parent that is a regular file cannot hold a workbook, root or not.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Three targets that cannot be written: a path below a regular file, a path in a missing
    // folder, and the folder itself.
    const QString cases[] = {blocker + QStringLiteral("/out.xlsx"), m_dir.filePath(QStringLiteral("missing/out.xlsx")),
                             m_dir.path()};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        try {
            exportTo(path);
            ADD_FAILURE() << "exported into " << path.toStdString();
        } catch (const records::EExportError& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    // The blocker is the one file left, so the failed exports added none, hidden ones included.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"not-a-folder"});
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("x"));
}

TEST_F(ExportTest, CancelWritesNothingAndKeepsTheOldFile)
{
    // insert() opens no transaction of its own. One around the loop spares a commit for each
    // statement.
    m_db.db().transaction();
    // With the 8 fixture rows this makes 608 records, enough for the export to be stopped at 256
    // with more still to come.
    for (int i = 0; i < 600; ++i)
        m_db.insert({"X", "1", "线路一", "T1", "A", i, "正常", "2018-01-01 00:00:00"});
    m_db.db().commit();
    openWith(records::allRecordsText());
    const QString path = m_dir.filePath(QStringLiteral("old.xlsx"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    qint64 seen = 0;
    EXPECT_EQ(exportTo(path,
                       [&](qint64 n) {
                           // Returning false cancels the export. This happens at the first report
                           // of 256 or more, and the check on seen below proves that the export
                           // got that far.
                           seen = n;
                           return n < 256;
                       }),
              records::ExportOutcome::Cancelled);
    EXPECT_GE(seen, 256);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.xlsx"});
}

// The workbook cannot be saved: the disk is full when libxlsxwriter writes it
// out at its close.
TEST_F(ExportTest, AFullDiskLeavesNoHalfWorkbookAndTheOldFileIntact)
{
    storage::testing::FullDisk disk;
    VELMORA_REQUIRE_FULL_DISK(disk);
    openWith(records::allRecordsText());
    // The old file is written before fill(), while the disk still has room for it.
    const QString path = disk.filePath(QStringLiteral("old.xlsx"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    disk.fill();
    try {
        exportTo(path);
        ADD_FAILURE() << "exported onto a full disk";
    } catch (const records::EExportError& e) {
        // The prefix shows that the failure came from saving the workbook and not from an earlier
        // step.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("保存失败: "))) << e.what();
    }
    // Sorted by name, the folder holds the file that fills the disk and the old workbook, with no
    // partial file beside them.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(u' ').toStdString(),
              "filler old.xlsx");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}

TEST_F(ExportTest, ReplacesAnExistingFileWhenComplete)
{
    openWith(records::allRecordsText());
    const QString path = m_dir.filePath(QStringLiteral("again.xlsx"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    ASSERT_EQ(exportTo(path), records::ExportOutcome::Written);
    // The bytes "old" are no workbook, so nine rows read back prove that the file was replaced.
    EXPECT_EQ(readBack(path).size(), 1 + int(std::size(records::testing::kRows)));
}

TEST_F(ExportTest, TooManyRecordsAreRefusedBeforeWriting)
{
    openWith(records::allRecordsText());
    auto cursor = m_query.resultCursor();
    const QString path = m_dir.filePath(QStringLiteral("big.xlsx"));
    // The cursor holds just eight records, so the refusal rests on the count passed in, one above
    // the limit.
    EXPECT_THROW(records::writeWorkbook(path, kTitles, *cursor, records::kMaxDataRows + 1), records::EExportError);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The export walks the stored result: no statement holds the file while it
// runs, so another program's write goes through at once.
TEST_F(ExportTest, AnotherProgramWritesWhileTheExportRuns)
{
    m_db.db().transaction();
    for (int i = 0; i < 600; ++i)
        m_db.insert({"X", "9", "L9", "T9", "A", 1, "ok", "2018-01-01 00:00:00"});
    m_db.db().commit();
    openWith(records::allRecordsText());
    const int total = m_query.RecordCount();
    records::testing::DeskWrite write;
    bool wrote = false;
    const QString path = m_dir.filePath(QStringLiteral("busy.xlsx"));
    ASSERT_EQ(exportTo(path,
                       [&](qint64 written) {
                           // The other desk writes once, in the middle of the export: after the
                           // first records and before the last of the 608.
                           if (!wrote && written > 0 && written < total) {
                               wrote = true;
                               write = records::testing::writeFromAnotherDesk(
                                   m_db.db(), {QStringLiteral("delete from tab_charge where produ_id = 'X'")});
                           }
                           return true;
                       }),
              records::ExportOutcome::Written);
    // If no report came midway, no write was tried and the checks below would mean nothing.
    ASSERT_TRUE(wrote);
    EXPECT_TRUE(write.ok) << write.error.toStdString();
    EXPECT_LT(write.ms, 1000);
    // 1 + 608 rows, although the 600 readings of X were deleted while the export ran.
    EXPECT_EQ(readBack(path).size(), 1 + total) << "the workbook holds the listed result";
}

TEST_F(ExportTest, DataSetWalkEndsBeyondTheLastRecord)
{
    openWith(records::allRecordsText());
    // Unlike resultCursor(), this walk moves the query itself, which is why Eof holds afterwards.
    // The count is given as -1, so the walk's own end decides how many rows are written.
    auto walk = records::walkDataSet(m_query);
    const QString path = m_dir.filePath(QStringLiteral("walk.xlsx"));
    ASSERT_EQ(records::writeWorkbook(path, kTitles, *walk, -1), records::ExportOutcome::Written);
    EXPECT_TRUE(m_query.Eof());
    EXPECT_EQ(readBack(path).size(), 1 + int(std::size(records::testing::kRows)));
}

}  // namespace
