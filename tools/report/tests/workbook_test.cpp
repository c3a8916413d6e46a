// The report program from outside: a fixture database with one planted case
// of each finding and devices that must not be flagged, the workbook read
// back with a real reader (openpyxl), and the program's option and failure
// exits.
#include "FullDisk.h"
#include "ReportWorkbook.h"
#include "Schema.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

void exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    if (values.isEmpty()) {
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return;
    }
    ASSERT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
    for (const QVariant& v : values)
        q.addBindValue(v);
    ASSERT_TRUE(q.exec()) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

struct Reg {
    const char* product;
    const char* line;
    const char* tower;
    const char* phase;
};

struct Rd {
    const char* product;
    int count;
    const char* battery;
    const char* stamp;
};

// Period 2024-03-01 .. 2024-03-31, jump 10.
const Reg kRegister[] = {
    // Line 1, tower T1: the three phases rose together (5, 6, 5): nothing to see.
    {"P1A", "1", "T1", "A"},
    {"P1B", "1", "T1", "B"},
    {"P1C", "1", "T1", "C"},
    // T2: phase A rose 9 while B stood still and C rose 2.
    {"P2A", "1", "T2", "A"},
    {"P2B", "1", "T2", "B"},
    {"P2C", "1", "T2", "C"},
    // T3: a jump, read last at 23:59:59 on the last day.
    {"P3A", "1", "T3", "A"},
    // T4: a counter that went back, a low battery, a battery low earlier only.
    {"P4A", "1", "T4", "A"},
    {"P4B", "1", "T4", "B"},
    {"P4C", "1", "T4", "C"},
    // T5: read before the period only.
    {"P5A", "1", "T5", "A"},
    // Line 2: a device read only inside the period; a device never read.
    {"P6A", "2", "T1", "A"},
    {"P6B", "2", "T1", "B"},
};

const Rd kReadings[] = {
    {"P1A", 100, "正常", "2024-02-28 12:00:00"}, {"P1A", 103, "正常", "2024-03-10 09:00:00"},
    {"P1A", 105, "正常", "2024-03-31 00:00:00"}, {"P1B", 50, "正常", "2024-03-01 00:00:00"},
    {"P1B", 56, "正常", "2024-03-15 09:00:00"},  {"P1C", 20, "正常", "2024-02-29 23:59:59"},
    {"P1C", 25, "正常", "2024-03-20 09:00:00"},  {"P2A", 10, "正常", "2024-03-02 09:00:00"},
    {"P2A", 19, "正常", "2024-03-20 09:00:00"},  {"P2B", 7, "正常", "2024-03-02 09:00:00"},
    {"P2B", 7, "正常", "2024-03-20 09:00:00"},   {"P2C", 3, "正常", "2024-03-02 09:00:00"},
    {"P2C", 5, "正常", "2024-03-20 09:00:00"},   {"P3A", 40, "正常", "2024-02-01 09:00:00"},
    {"P3A", 45, "正常", "2024-03-05 09:00:00"},  {"P3A", 60, "正常", "2024-03-31 23:59:59"},
    {"P3A", 0, "正常", "2024-04-01 00:00:00"},   {"P4A", 80, "正常", "2024-03-03 09:00:00"},
    {"P4A", 2, "正常", "2024-03-12 08:00:00"},   {"P4A", 4, "正常", "2024-03-25 09:00:00"},
    {"P4B", 9, "正常", "2024-03-10 09:00:00"},   {"P4B", 10, "欠压", "2024-03-20 09:00:00"},
    {"P4C", 1, "欠压", "2024-03-05 09:00:00"},   {"P4C", 1, "正常", "2024-03-06 09:00:00"},
    {"P5A", 33, "正常", "2024-02-10 09:00:00"},  {"P6A", 70, "正常", "2024-03-10 09:00:00"},
    {"P6A", 72, "正常", "2024-03-11 09:00:00"},  {"X999", 5, "正常", "2024-03-15 09:00:00"},
    {"X999", 6, "正常", "2024-03-16 09:00:00"},  {"X998", 5, "正常", "2024-02-01 09:00:00"},
};

using storage::Engine;
using storage::testing::TestDatabase;

// Rows added to a database that has the program's schema.
template <size_t Registered, size_t Read>
void fill(TestDatabase& target, const char* linesSql, const Reg (&registered)[Registered], const Rd (&readings)[Read])
{
    QSqlDatabase& db = target.db();
    const QString stamp =
        target.engine() == Engine::Postgres ? QStringLiteral("cast(? as timestamp)") : QStringLiteral("?");
    db.transaction();
    exec(db, QString::fromUtf8(linesSql));
    for (const Reg& r : registered)
        exec(db, "insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)",
             {r.product, r.line, QString::fromUtf8(r.tower), r.phase});
    for (const Rd& r : readings)
        exec(db, "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values (?, ?, ?, " + stamp + ")",
             {r.product, r.count, QString::fromUtf8(r.battery), r.stamp});
    db.commit();
}

