// Register workbooks and CSV files: the header found by its titles, the
// values as registers write them, and one register of cases (title rows,
// numbers as numbers, phases, duplicates, conflicts, new lines, empty rows)
// written by libxlsxwriter, by openpyxl, and as UTF-8 and GBK CSV, imported
// with and without --update on both engines.
#include "ImportTesting.h"
#include "RegisterImport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <iconv.h>
#include <xlsxwriter.h>

namespace importer::testing {
namespace {

// Builds a row for findHeader without a spreadsheet. The number is the one a user sees and may
// skip values, so it differs from the row's index in its list. The third member stays empty.
sheet::Row row(int number, const QVariantList& cells)
{
    return sheet::Row{number, cells, {}};
}

// Accepted are a letter in either case, with or without one 相 after it, and the colours 黄, 绿 and 红
// for A, B and C; blanks are ignored. The refused cases mark the borders: two letters, 相 alone or
// doubled, another colour, a digit, a full-width letter.
TEST(RegisterValues, PhasesAsRegistersWriteThem)
{
    const struct {
        const char* text;
        const char* phase;  // empty: refused
    } cases[] = {
        {"A", "A"}, {"b", "B"}, {"C相", "C"}, {"c 相", "C"}, {" a相 ", "A"}, {"黄", "A"}, {"绿相", "B"}, {"红", "C"},
        {"D", ""},  {"AB", ""}, {"相", ""},   {"", ""},      {"A相相", ""},  {"蓝", ""},  {"1", ""},     {"Ａ", ""},
    };
    // Qt's == holds a null and an empty QString equal, so an empty phase in the table matches a
    // refusal returned in either form.
    for (const auto& c : cases)
        EXPECT_EQ(phaseOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.phase)) << c.text;
}

// A product number may reach the import as text or as a floating-point cell, and both have to give
// the same digits. Decimals are dropped only when all are zeros: "5.00" becomes "5", but "12.50"
// keeps its last zero. A leading zero that the spreadsheet lost is not put back.
TEST(RegisterValues, ProductNumbersAndTextsFromCells)
{
    const struct {
        const char* name;
        QVariant cell;
        QString text;  // null: empty
    } cases[] = {
        {"number", 201901020001.0, QStringLiteral("201901020001")},
        {"text", QStringLiteral("201901020001"), QStringLiteral("201901020001")},
        {"text with its decimals", QStringLiteral("201901020001.0"), QStringLiteral("201901020001")},
        {"text with more zeros", QStringLiteral("5.00"), QStringLiteral("5")},
        {"lost its leading zero", 1020001.0, QStringLiteral("1020001")},
        {"not whole", 12.5, QStringLiteral("12.5")},
        {"text with other decimals", QStringLiteral("12.50"), QStringLiteral("12.50")},
        {"trimmed", QStringLiteral("  001号\t"), QStringLiteral("001号")},
        {"white space only", QStringLiteral("   "), QString()},
        {"empty", QVariant(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString got = registerText(c.cell);
        // Compared separately because the == below cannot tell null from empty: a cell of white
        // space has to give a null text, not merely an empty one.
        EXPECT_EQ(got.isNull(), c.text.isNull());
        EXPECT_EQ(got, c.text);
    }
}

// Where the header stands and which column gives what.
TEST(RegisterHeader, FoundByTitlesBelowTitleRows)
{
    const QString csv = QStringLiteral("register.csv");
    const struct {
        const char* name;
        QVariantList titles;
        // Expected columns, counted from 0. In the second case 序号 stands first, so the product
        // number is in column 1.
        int product, line, tower, phase;
    } cases[] = {
        {"产品编号 线路 杆塔 相", {"产品编号", "线路", "杆塔", "相"}, 0, 1, 2, 3},
        {"设备编号 线路名称 杆塔号 相别", {"序号", "设备编号", "线路名称", "杆塔号", "相别"}, 1, 2, 3, 4},
        {"出厂编号 所属线路 杆号 相序", {"相序", "杆号", "所属线路", "出厂编号"}, 3, 2, 1, 0},
        {"编号 线路 塔号 相位", {"编号", "线路", "塔号", "相位", "安装日期", "备注"}, 0, 1, 2, 3},
        {"设备ID any case, 杆塔编号", {"设备id", "线路", "杆塔编号", "相"}, 0, 1, 2, 3},
        {"spaces and a line break in titles", {" 产品 编号 ", "线\n路", "杆　塔", "相 别"}, 0, 1, 2, 3},
        {"the preferred of two product titles", {"出厂编号", "设备编号", "线路", "杆塔", "相"}, 1, 2, 3, 4},
        {"a gap before the titles", {QVariant(), QVariant(), "产品编号", "线路", "杆塔", "相"}, 2, 3, 4, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantList titles;
        // A gap is passed on as an empty cell. Converting it like the titles would turn it into an
        // empty text, which is a different kind of cell.
        for (const QVariant& t : c.titles)
            titles << (t.isNull() ? QVariant() : QVariant(t.toString()));
        // The row numbers 1, 3, 4 and 5 leave out a blank row, so that a mix-up of row number and
        // list index shows in the check of h.row.
        const QList<sheet::Sheet> sheets{
            {QStringLiteral("register"),
             {row(1, {QStringLiteral("设备台账")}), row(3, {QStringLiteral("制表："), 20240101.0}), row(4, titles),
              row(5, {QStringLiteral("201901020001")})}}};
        const RegisterHeader h = findHeader(csv, sheets, {});
        EXPECT_EQ(h.sheet, 0);
        // An index into the sheet's rows, not the number shown to the user: the titles stand in
        // row 4, which is the third entry.
        EXPECT_EQ(h.row, 2);
        EXPECT_EQ(h.product, c.product);
        EXPECT_EQ(h.line, c.line);
        EXPECT_EQ(h.tower, c.tower);
        EXPECT_EQ(h.phase, c.phase);
    }
}

// Without a name, the sheets are tried in order and the notes sheet in front is passed over. With
// a name, only that sheet counts: 说明 is refused although two others have a header.
TEST(RegisterHeader, TheFirstSheetWithAHeaderOrTheNamedOne)
{
    const QVariantList titles{QStringLiteral("产品编号"), QStringLiteral("线路"), QStringLiteral("杆塔"),
                              QStringLiteral("相")};
    const QList<sheet::Sheet> sheets{
        {QStringLiteral("说明"), {row(1, {QStringLiteral("本表由运维班维护")})}},
        {QStringLiteral("一班"), {row(2, titles)}},
        {QStringLiteral("二班"), {row(1, {QStringLiteral("二班设备")}), row(3, titles)}},
    };
    const QString book = QStringLiteral("register.xlsx");
    EXPECT_EQ(findHeader(book, sheets, {}).sheet, 1);
    const RegisterHeader second = findHeader(book, sheets, QStringLiteral("二班"));
    EXPECT_EQ(second.sheet, 2);
    // The titles are in row 3 of 二班 but second in its list, as row 2 is blank.
    EXPECT_EQ(second.row, 1);
    try {
        findHeader(book, sheets, QStringLiteral("说明"));
        // Without this line the test would pass if findHeader returned instead of throwing.
        ADD_FAILURE() << "a sheet without a header";
    } catch (const cli::EExitError& e) {
        // A named sheet that exists but has no header is a fault of the file. A name that no sheet
        // bears gives ExitChoice, as the program tests check.
        EXPECT_EQ(e.exitCode(), ExitSource);
        // No row of this sheet holds any of the titles, so the message ends here and names no
        // closest row, unlike the one for the workbook with two of the four titles.
        EXPECT_EQ(e.message(), QStringLiteral("register.xlsx：找不到表头（需要 产品编号、线路、杆塔、相 四列的标题）"));
    }
}

// ---------------------------------------------------------------------------
// One register of cases, written four ways.

// A cell: a text, a whole number (qint64, written as a number), a number
// with decimals (double), or empty.
struct CaseRow {
    // Rows 2 and 20 are not in the list: they are blank in the spreadsheet, and each writer has to
    // keep the gap, or the row numbers in the refusals would shift.
    int number;  // the row as the spreadsheet shows it
    QVariantList cells;
};

// Kept as qint64 so that the writers can tell it from a double: the CSV gets plain digits and
// Python gets an int.
QVariant n(qint64 v)
{
    return QVariant::fromValue(v);
}
// A whole number given here is still a double: 201901020002.0 goes into the CSV with its ".0" and
// to openpyxl as a float, and both must come out as the twelve digits.
QVariant f(double v)
{
    return QVariant(v);
}
QVariant s(const char* v)
{
    return QString::fromUtf8(v);
}
const QVariant o;  // an empty cell

// Below the header in row 4 are 16 rows that count, 5 to 18 and 21 to 22; row 19 has only a serial
// number and a remark. Every row stands for one outcome, and expectedOutcome(), the refusals and
// the line numbers all rest on them, so a change here has to be followed there.
const QList<CaseRow>& caseRows()
{
    static const QList<CaseRow> rows{
        {1, {s("某供电公司 设备台账")}},
        {3, {s("制表：运维班"), o, o, s("2024-01-01")}},
        {4, {s("序号"), s("设备编号"), s("所属线路"), s("杆号"), s("相别"), s("备注")}},
        {5, {n(1), n(201901020001), s("东城线"), s("001号"), s("A")}},  // a number; a line of the target
        {6, {n(2), f(201901020002.0), s(" 东城线 "), s(" 001号 "), s("b相")}},  // a whole float; trimmed
        {7, {n(3), s("201901020003"), s("新建线"), n(5), s("黄")}},  // a new line; a tower as a number
        {8, {n(4), s("201901020004"), s("新建线"), s("005号"), s("绿相"), s("旧表")}},
        {9, {n(5), s("201901020005"), s("西山线"), s("010号"), s("红")}},
        {10, {n(6), s("201901020006"), s("西山线"), s("010号"), s("D")}},  // not a phase
        {11, {n(7), o, s("西山线"), s("011号"), s("A")}},  // no product number
        {12, {n(8), s("201901020008"), s("西山线"), s("012号")}},  // no phase
        {13, {n(9), s("201901020009"), s("东城线"), s("013号"), s("A")}},  // twice, two places
        {14, {n(10), s("201901020009"), s("东城线"), s("014号"), s("A")}},
        {15, {n(11), s("201901020011"), s("东城线"), s("015号"), s("c")}},  // twice, one place
        {16, {n(12), s("201901020011"), s("东城线"), s("015号"), s("C相")}},
        {17, {n(13), s("201701020001"), s("东城线"), s("001号"), s("A")}},  // as registered
        {18, {n(14), s("201701020002"), s("东城线"), s("002号"), s("C")}},  // registered elsewhere
        {19, {n(15), o, o, o, o, s("空行")}},  // nothing of ours: skipped
        {21, {n(16), s("201901020016"), s("又一新线"), s("020号"), s("A")}},
        {22, {n(17), s("201701020003"), s("第三新线"), s("030号"), s("B")}},  // elsewhere, on a new line
    };
    return rows;
}

// The target before: two lines and three devices.
const QStringList& targetBefore()
{
    // Two lines, so new ones are numbered from L03. Of the three devices, the first is just where
    // the register puts it, while the other two are elsewhere and are moved only with --update.
    static const QStringList statements{
        QStringLiteral("insert into tab_line_info (line_id, line_name) values ('L01', '东城线'), ('L02', '西山线')"),
        QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values "
                       "('201701020001', 'L01', '001号', 'A'), ('201701020002', 'L02', '009号', 'B'), "
                       "('201701020003', 'L02', '010号', 'C')"),
    };
    return statements;
}

// What one run should leave in the database and say in its summary. It is the same for all
// formats, so a difference between them shows as a failure of just that format.
struct Expected {
    QStringList lines;
    QStringList devices;
    // UTF-8 text of the counts, which have to add up to the 16 rows read: 9 + 2 + 5 with --update,
    // 7 + 2 + 7 without.
    const char* counts;
    QStringList refused;  // "<row>:<kind> <why>"
};

Expected expectedOutcome(bool update)
{
    Expected e;
    // New lines get their numbers in the order of the rows: 新建线 first appears in row 7 and becomes
    // L03, 又一新线 in row 21 becomes L04.
    e.lines = {QStringLiteral("L01|东城线"), QStringLiteral("L02|西山线"), QStringLiteral("L03|新建线"),
               QStringLiteral("L04|又一新线")};
    // The tower written as the number 5 stays "5" and is not matched with "005号" in the next row.
    // Product 201901020011, given twice with the same place, is stored once.
    e.devices = {QStringLiteral("201701020001|L01|001号|A"),
                 update ? QStringLiteral("201701020002|L01|002号|C") : QStringLiteral("201701020002|L02|009号|B"),
                 update ? QStringLiteral("201701020003|L05|030号|B") : QStringLiteral("201701020003|L02|010号|C"),
                 QStringLiteral("201901020001|L01|001号|A"),
                 QStringLiteral("201901020002|L01|001号|B"),
                 QStringLiteral("201901020003|L03|5|A"),
                 QStringLiteral("201901020004|L03|005号|B"),
                 QStringLiteral("201901020005|L02|010号|C"),
                 QStringLiteral("201901020011|L01|015号|C"),
                 QStringLiteral("201901020016|L04|020号|A")};
    // Both rows of a product number with two places are refused, since nothing tells which is
    // right. The existing 2 in the counts are row 17 and the repetition of one place in rows 15
    // and 16.
    e.refused = {QStringLiteral("10:拒绝 相别“D”无效（应为 A、B、C 或 黄、绿、红）"),
                 QStringLiteral("11:拒绝 没有产品编号"), QStringLiteral("12:拒绝 没有相别"),
                 QStringLiteral("13:拒绝 产品编号在表中出现多次且位置不同（第13行、第14行），都不导入"),
                 QStringLiteral("14:拒绝 产品编号在表中出现多次且位置不同（第13行、第14行），都不导入")};
    // With --update, rows 18 and 22 count as imported, 7 + 2 = 9, and 第三新线 is created. Without it
    // they are conflicts, which count among the refused, and the line must not appear: no device
    // would stand on it.
    if (update) {
        e.lines << QStringLiteral("L05|第三新线");
        e.counts = "读取 16，导入 9，已存在 2，拒绝 5";
    } else {
        e.refused << QStringLiteral(
            "18:冲突 数据库中登记在 线路“L02”（西山线） 杆塔“009号” 相“B”，表中为 线路“L01”（东城线） "
            "杆塔“002号” 相“C”；保留数据库中的登记（--update 改为表中的位置）")
                  << QStringLiteral(
                         "22:冲突 数据库中登记在 线路“L02”（西山线） 杆塔“010号” 相“C”，表中为 新线路“第三新线” "
                         "杆塔“030号” 相“B”；保留数据库中的登记（--update 改为表中的位置）");
        e.counts = "读取 16，导入 7，已存在 2，拒绝 7（其中冲突 2）";
    }
    return e;
}

// The summary's refused and conflicting rows as "<row>:<kind> <why>".
QStringList refusedRows(const QStringList& summary)
{
    // Takes the kind, the row and the reason and drops the sheet and the product number, so one
    // list of expectations fits both workbooks and CSV. "冲突 第18行（产品编号 201701020002）：…" becomes
    // "18:冲突 …".
    static const QRegularExpression line(
        QStringLiteral("^(拒绝|冲突) (?:工作表“[^”]*”)?第(\\d+)行(?:（[^）]*）)?：(.*)$"));
    QStringList found;
    for (const QString& l : summary) {
        // The summary indents these lines, and the pattern is anchored at the start, so the indent
        // has to go first.
        const QRegularExpressionMatch m = line.match(l.trimmed());
        if (m.hasMatch())
            found << QStringLiteral("%1:%2 %3").arg(m.captured(2), m.captured(1), m.captured(3));
    }
    return found;
}

// Writes the cases with libxlsxwriter. Whole and decimal numbers take the same path here, both as
// doubles.
void writeXlsxWriter(const QString& path)
{
    lxw_workbook* wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "设备");
    for (const CaseRow& r : caseRows()) {
        for (qsizetype c = 0; c < r.cells.size(); ++c) {
            const QVariant& v = r.cells[c];
            // The cell is not written at all. In the number branch below, an empty value would
            // turn into a 0.
            if (v.isNull())
                continue;
            if (v.metaType().id() == QMetaType::QString)
                worksheet_write_string(ws, lxw_row_t(r.number - 1), lxw_col_t(c), v.toString().toUtf8().constData(),
                                       nullptr);
            else
                worksheet_write_number(ws, lxw_row_t(r.number - 1), lxw_col_t(c), v.toDouble(), nullptr);
        }
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

// Has a second library write the same cases, so that the reading does not depend on the habits of
// one writer. The rows go to a short Python script as JSON on its command line.
void writeOpenpyxl(const QString& path)
{
    // The rows as JSON: numbers stay whole (int) or decimal (float) as Python
    // reads them, so openpyxl writes them as the case says.
    QJsonArray rows;
    for (const CaseRow& r : caseRows()) {
        QJsonArray cells;
        for (const QVariant& v : r.cells) {
            // An empty cell stays in the array as null, because the script counts columns by
            // position. A double travels as a text such as "float:201901020002.0": as a JSON
            // number it would lose its decimals and reach Python as an int.
            if (v.isNull())
                cells << QJsonValue();
            else if (v.metaType().id() == QMetaType::QString)
                cells << v.toString();
            else if (v.metaType().id() == QMetaType::LongLong)
                cells << QJsonValue(v.toLongLong());
            else
                cells << QStringLiteral("float:%1").arg(v.toDouble(), 0, 'f', 1);
        }
        rows << QJsonArray{r.number, cells};
    }
    // With -c, sys.argv[1] is the path and sys.argv[2] the JSON. Each row carries its own number,
    // so blank rows stay blank. The sheet title has to be 设备, which the expected summary names.
    const QString script = QStringLiteral("import json, sys, openpyxl\n"
                                          "wb = openpyxl.Workbook(); ws = wb.active; ws.title = '设备'\n"
                                          "for number, cells in json.loads(sys.argv[2]):\n"
                                          "    for col, v in enumerate(cells, 1):\n"
                                          "        if isinstance(v, str) and v.startswith('float:'): v = float(v[6:])\n"
                                          "        if v is not None: ws.cell(row=number, column=col, value=v)\n"
                                          "wb.save(sys.argv[1])\n");
    QProcess p;
    p.start(
        QStringLiteral(VELMORA_SYSTEM_PYTHON),
        {QStringLiteral("-c"), script, path, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))});
    // False when Python could not be started as well as when it takes longer than a minute. Only
    // after this does the exit code mean anything.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The register as a spreadsheet program saves it as CSV: blank lines for
// blank rows, numbers as digits, a decimal number with its decimals.
QString csvText()
{
    QString text;
    // The number of the next line to be written, counted from 1 like CaseRow::number.
    int line = 1;
    for (const CaseRow& r : caseRows()) {
        // After row 1 the counter is 2, so row 3 is preceded by one blank line. That keeps the
        // CSV's line numbers equal to the workbook's rows, and the expected refusals hold for
        // both.
        for (; line < r.number; ++line)
            text += QStringLiteral("\r\n");
        QStringList cells;
        for (const QVariant& v : r.cells) {
            QString t = v.isNull()                       ? QString()
                : v.metaType().id() == QMetaType::Double ? QString::number(v.toDouble(), 'f', 1)
                                                         : v.toString();
            // Values with outer blanks are quoted too, as in " 东城线 ", so that the blanks clearly
            // belong to the value and the import has to trim them.
            if (t.contains(u',') || t.contains(u'"') || t.startsWith(u' ') || t.endsWith(u' '))
                t = u'"' + t.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
            cells << t;
        }
        text += cells.join(u',') + QStringLiteral("\r\n");
        ++line;
    }
    return text;
}

// Takes bytes and not text: the encoding and the byte order mark are the caller's business.
void writeCsv(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Converts through iconv and not through the import's own decoder, so a mistake there cannot
// cancel itself out. A failure is recorded with EXPECT_, as the function returns a value.
QByteArray gbk(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    iconv_t cd = iconv_open("GBK", "UTF-8");
    EXPECT_NE(cd, iconv_t(-1));
    // More than enough room: GBK needs at most two bytes for a character, and UTF-8 takes at least
    // one for each.
    QByteArray out(utf8.size() * 2 + 16, '\0');
    // iconv takes a pointer to non-const input but only moves the pointer; the text itself is not
    // written to.
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char* to = out.data();
    size_t outLeft = size_t(out.size());
    // Moves the output pointer and lowers outLeft by what it wrote. It gives -1 when a character
    // does not exist in GBK, so new case texts have to keep to that character set.
    EXPECT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), size_t(-1));
    iconv_close(cd);
    // What is left over is cut off. For the single character 相, 3 bytes in UTF-8, the buffer has
    // 22 bytes, 20 remain unused and 2 are kept.
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

struct Format {
    const char* name;
    // The name, extension included, is also what the summary shows, and the test tells CSV from
    // workbook by it.
    const char* file;
    std::function<void(const QString&)> write;
};

// All four are made from caseRows(), so a new case reaches each format by itself. Only the UTF-8
// file starts with a byte order mark; the GBK one has to be recognised by its contents.
const QList<Format>& formats()
{
    static const QList<Format> all{
        {"libxlsxwriter", "register.xlsx", writeXlsxWriter},
        {"openpyxl", "register.xlsx", writeOpenpyxl},
        {"UTF-8 CSV with BOM", "register.csv",
         [](const QString& p) { writeCsv(p, QByteArray("\xEF\xBB\xBF") + csvText().toUtf8()); }},
        {"GBK CSV", "register.csv", [](const QString& p) { writeCsv(p, gbk(csvText())); }},
    };
    return all;
}

using RegisterTest = EngineTest;

// Runs every format without and with --update, each time on a new database and in a new folder, so
// no run sees what another stored. A failed ASSERT_ ends the whole test, the remaining formats
// included.
TEST_P(RegisterTest, TheRegisterOfCasesInEveryFormat)
{
    for (const Format& format : formats()) {
        for (const bool update : {false, true}) {
            SCOPED_TRACE(std::string(format.name) + (update ? ", --update" : ""));
            storage::testing::TestDatabase db(GetParam());
            db.makeFixture(false);
            storage::testing::execOn(db.where(), targetBefore());

            QTemporaryDir dir;
            const QString path = dir.filePath(QString::fromLatin1(format.file));
            format.write(path);
            Request request;
            request.source = Request::Source::Register;
            request.file = path;
            request.database = db.where();
            request.update = update;
            const Outcome run = attempt(request);
            ASSERT_EQ(run.code, ExitOk) << run.error.toStdString();

            const Expected e = expectedOutcome(update);
            EXPECT_EQ(lineRows(db.where()), e.lines);
            EXPECT_EQ(deviceRows(db.where()), e.devices);
            const bool csv = path.endsWith(QLatin1String(".csv"));
            // Only a workbook has sheets, so the CSV's title line and header line have to do
            // without a sheet name.
            const QString title =
                csv ? QStringLiteral("设备 register.csv") : QStringLiteral("设备 register.xlsx 工作表“设备”");
            EXPECT_EQ(linesStarting(run.summary, title),
                      QStringList{title + QStringLiteral("：") + QString::fromUtf8(e.counts)})
                << run.summary.join(u'\n').toStdString();
            EXPECT_EQ(refusedRows(run.summary), e.refused) << run.summary.join(u'\n').toStdString();
            const QString at = csv ? QString() : QStringLiteral("工作表“设备”");
            // The columns are given as the spreadsheet's letters, starting at B because 序号 takes
            // column A, and each with the title found there. Row 4 is the number the user sees,
            // not the index that findHeader returns.
            EXPECT_EQ(linesStarting(run.summary, QStringLiteral("表头在")),
                      QStringList{QStringLiteral("表头在%1第4行：产品编号=B列“设备编号”，线路=C列“所属线路”，"
                                                 "杆塔=D列“杆号”，相=E列“相别”")
                                      .arg(at)});
            QStringList added{QStringLiteral("新线路“新建线”：线路编号“L03”"),
                              QStringLiteral("新线路“又一新线”：线路编号“L04”")};
            if (update)
                added << QStringLiteral("新线路“第三新线”：线路编号“L05”");
            EXPECT_EQ(linesStarting(run.summary, QStringLiteral("新线路")), added);
            // Two updates, for the devices in rows 18 and 22.
            EXPECT_EQ(linesStarting(run.summary, QStringLiteral("更新")).size(), update ? 2 : 0);

            // The same file again adds nothing, whatever --update says.
            const QStringList first = everything(db.where());
            const Outcome again = attempt(request);
            ASSERT_EQ(again.code, ExitOk);
            EXPECT_EQ(everything(db.where()), first);
        }
    }
}

// The README's example: the shipped register after the shipped desk.
TEST(RegisterExample, AfterTheOldDesk)
{
    storage::testing::TestDatabase db(Engine::Sqlite);
    db.makeFixture(false);
    // Has to come first: the existing device, the conflict and the number 10 of the new line all
    // arise from what the desk file stored.
    ASSERT_EQ(attempt(jetRequest(dataFile(QStringLiteral("old-desk.mdb")), db.where())).code, ExitOk);
    Request request;
    request.source = Request::Source::Register;
    request.file = dataFile(QStringLiteral("register-example.csv"));
    request.database = db.where();
    const Outcome run = attempt(request);
    ASSERT_EQ(run.code, ExitOk) << run.error.toStdString();
    // The first two lines name the source and the database, whose path changes with every run. The
    // rest is compared whole and in order, so the README has to be changed along with any wording
    // here.
    EXPECT_EQ(
        run.summary.mid(2),
        (QStringList{
            QStringLiteral("设备 register-example.csv：读取 9，导入 6，已存在 1，拒绝 2（其中冲突 1）"),
            QStringLiteral("  表头在第3行：产品编号=B列“设备编号”，线路=C列“所属线路”，杆塔=D列“杆号”，相=E列“相别”"),
            QStringLiteral("  新线路“10kV新港线”：线路编号“10”"),
            QStringLiteral("  冲突 第11行（产品编号 201901010002）：数据库中登记在 线路“1”（110kV东郊线） "
                           "杆塔“001号” 相“B”，表中为 线路“2”（220kV南山线） 杆塔“009号” 相“B”；"
                           "保留数据库中的登记（--update 改为表中的位置）"),
            QStringLiteral("  拒绝 第12行（产品编号 201905010009）：相别“D”无效（应为 A、B、C 或 黄、绿、红）"),
            QStringLiteral("已写入数据库。"),
        }));
}

// A register that merges each line's name over the rows of its devices:
// every device is registered on its line, not only the first of each.
TEST(RegisterMerged, ALineNameMergedOverItsDevicesRows)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("merged.xlsx"));
    lxw_workbook* wb = workbook_new(QFile::encodeName(file).constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "设备");
    const char* titles[] = {"产品编号", "线路", "杆塔", "相"};
    for (int c = 0; c < 4; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
    const char* phases[] = {"A", "B", "C", "A", "B"};
    // Fills rows 2 to 6 of the spreadsheet with the products 201901020001 to 201901020005. Column
    // 1, the line, is left out, as the merged ranges below supply it.
    for (int r = 1; r <= 5; ++r) {
        worksheet_write_number(ws, lxw_row_t(r), 0, 201901020000.0 + r, nullptr);
        worksheet_write_string(ws, lxw_row_t(r), 2, r <= 3 ? "001号" : "002号", nullptr);
        worksheet_write_string(ws, lxw_row_t(r), 3, phases[r - 1], nullptr);
    }
    // The arguments are first row, first column, last row, last column, all from 0. The name is
    // stored only in the top cell of a range: rows 3, 4 and 6 have an empty line cell and would be
    // refused if the merge were not taken into account.
    worksheet_merge_range(ws, 1, 1, 3, 1, "东风线", nullptr);
    worksheet_merge_range(ws, 4, 1, 5, 1, "西山线", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    storage::testing::TestDatabase db(Engine::Sqlite);
    db.makeFixture(false);
    Request request;
    request.source = Request::Source::Register;
    request.file = file;
    request.database = db.where();
    const Outcome run = attempt(request);
    ASSERT_EQ(run.code, ExitOk) << run.error.toStdString();
    const QStringList lines = lineRows(db.where());
    // Stops before lines[0] and lines[1] are used. A third entry would mean that a line had been
    // created more than once or out of an empty cell.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    // The line numbers are read from the result and not written down, since this test is about
    // which device belongs to which line, not how lines are numbered.
    const QString east = lines[0].section(u'|', 0, 0);
    const QString west = lines[1].section(u'|', 0, 0);
    EXPECT_EQ(lines, (QStringList{east + QStringLiteral("|东风线"), west + QStringLiteral("|西山线")}));
    EXPECT_EQ(deviceRows(db.where()),
              (QStringList{QStringLiteral("201901020001|%1|001号|A").arg(east),
                           QStringLiteral("201901020002|%1|001号|B").arg(east),
                           QStringLiteral("201901020003|%1|001号|C").arg(east),
                           QStringLiteral("201901020004|%1|002号|A").arg(west),
                           QStringLiteral("201901020005|%1|002号|B").arg(west)}));
}

// A cell too long for any register value refuses its row with one short
// line, and nothing of that row is stored (its line neither); the other rows
// are taken. A long product number is quoted cut to 40 characters.
TEST(RegisterTooLong, ARowWithACellTooLongIsRefusedInOneShortLine)
{
    QTemporaryDir dir;
    // 300 digits are far below the 4096 characters allowed for a cell but above the 20 for a
    // product number, so this row is refused by the second limit.
    const QByteArray longProduct(300, '9');
    // A workbook's cell holds at most 32,767 characters (libxlsxwriter
    // writes no more); a CSV field has no such bound.
    const auto register_ = [&](qsizetype size) {
        // The lambda gives a header and five rows, 2 to 6 in the spreadsheet. Row 3 has the long
        // product number, row 4 a long line name in quotes and row 5 the 300 digits; rows 2 and 6
        // are good and stand around them, to show that the import goes on after a refusal.
        const QByteArray big(size, 'A');
        return "产品编号,线路,杆塔,相\n"
               "201901020001,东风线,1,A\n"
            + big
            + ",巨线,2,B\n"
              "201901020003,\"西山"
            + big + "\",3,C\n" + longProduct + ",东风线,4,A\n" + "201901020005,东风线,5,B\n";
    };
    const QString csv = dir.filePath(QStringLiteral("long.csv"));
    // One MiB in a single field for the CSV and 10,000 characters for the workbook, which fits
    // into a cell. Both exceed 4096, so the same refusals are expected.
    writeCsv(csv, register_(1024 * 1024));
    const QByteArray rows = register_(10'000);
    const QString xlsx = dir.filePath(QStringLiteral("long.xlsx"));
    {
        lxw_workbook* wb = workbook_new(QFile::encodeName(xlsx).constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, "台账");
        int r = 0;
        // Plain splitting is enough here because none of the fields contains a line break or a
        // comma. The text ends in a newline, which gives one last empty piece to skip.
        for (const QByteArray& line : rows.split('\n')) {
            if (line.isEmpty())
                continue;
            int c = 0;
            for (QByteArray cell : line.split(',')) {
                // The quotes belong to the CSV notation; in the workbook they would become part of
                // the line name.
                cell.replace("\"", "");
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c++), cell.constData(), nullptr);
            }
            ++r;
        }
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    }
    // The first 40 digits and an ellipsis, the shortened form in which the message quotes the
    // number.
    const QString cut = QString::fromLatin1(longProduct.left(40)) + QChar(0x2026);
    for (const auto& [file, place] :
         {std::pair{csv, QStringLiteral("")}, std::pair{xlsx, QStringLiteral("工作表“台账”")}}) {
        SCOPED_TRACE(file.toStdString());
        storage::testing::TestDatabase db(Engine::Sqlite);
        db.makeFixture(false);
        Request request;
        request.source = Request::Source::Register;
        request.file = file;
        request.database = db.where();
        const Outcome run = attempt(request);
        ASSERT_EQ(run.code, ExitOk) << run.error.toStdString();
        const QStringList refused = linesStarting(run.summary, QStringLiteral("拒绝"));
        // A cell that is too long is named by its column, without the product number, even in row
        // 4 where that number is fine. Only the 300 digits are quoted, and cut.
        EXPECT_EQ(refused,
                  (QStringList{
                      QStringLiteral("拒绝 %1第3行：A列的值超过 4096 个字符，太长").arg(place),
                      QStringLiteral("拒绝 %1第4行：B列的值超过 4096 个字符，太长").arg(place),
                      QStringLiteral("拒绝 %1第5行（产品编号 %2）：产品编号超过 20 个字符").arg(place, cut),
                  }));
        // Checks every line of the summary, not just the refusals, so that none of the long values
        // comes through whole anywhere.
        for (const QString& line : run.summary)
            EXPECT_LT(line.size(), 200) << line.left(200).toStdString();
        const QStringList lines = lineRows(db.where());
        // 东风线 alone. 巨线 has a name of normal length, but its only device was refused, so the line
        // must not be created either.
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        const QString east = lines[0].section(u'|', 0, 0);
        EXPECT_EQ(deviceRows(db.where()),
                  (QStringList{QStringLiteral("201901020001|%1|1|A").arg(east),
                               QStringLiteral("201901020005|%1|5|B").arg(east)}));
    }
}

// Tests written with TEST_P run only for the parameters given to their suite; here each of them
// runs once per engine.
VELMORA_ON_EACH_ENGINE(RegisterTest);

}  // namespace
}  // namespace importer::testing