// The program's schema in a database of the test support, with the fixture or without rows.
void makeDatabase(TestDatabase& target, bool withRows)
{
    storage::createSchema(target.db());
    if (withRows)
        fill(target, "insert into tab_line_info (line_id, line_name) values ('1', '一号线'), ('2', '二号线')",
             kRegister, kReadings);
}

struct Outcome {
    int exitCode = -1;
    QString err;
};

Outcome runReport(const QStringList& args, const QString& workDir = QString(),
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELMORA_REPORT_EXE), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// What a Python script given the workbook's path prints, as JSON.
QJsonObject runPython(const char* script, const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(VELMORA_SYSTEM_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Every sheet's rows (dates as 'YYYY-MM-DD HH:MM:SS'), and the charts of "图表"
// as [kind, title], and how "图表" prints ([fit to pages, paper, pages wide, pages long]).
QJsonObject readBack(const QString& path)
{
    static const char* script = R"(
import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames}
for ws in wb.worksheets:
    rows = []
    for row in ws.iter_rows(values_only=True):
        rows.append([v.strftime("%Y-%m-%d %H:%M:%S") if isinstance(v, datetime.datetime) else v for v in row])
    out[ws.title] = rows
def title(c):
    try:
        return "".join(r.t for p in c.title.tx.rich.p for r in (p.r or []))
    except Exception:
        return None
out["charts"] = [[type(c).__name__, title(c)] for c in wb["图表"]._charts]
page = wb["图表"].page_setup
fit = wb["图表"].sheet_properties.pageSetUpPr
# an absent fitToWidth or fitToHeight is 1, as the format says
out["chartsPrint"] = [bool(fit and fit.fitToPage), page.paperSize,
                      1 if page.fitToWidth is None else page.fitToWidth,
                      1 if page.fitToHeight is None else page.fitToHeight]
print(json.dumps(out))
)";
    return runPython(script, path);
}

// How the workbook is stored: the types of each sheet's cells ("n" a number,
// "s" a text of the shared table, "inlineStr" a text in the cell), and the
// values each chart carries for readers that do not recalculate (per chart,
// in order: its cached categories or x values, and values or y values).
QJsonObject readParts(const QString& path)
{
    static const char* script = R"(
import json, sys, zipfile, re
from xml.etree import ElementTree as ET
M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
z = zipfile.ZipFile(sys.argv[1])
rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
out = {"cellTypes": {}, "charts": []}
for s in ET.fromstring(z.read("xl/workbook.xml")).iter(M + "sheet"):
    xml = ET.fromstring(z.read("xl/" + rels[s.get(R + "id")]))
    out["cellTypes"][s.get("name")] = sorted({c.get("t", "n") for c in xml.iter(M + "c")})
names = [n for n in z.namelist() if re.match(r"xl/charts/chart\d+\.xml$", n)]
for n in sorted(names, key=lambda n: int(re.findall(r"\d+", n)[0])):
    ser = ET.fromstring(z.read(n)).find(".//" + C + "ser")
    out["charts"].append([[p.findtext(C + "v") for p in ser.find(C + tag).iter(C + "pt")]
                          for tag in ("cat", "val", "xVal", "yVal") if ser.find(C + tag) is not None])
print(json.dumps(out))
)";
    return runPython(script, path);
}

// Everything in a folder, hidden entries and folders included.
QString folderHolds(const QString& path)
{
    return QDir(path)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
        .join(u' ');
}

QJsonArray rows(const QJsonObject& book, const char* sheet)
{
    return book.value(QString::fromUtf8(sheet)).toArray();
}

QJsonArray row(std::initializer_list<QJsonValue> cells)
{
    QJsonArray a;
    for (const QJsonValue& c : cells)
        a.append(c);
    return a;
}

const QJsonValue none = QJsonValue::Null;

class ReportTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        OnEachEngine::SetUp();
        if (IsSkipped())
            return;
        fixture = std::make_unique<TestDatabase>(GetParam());
        makeDatabase(*fixture, true);
        database = fixture->where();
    }
    QStringList args(const QString& out, const QStringList& more = {}) const
    {
        return QStringList{"--from", "2024-03-01", "--to", "2024-03-31", "--database", database} + more
            + QStringList{out};
    }
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> fixture;
    QString database;
};

// The option and start-up cases need one engine only.
using ReportOnSqlite = ReportTest;

TEST_P(ReportTest, PlantedFindingsDevicesTotalsAndCharts)
{
    const QString out = dir.filePath(QStringLiteral("report.xlsx"));
    const Outcome r = runReport(args(out));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject book = readBack(out);
    EXPECT_EQ(book.value("sheets").toArray(), QJsonArray::fromStringList({"汇总", "异常", "设备", "图表", "图表数据"}));

    const QJsonArray findings = rows(book, "异常");
    const QJsonArray expected{
        row({"产品编号", "线路", "杆塔", "相", "异常", "说明", "最后读数时间"}),
        row({"P2A", "一号线", "T2", "A", "三相动作不一致", "A相 9，B相 0，C相 2", "2024-03-20 09:00:00"}),
        row({"P3A", "一号线", "T3", "A", "放电次数突增", "增量 20（40 → 60，阈值 10）", "2024-03-31 23:59:59"}),
        row({"P4A", "一号线", "T4", "A", "计数回退", "2024-03-12 08:00:00 读数 2，前次 80", "2024-03-25 09:00:00"}),
        row({"P4B", "一号线", "T4", "B", "电池预警", "电池状态 欠压", "2024-03-20 09:00:00"}),
        row({"P5A", "一号线", "T5", "A", "未巡检", "期间内无读数，上次读数 33", "2024-02-10 09:00:00"}),
        row({"P6B", "二号线", "T1", "B", "未巡检", "期间内无读数，此前也无读数", none}),
        row({"X999", none, none, none, "未登记设备", "期间内 2 条读数，最后计数 6", "2024-03-16 09:00:00"}),
    };
    EXPECT_EQ(findings, expected) << QJsonDocument(findings).toJson().toStdString();

    const QJsonArray devices = rows(book, "设备");
    const QJsonArray expectedDevices{
        row({"产品编号", "线路", "杆塔", "相", "最后计数", "增量", "最后读数时间", "电池状态"}),
        row({"P1A", "一号线", "T1", "A", 105, 5, "2024-03-31 00:00:00", "正常"}),
        row({"P1B", "一号线", "T1", "B", 56, 6, "2024-03-15 09:00:00", "正常"}),
        row({"P1C", "一号线", "T1", "C", 25, 5, "2024-03-20 09:00:00", "正常"}),
        row({"P2A", "一号线", "T2", "A", 19, 9, "2024-03-20 09:00:00", "正常"}),
        row({"P2B", "一号线", "T2", "B", 7, 0, "2024-03-20 09:00:00", "正常"}),
        row({"P2C", "一号线", "T2", "C", 5, 2, "2024-03-20 09:00:00", "正常"}),
        row({"P3A", "一号线", "T3", "A", 60, 20, "2024-03-31 23:59:59", "正常"}),
        row({"P4A", "一号线", "T4", "A", 4, 2, "2024-03-25 09:00:00", "正常"}),
        row({"P4B", "一号线", "T4", "B", 10, 1, "2024-03-20 09:00:00", "欠压"}),
        row({"P4C", "一号线", "T4", "C", 1, 0, "2024-03-06 09:00:00", "正常"}),
        row({"P5A", "一号线", "T5", "A", none, none, none, none}),
        row({"P6A", "二号线", "T1", "A", 72, 2, "2024-03-11 09:00:00", "正常"}),
        row({"P6B", "二号线", "T1", "B", none, none, none, none}),
    };
    EXPECT_EQ(devices, expectedDevices) << QJsonDocument(devices).toJson().toStdString();

    const QJsonArray summary = rows(book, "汇总");
    const QJsonArray expectedSummary{
        row({"线路", "登记设备", "已读设备", "读数", "总增量", "标记设备"}),
        row({"一号线", 11, 10, 20, 50, 5}),
        row({"二号线", 2, 1, 2, 2, 1}),
        row({"未登记设备", 0, 1, 2, 1, 1}),
        row({"合计", 13, 12, 24, 53, 7}),
    };
    EXPECT_EQ(summary, expectedSummary) << QJsonDocument(summary).toJson().toStdString();

    // A column chart per line, then the jumped and the unbalanced device, largest first.
    const QJsonArray charts = book.value("charts").toArray();
    ASSERT_EQ(charts.size(), 4) << QJsonDocument(charts).toJson().toStdString();
    EXPECT_EQ(charts[0].toArray(), row({"BarChart", "一号线 每月放电增量"}));
    EXPECT_EQ(charts[1].toArray(), row({"BarChart", "二号线 每月放电增量"}));
    EXPECT_EQ(charts[2].toArray(), row({"ScatterChart", "P3A 一号线 T3 A相 放电次数（增量 20）"}));
    EXPECT_EQ(charts[3].toArray(), row({"ScatterChart", "P2A 一号线 T2 A相 放电次数（增量 9）"}));
    // Printed on A4, one page wide (the charts are wider than the page).
    EXPECT_EQ(book.value("chartsPrint").toArray(), QJsonArray({true, 9, 1, 0}))
        << QJsonDocument(book.value("chartsPrint").toArray()).toJson().toStdString();

    // The charts' numbers: March per line, and P3A from its reading before the period.
    const QJsonArray data = rows(book, "图表数据");
    EXPECT_EQ(data[1].toArray(), row({"一号线 每月放电增量", "2024-03", 50}));
    EXPECT_EQ(data[2].toArray(), row({"二号线 每月放电增量", "2024-03", 2}));
    EXPECT_EQ(data[3].toArray(), row({"P3A", "2024-02-01 09:00:00", 40}));
    EXPECT_EQ(data[5].toArray(), row({"P3A", "2024-03-31 23:59:59", 60}));
    // Nothing left beside the workbook: no temporary workbook, folder or library file.
    EXPECT_EQ(folderHolds(dir.path()), "report.xlsx");
}

// The sheets of a row per line, finding or device are streamed to disk row by
// row (their texts then stand in the cells); the charts' numbers are held, so
// that each chart carries its values for readers that do not recalculate.
TEST_P(ReportOnSqlite, LongSheetsAreStreamedAndChartsCarryTheirValues)
{
    const QString out = dir.filePath(QStringLiteral("report.xlsx"));
    const Outcome r = runReport(args(out));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject parts = readParts(out);
    const QJsonObject types = parts.value("cellTypes").toObject();
    const QJsonArray streamed{"inlineStr", "n"};
    EXPECT_EQ(types.value("汇总").toArray(), streamed);
    EXPECT_EQ(types.value("异常").toArray(), streamed);
    EXPECT_EQ(types.value("设备").toArray(), streamed);
    EXPECT_EQ(types.value("图表数据").toArray(), QJsonArray({"n", "s"}));

    const QJsonArray charts = parts.value("charts").toArray();
    ASSERT_EQ(charts.size(), 4) << QJsonDocument(charts).toJson().toStdString();
    // The months and increases of each line, then P3A's counts at the times of its readings.
    EXPECT_EQ(charts[0].toArray(), QJsonArray({QJsonArray{"2024-03"}, QJsonArray{"50"}}));
    EXPECT_EQ(charts[1].toArray(), QJsonArray({QJsonArray{"2024-03"}, QJsonArray{"2"}}));
    const QJsonArray p3a = charts[2].toArray();
    ASSERT_EQ(p3a.size(), 2);
    EXPECT_EQ(p3a[0].toArray().size(), 3);  // the times, as day numbers
    EXPECT_EQ(p3a[1].toArray(), QJsonArray({"40", "45", "60"}));
}

// The library's temporary files lie beside the workbook: a temporary folder
// (TMPDIR) that takes no more bytes, where the library would lose parts of the
// workbook without a word, does not reach it.
TEST_P(ReportOnSqlite, AFullTemporaryFolderDoesNotReachTheWorkbook)
{
    storage::testing::FullDisk disk;
    VELMORA_REQUIRE_FULL_DISK(disk);
    disk.fill();
    const QString usual = dir.filePath(QStringLiteral("usual.xlsx"));
    const QString out = dir.filePath(QStringLiteral("report.xlsx"));
    ASSERT_EQ(runReport(args(usual)).exitCode, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), QFileInfo(disk.filePath(QStringLiteral("filler"))).path());
    const Outcome r = runReport(args(out), QString(), env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readBack(out), readBack(usual));
    EXPECT_EQ(folderHolds(dir.path()), "report.xlsx usual.xlsx");
}

TEST_P(ReportTest, LineByNameAndJumpThreshold)
{
    const QString out = dir.filePath(QStringLiteral("line2.xlsx"));
    Outcome r = runReport(args(out, {"--line", "二号线"}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonObject book = readBack(out);
    EXPECT_EQ(rows(book, "异常").size(), 2);
    EXPECT_EQ(rows(book, "异常")[1].toArray()[0], "P6B");
    EXPECT_EQ(rows(book, "汇总"),
              QJsonArray({row({"线路", "登记设备", "已读设备", "读数", "总增量", "标记设备"}),
                          row({"二号线", 2, 1, 2, 2, 1}), row({"未登记设备", 0, 0, 0, 0, 0}),
                          row({"合计", 2, 1, 2, 2, 1})}));
    EXPECT_EQ(rows(book, "设备").size(), 3);
    EXPECT_EQ(book.value("charts").toArray().size(), 1);

    // A lower threshold flags the tower T1 phase B (6) and P1A, P1C (5) too.
    r = runReport(args(out, {"--line", "一号线", "--jump", "5"}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    book = readBack(out);
    QStringList jumped;
    for (const QJsonValue& v : rows(book, "异常")) {
        if (v.toArray()[4] == "放电次数突增")
            jumped << v.toArray()[0].toString();
    }
    EXPECT_EQ(jumped, QStringList({"P1A", "P1B", "P1C", "P2A", "P3A"}));
}

TEST_P(ReportTest, PeriodWithoutReadingsListsEveryDeviceUnread)
{
    const QString out = dir.filePath(QStringLiteral("later.xlsx"));
    const Outcome r = runReport({"--from", "2030-01-01", "--to", "2030-01-01", "--database", database, out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject book = readBack(out);
    const QJsonArray findings = rows(book, "异常");
    ASSERT_EQ(findings.size(), 1 + 13);
    for (int i = 1; i < findings.size(); ++i)
        EXPECT_EQ(findings[i].toArray()[4], "未巡检");
    // P3A's reading of 2024-04-01 is its last before this period.
    EXPECT_EQ(findings[7].toArray(),
              row({"P3A", "一号线", "T3", "A", "未巡检", "期间内无读数，上次读数 0", "2024-04-01 00:00:00"}));
}

TEST(ReportEmpty, EmptyDatabaseGivesHeadersAndZeros)
{
    QTemporaryDir dir;
    TestDatabase empty(Engine::Sqlite);
    makeDatabase(empty, false);
    const QString out = dir.filePath(QStringLiteral("empty.xlsx"));
    const Outcome r = runReport({"--from", "2024-03-01", "--to", "2024-03-31", "--database", empty.where(), out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject book = readBack(out);
    EXPECT_EQ(rows(book, "异常").size(), 1);
    EXPECT_EQ(rows(book, "设备").size(), 1);
    // The unregistered devices' row is always there, so the sheet's rows never move.
    EXPECT_EQ(rows(book, "汇总"),
              QJsonArray({row({"线路", "登记设备", "已读设备", "读数", "总增量", "标记设备"}),
                          row({"未登记设备", 0, 0, 0, 0, 0}), row({"合计", 0, 0, 0, 0, 0})}));
    EXPECT_TRUE(book.value("charts").toArray().isEmpty());
}

// The report only reads: a database made before the change counter is not
// given one, nor changed in any other way.
TEST(ReportReadOnly, TheDatabaseFileIsLeftAsItWas)
{
    QTemporaryDir dir;
    TestDatabase older(Engine::Sqlite);
    makeDatabase(older, true);
    for (const QString& statement : storage::schemaStatements(Engine::Sqlite, storage::SchemaPart::ChangeCounter)) {
        const QStringList words = statement.simplified().split(u' ');
        if (words.value(0) == QStringLiteral("CREATE")) {
            ASSERT_TRUE(QSqlQuery(older.db()).exec(QStringLiteral("drop %1 %2").arg(words.value(1), words.value(5))));
        }
    }
    older.db().close();
    const auto bytes = [&] {
        QFile f(older.where());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    ASSERT_FALSE(before.isEmpty());
    const Outcome r = runReport({"--from", "2024-03-01", "--to", "2024-03-31", "--database", older.where(),
                                 dir.filePath(QStringLiteral("out.xlsx"))});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(bytes() == before) << "the report changed the database";
}

TEST_P(ReportOnSqlite, StartupFileNamesTheDatabaseByDefault)
{
    // Run in the fixture's folder, which the start-up file names by a relative name.
    const QFileInfo fixtureFile(database);
    const QDir folder = fixtureFile.absoluteDir();
    QFile sys(folder.filePath(QStringLiteral("sys.txt")));
    ASSERT_TRUE(sys.open(QIODevice::WriteOnly));
    sys.write(fixtureFile.fileName().toUtf8() + "\r\nignored\r\n");
    sys.close();
    const Outcome r = runReport({"--from", "2024-03-01", "--to", "2024-03-31", "out.xlsx"}, folder.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("out.xlsx"))));
}

// Each failure: its own exit code, one line on standard error, no file.
TEST_P(ReportOnSqlite, FailuresHaveTheirOwnExitCodeAndOneLine)
{
    const QString out = dir.filePath(QStringLiteral("never.xlsx"));
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const QString period[] = {"--from", "2024-03-01", "--to", "2024-03-31"};
    const QStringList base{period[0], period[1], period[2], period[3], "--database", database};
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {"no from", {"--to", "2024-03-31", "--database", database, out}, 2, "--from YYYY-MM-DD is required"},
        {"bad date", {"--from", "2024-02-30", "--to", "2024-03-31", "--database", database, out}, 2, "YYYY-MM-DD"},
        {"end before start",
         {"--from", "2024-03-02", "--to", "2024-03-01", "--database", database, out},
         2,
         "before it begins"},
        {"jump zero", base + QStringList{"--jump", "0", out}, 2, "--jump"},
        {"jump text", base + QStringList{"--jump", "ten", out}, 2, "--jump"},
        {"still days zero", base + QStringList{"--still-days", "0", out}, 2, "--still-days takes a whole number"},
        {"still days text", base + QStringList{"--still-days", "a year", out}, 2, "--still-days takes a whole number"},
        {"unknown option", base + QStringList{"--colour", "red", out}, 2, "unknown option --colour"},
        {"missing value", base + QStringList{out, "--line"}, 2, "--line needs a value"},
        {"two targets", base + QStringList{out, out + "2"}, 2, "one workbook file only"},
        {"no target", base, 2, "no workbook file"},
        {"unknown line", base + QStringList{"--line", "三号线", out}, 3, "no line is named \"三号线\""},
        {"no database",
         {period[0], period[1], period[2], period[3], "--database", dir.filePath("none.db"), out},
         4,
         "cannot open the database"},
        {"password in URI",
         {period[0], period[1], period[2], period[3], "--database", "postgresql://velmora:s3cret@localhost/velmora",
          out},
         4,
         "password"},
        {"no sys.txt", {period[0], period[1], period[2], period[3], out}, 4, "sys.txt"},
        {"no folder", base + QStringList{dir.filePath("nowhere/x.xlsx")}, 5, "does not exist"},
        {"a folder", base + QStringList{dir.filePath("folder")}, 5, "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = runReport(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("velmora-report: ")) << r.err.toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("s3cret")) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.db")));  // nothing created
}

// The workbook cannot be saved: the disk is full when it is written out.
TEST_P(ReportOnSqlite, AFullDiskLeavesNoHalfWorkbookAndTheOldFileIntact)
{
    storage::testing::FullDisk disk;
    VELMORA_REQUIRE_FULL_DISK(disk);
    const QString out = disk.filePath(QStringLiteral("report.xlsx"));
    {
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    disk.fill();
    const Outcome r = runReport(args(out));
    EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
    // libxlsxwriter prints its own lines before ours.
    const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("velmora-report: cannot write " + out + ": ")) << r.err.toStdString();
    EXPECT_EQ(folderHolds(QFileInfo(out).path()).toStdString(), "filler report.xlsx");
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
}

VELMORA_ON_EACH_ENGINE(ReportTest);
INSTANTIATE_TEST_SUITE_P(Engines, ReportOnSqlite, ::testing::Values(Engine::Sqlite),
                         [](const auto&) { return std::string("SQLite"); });

// The charts' series are read while the long sheets are written: when
// reading them fails, that failure is what the caller gets, and neither a
// workbook nor a temporary file is left; a file of that name stays as it was.
TEST(ReportSeries, AFailureWhileTheLongSheetsAreWrittenLeavesNothing)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("report.xlsx"));
    {
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    analysis::Report r;
    r.period = analysis::Period{QDate(2026, 1, 1), QDate(2026, 6, 30)};
    for (int i = 0; i < 5000; ++i)
        r.devices << analysis::DeviceRow{analysis::Device{QStringLiteral("P%1").arg(i), QStringLiteral("L1"),
                                                          QStringLiteral("T%1").arg(i / 3), QStringLiteral("A")},
                                         QStringLiteral("一线"), analysis::Track{}, 0};
    try {
        report::writeReport(out, r,
                            []() -> QList<QList<report::Point>> {
                                throw cli::EExitError(report::ExitDatabase, QStringLiteral("the server went away"));
                            },
                            QString());
        ADD_FAILURE() << "no failure came through";
    } catch (const cli::EExitError& e) {
        EXPECT_EQ(e.exitCode(), report::ExitDatabase);
        EXPECT_EQ(e.message(), QStringLiteral("the server went away"));
    }
    EXPECT_EQ(folderHolds(dir.path()), "report.xlsx");
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
}

TEST(ReportHelp, DescribesEveryOptionAndTheExitCodes)
{
    QProcess p;
    p.start(QStringLiteral(VELMORA_REPORT_EXE), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* word :
         {"--from", "--to", "--line", "--jump", "--still-days", "长期未动作", "--database", "exit codes", "  5  "})
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
}

// Counters that never move, over the years before the period: period
// 2025-01-01 .. 2025-03-31, every reading at 09:00.
const Reg kStillRegister[] = {
    // Line 3 moves: M1 rose before the period (twice), M2 in it, S5 after a fall.
    {"M1", "3", "T1", "A"},
    {"M2", "3", "T2", "A"},
    {"S1", "3", "T3", "A"},
    {"S2", "3", "T4", "A"},
    {"S3", "3", "T5", "A"},
    {"S4", "3", "T6", "A"},
    {"S5", "3", "T7", "A"},
    // Line 4: nothing moved for over a year.
    {"Q1", "4", "T1", "A"},
    {"Q2", "4", "T2", "A"},
};

const Rd kStillReadings[] = {
    {"M1", 10, "正常", "2023-12-01 09:00:00"}, {"M1", 12, "正常", "2024-06-01 09:00:00"},
    {"M1", 13, "正常", "2024-09-01 09:00:00"}, {"M1", 13, "正常", "2025-02-01 09:00:00"},
    {"M2", 1, "正常", "2024-12-01 09:00:00"},  {"M2", 2, "正常", "2025-01-15 09:00:00"},
    {"S1", 5, "正常", "2023-12-01 09:00:00"},  {"S1", 5, "正常", "2024-06-01 09:00:00"},
    {"S1", 5, "正常", "2025-02-01 09:00:00"},  {"S2", 7, "正常", "2024-06-01 09:00:00"},
    {"S2", 7, "正常", "2025-02-01 09:00:00"},  {"S3", 5, "正常", "2024-10-01 09:00:00"},
    {"S3", 5, "正常", "2025-02-01 09:00:00"},  {"S4", 20, "正常", "2023-11-01 09:00:00"},
    {"S4", 3, "正常", "2024-03-01 09:00:00"},  {"S4", 3, "正常", "2025-02-01 09:00:00"},
    {"S5", 20, "正常", "2023-11-01 09:00:00"}, {"S5", 3, "正常", "2024-03-01 09:00:00"},
    {"S5", 4, "正常", "2024-05-01 09:00:00"},  {"S5", 4, "正常", "2025-02-01 09:00:00"},
    {"Q1", 5, "正常", "2023-12-01 09:00:00"},  {"Q1", 5, "正常", "2025-02-01 09:00:00"},
    {"Q2", 8, "正常", "2023-12-01 09:00:00"},  {"Q2", 8, "正常", "2025-02-01 09:00:00"},
};

// Data the window never wrote, as an import brings it: a tower whose phases
// are written in mixed case, and (SQLite only: PostgreSQL's timestamps refuse
// them) readings on days that do not exist, one in the period and two before
// it. Period 2026-11-01 .. 2026-11-30.
const Reg kImportedRegister[] = {
    {"Ka", "5", "T1", "a"},
    {"KB", "5", "T1", "B"},
    {"Kc", "5", "T1", "c"},
    {"U1", "5", "T9", "A"},
};

const Rd kImportedReadings[] = {
    {"Ka", 10, "正常", "2026-11-02 09:00:00"}, {"Ka", 19, "正常", "2026-11-20 09:00:00"},
    {"KB", 7, "正常", "2026-11-02 09:00:00"},  {"KB", 7, "正常", "2026-11-20 09:00:00"},
    {"Kc", 3, "正常", "2026-11-02 09:00:00"},  {"Kc", 5, "正常", "2026-11-20 09:00:00"},
    {"U1", 0, "正常", "2026-11-02 09:00:00"},  {"U1", 100, "正常", "2026-11-10 09:00:00"},
};

// The report over a fixture of its own on each engine.
class ReportCasesTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        OnEachEngine::SetUp();
        if (IsSkipped())
            return;
        fixture = std::make_unique<TestDatabase>(GetParam());
        storage::createSchema(fixture->db());
    }
    // The workbook of the period, read back.
    QJsonObject report(const char* from, const char* to, const QStringList& more = {})
    {
        const QString out = dir.filePath(QStringLiteral("cases.xlsx"));
        const Outcome r = runReport(QStringList{"--from", from, "--to", to, "--database", fixture->where()} + more
                                    + QStringList{out});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return readBack(out);
    }
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> fixture;
};

// product -> the detail of its "长期未动作"
QMap<QString, QString> stillFindings(const QJsonObject& book)
{
    QMap<QString, QString> found;
    for (const QJsonValue& v : rows(book, "异常")) {
        if (v.toArray()[4] == "长期未动作")
            found.insert(v.toArray()[0].toString(), v.toArray()[5].toString());
    }
    return found;
}

TEST_P(ReportCasesTest, CountersThatStoodStillWhileTheirLineMoved)
{
    fill(*fixture, "insert into tab_line_info (line_id, line_name) values ('3', '三号线'), ('4', '四号线')",
         kStillRegister, kStillReadings);
    const QJsonObject book = report("2025-01-01", "2025-03-31");
    const QMap<QString, QString> byYear = stillFindings(book);
    const QMap<QString, QString> by200Days = stillFindings(report("2025-01-01", "2025-03-31", {"--still-days", "200"}));
    struct Case {
        const char* name;
        const char* product;
        const char* year;  // the detail with the default of 365 days; null: not flagged
        const char* days200;
    } cases[] = {
        {"stuck while the line moves", "S1", "自 2023-12-01 起 428 天未动作，计数 5，同线路 3 台设备期间有动作",
         "自 2024-06-01 起 245 天未动作，计数 5，同线路 2 台设备期间有动作"},
        {"stuck on a quiet line", "Q1", nullptr, nullptr},
        {"stuck fewer days than the limit", "S2", nullptr,
         "自 2024-06-01 起 245 天未动作，计数 7，同线路 2 台设备期间有动作"},
        {"no reading far enough back", "S3", nullptr, nullptr},
        {"a fall then no rise", "S4", "自 2023-11-01 起 458 天未动作，计数 3，同线路 3 台设备期间有动作",
         "自 2024-03-01 起 337 天未动作，计数 3，同线路 3 台设备期间有动作"},
        {"a fall then a rise, still below", "S5", nullptr,
         "自 2024-05-01 起 276 天未动作，计数 4，同线路 2 台设备期间有动作"},
        {"rose within the limit", "M1", nullptr, nullptr},
        {"read since the period only", "M2", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(byYear.value(c.product), c.year ? QString::fromUtf8(c.year) : QString());
        EXPECT_EQ(by200Days.value(c.product), c.days200 ? QString::fromUtf8(c.days200) : QString());
    }
    EXPECT_EQ(byYear.size(), 2);
    EXPECT_EQ(by200Days.size(), 4);

    // Its row on "异常", and the flagged devices on "汇总".
    EXPECT_EQ(rows(book, "异常")[1].toArray(),
              row({"S1", "三号线", "T3", "A", "长期未动作", byYear.value("S1"), "2025-02-01 09:00:00"}));
    EXPECT_EQ(
        rows(book, "汇总"),
        QJsonArray({row({"线路", "登记设备", "已读设备", "读数", "总增量", "标记设备"}), row({"三号线", 7, 7, 7, 1, 2}),
                    row({"四号线", 2, 2, 2, 0, 0}), row({"未登记设备", 0, 0, 0, 0, 0}),
                    row({"合计", 9, 9, 9, 1, 2})}));
}

TEST_P(ReportCasesTest, MixedCasePhasesAndATimeThatIsNoMoment)
{
    fill(*fixture, "insert into tab_line_info (line_id, line_name) values ('5', '五号线')", kImportedRegister,
         kImportedReadings);
    const bool sqlite = GetParam() == Engine::Sqlite;
    if (sqlite)
        exec(fixture->db(),
             "insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
             " values ('U1', 150, '正常', '2026-11-31 10:00:00'), ('U1', 150, '正常', '2026-10-32 10:00:00'),"
             " ('Ka', 150, '正常', '2021-02-30 10:00:00')");
    else  // a timestamp before every moment: read back, it is no calendar moment either
        exec(fixture->db(),
             "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values ('U1', 150, '正常', '-infinity')");
    const QJsonObject book = report("2026-11-01", "2026-11-30");

    // The tower compares like A, B, C and shows its phases as stored; the
    // reading of 2026-11-31 takes no part in U1's rises (0 -> 100).
    const QJsonArray expected{
        row({"产品编号", "线路", "杆塔", "相", "异常", "说明", "最后读数时间"}),
        row({"Ka", "五号线", "T1", "a", "三相动作不一致", "A相 9，B相 0，C相 2", "2026-11-20 09:00:00"}),
        row({"U1", "五号线", "T9", "A", "放电次数突增", "增量 100（0 → 100，阈值 10）", "2026-11-10 09:00:00"}),
    };
    EXPECT_EQ(rows(book, "异常"), expected) << QJsonDocument(rows(book, "异常")).toJson().toStdString();
    EXPECT_EQ(rows(book, "设备")[4].toArray(),
              row({"U1", "五号线", "T9", "A", 100, 100, "2026-11-10 09:00:00", "正常"}));

    QJsonArray summary{
        row({"线路", "登记设备", "已读设备", "读数", "总增量", "标记设备"}),
        row({"五号线", 4, 4, 8, 111, 2}),
        row({"未登记设备", 0, 0, 0, 0, 0}),
        row({"合计", 4, 4, 8, 111, 2}),
    };
    if (sqlite) {
        // Counted and named below the totals: only the one whose text falls
        // in the period, as the period's query selects it.
        summary.append(row({none, none, none, none, none, none}));
        summary.append(row({"时间无法识别的读数", 1, none, none, none, none}));
        summary.append(row({"产品编号", "时间文本", none, none, none, none}));
        summary.append(row({"U1", "2026-11-31 10:00:00", none, none, none, none}));
    }
    EXPECT_EQ(rows(book, "汇总"), summary) << QJsonDocument(rows(book, "汇总")).toJson().toStdString();
}

VELMORA_ON_EACH_ENGINE(ReportCasesTest);

}  // namespace
