/*
 * Tests the reading of .xlsx workbooks end to end: a test builds or fetches a file, reads it, and
 * compares the sheets as lines of text or the refusal as a message. The files come from
 * libxlsxwriter, from openpyxl run as a child process, from LibreOffice as stored test data, or
 * are zipped by hand from XML strings. The handmade ones start mostly from one small workbook
 * whose parts are then edited by list position or by text replacement, so its part order and exact
 * spelling matter. Limits are probed just past their edge, and counters in the read statistics
 * show how much work was done.
 */
#include "SheetTesting.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <xlsxwriter.h>
#include <zip.h>

using namespace sheet;
using namespace sheet::testing;

namespace {

// A zip of the given parts, for what no writer at hand produces.
void writeZip(const QString& path, const QList<std::pair<QString, QByteArray>>& parts)
{
    int error = 0;
    // ZIP_TRUNCATE drops whatever the path held before. Some tests write the same file name again
    // in a loop, and without it the parts of the previous case would still be there.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on
    // with whatever file is there. ASSERT also needs a function returning void.
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, bytes] : parts) {
        // The last argument 0 leaves the bytes owned by the caller, and libzip reads them only in
        // zip_close. They must outlive that call, which holds because parts is a reference to the
        // caller's list.
        zip_source_t* source = zip_source_buffer(zip, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        // On success the archive owns the source. Without ZIP_FL_OVERWRITE a second part of the
        // same name makes this return -1, so the names in a list must differ.
        ASSERT_GE(zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // The file is written here, so this is where most write errors show. A failed close leaves the
    // zip handle valid, which is why its error text can still be read.
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

// One part of a workbook, to check that a writer wrote what a test is about.
QByteArray partOf(const QString& path, const char* name)
{
    // An archive that cannot be opened and a part that is not in it both give empty bytes. Callers
    // look for a piece of text in the result, so either case fails their check.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
    if (!zip)
        return {};
    QByteArray bytes;
    if (zip_file_t* file = zip_fopen(zip, name, 0)) {
        char buffer[4096];
        // zip_fread gives 0 at the end and -1 on an error, and both end the loop. A part that
        // breaks off midway thus gives the bytes read up to there.
        for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        zip_fclose(file);
    }
    // Closes the archive without writing anything back, as it was opened for reading only.
    zip_discard(zip);
    return bytes;
}

const QByteArray kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace of the r:id attributes, and as the front of each relation's Type,
// as in kRelationNs + "/worksheet".
const QByteArray kRelationNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray kPackageRelationNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Later tests cut this text at "?>" to put in a document type and replace "</sheetData>" to append
// merged ranges, so both must stay spelled as they are here.
QByteArray worksheet(const QByteArray& sheetData)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + kMain + "\"><sheetData>" + sheetData
        + "</sheetData></worksheet>";
}

// The smallest workbook of our own: one sheet "表1" with these rows and,
// when given, these shared strings.
QList<std::pair<QString, QByteArray>> minimalWorkbook(const QByteArray& sheetData, const QByteArray& strings = {})
{
    // Tests reach into this list by position: 0 is the workbook, 1 its relations, 2 the sheet and
    // 3 the shared strings. There is no _rels/.rels, so the workbook has to be found at
    // xl/workbook.xml by itself. The relation rId2 names the shared strings even when that part is
    // not added, and sheets that use no shared string must be readable all the same.
    QList<std::pair<QString, QByteArray>> parts{
        {"xl/workbook.xml",
         "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRelationNs
             + "\"><sheets><sheet name=\"表1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + kPackageRelationNs + "\"><Relationship Id=\"rId1\" Type=\"" + kRelationNs
             + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRelationNs
             + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", worksheet(sheetData)},
    };
    // Without strings the list ends at position 2, so parts[3] may be used only by a caller that
    // passed some.
    if (!strings.isEmpty())
        parts.append({"xl/sharedStrings.xml", "<sst xmlns=\"" + kMain + "\">" + strings + "</sst>"});
    return parts;
}

// Google Test makes a new fixture for each test, so each has its own temporary directory and file
// names cannot clash between tests. The directory goes when the fixture is destroyed.
class XlsxTest : public ::testing::Test {
protected:
    // Only joins the names and creates nothing, so a path to a file that does not exist can be had
    // this way too.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A register as libxlsxwriter writes it, with shared strings.
    QString writeWithLibxlsxwriter()
    {
        const QString file = path(QStringLiteral("libxlsxwriter.xlsx"));
        lxw_workbook* book = workbook_new(QFile::encodeName(file).constData());
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);

        lxw_worksheet* ws = workbook_add_worksheet(book, "登记表");
        // Rows and columns count from 0 here but from 1 in the rendered lines: row 2 of this code
        // is line "3:" of the expected text.
        worksheet_write_string(ws, 0, 0, "设备登记表", bold);
        const char* titles[] = {"产品编号", "线路", "杆塔号", "相别"};
        for (lxw_col_t c = 0; c < 4; ++c)
            worksheet_write_string(ws, 2, c, titles[c], bold);
        // Column 5 is F. Column E stays empty between the titles and this one, which the expected
        // line shows as "-".
        worksheet_write_string(ws, 2, 5, "备注", bold);

        // Twelve digits do not fit 32 bits but are exact in a double, so the number must come back
        // digit for digit, without an exponent.
        worksheet_write_number(ws, 3, 0, 201901020001, nullptr);
        // One cell in two runs, a bold "东风" and a plain "线", which must be read back joined as
        // "东风线". The list of runs ends with a null pointer.
        lxw_rich_string_tuple east{bold, const_cast<char*>("东风")};
        lxw_rich_string_tuple line{nullptr, const_cast<char*>("线")};
        lxw_rich_string_tuple* eastLine[] = {&east, &line, nullptr};
        worksheet_write_rich_string(ws, 3, 1, eastLine, nullptr);
        worksheet_write_number(ws, 3, 2, 12, nullptr);
        worksheet_write_string(ws, 3, 3, "A", nullptr);

        // libxlsxwriter does not calculate. The last argument is the result stored beside the
        // formula, and that result is what the test expects to read.
        worksheet_write_formula_num(ws, 4, 0, "=A4+1", nullptr, 201901020002.0);
        worksheet_write_formula_str(ws, 4, 1, "=B4", nullptr, "东风线");
        worksheet_write_string(ws, 4, 2, "12-1", nullptr);
        // A true boolean is expected back as the number 1, "n:1".
        worksheet_write_boolean(ws, 4, 3, 1, nullptr);

        worksheet_write_string(ws, 5, 2, "   ", nullptr);  // a row of white space only
        // Row 6 is skipped, so the lines must keep the sheet's own numbers and go on with 8. The
        // line break inside the cell has to survive.
        worksheet_write_string(ws, 7, 5, "第一行\n第二行", nullptr);

        lxw_worksheet* second = workbook_add_worksheet(book, "Sheet2");
        worksheet_write_number(second, 0, 0, 1, nullptr);
        worksheet_write_number(second, 1, 0, 2, nullptr);
        // Placed between two worksheets on purpose: leaving it out must neither end the list of
        // sheets nor give its name to the next one.
        lxw_chartsheet* chartsheet = workbook_add_chartsheet(book, "图表");
        lxw_chart* chart = workbook_add_chart(book, LXW_CHART_LINE);
        chart_add_series(chart, nullptr, "=Sheet2!$A$1:$A$2");
        chartsheet_set_chart(chartsheet, chart);
        workbook_add_worksheet(book, "空表");
        // This call writes the file and frees the workbook, so book must not be used afterwards.
        // It is an EXPECT because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
        return file;
    }

    QTemporaryDir m_dir;
};

TEST_F(XlsxTest, ReadsEveryWorksheetOfALibxlsxwriterWorkbookInOrder)
{
    const QString file = writeWithLibxlsxwriter();
    // Checks the input before the reading: if the writer stored the name without runs, the test
    // would pass without trying what it is meant to try.
    ASSERT_TRUE(partOf(file, "xl/sharedStrings.xml").contains("<r>")) << "the rich text is not in runs";

    // Rows 2, 6 and 7 give no line, being unwritten or holding only spaces. The last sheet has no
    // cells, yet its heading is still expected.
    EXPECT_EQ(render(readSheets(file)),
              QStringList({
                  "[登记表]", "1: s:设备登记表", "3: s:产品编号 | s:线路 | s:杆塔号 | s:相别 | - | s:备注",
                  "4: n:201901020001 | s:东风线 | n:12 | s:A", "5: n:201901020002 | s:东风线 | s:12-1 | n:1",
                  "8: - | - | - | - | - | s:第一行\n第二行", "[Sheet2]", "1: n:1", "2: n:2",
                  "[空表]",  // after the chart sheet, which is left out
              }));
}

TEST_F(XlsxTest, ReadsInlineStringsOfAConstantMemoryWorkbook)
{
    const QString file = path(QStringLiteral("inline.xlsx"));
    lxw_workbook_options options{};
    // In this mode libxlsxwriter writes strings into the sheet itself instead of a shared table.
    // It also flushes each row once a later one begins, so cells must be written row by row, as
    // below.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(file).constData(), &options);
    // With a null name the library names the sheet itself, "Sheet1", which the expected heading
    // relies on.
    lxw_worksheet* ws = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(ws, 0, 0, "出厂编号", nullptr);
    worksheet_write_string(ws, 0, 2, "所属线路", nullptr);
    worksheet_write_number(ws, 1, 0, 201901020001.0, nullptr);
    worksheet_write_string(ws, 1, 2, "南岭线", nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    ASSERT_TRUE(partOf(file, "xl/worksheets/sheet1.xml").contains("inlineStr"));

    EXPECT_EQ(render(readSheets(file)),
              QStringList({"[Sheet1]", "1: s:出厂编号 | - | s:所属线路", "2: n:201901020001 | - | s:南岭线"}));
}

TEST_F(XlsxTest, ReadsWhatOpenpyxlWrites)
{
    // The raw string leaves the backslash in "多行\n备注" for Python to interpret. The path to save to
    // arrives as sys.argv[1].
    const char* script = R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "登记表"
ws["A1"] = "设备登记表"
for cell, value in zip("ABCD", ["编号", "所属线路", "杆号", "相位"]):
    ws[cell + "3"] = value
ws["A4"], ws["B4"], ws["C4"], ws["D4"] = 201901020001, "西山线", 7, "b相"
ws["A5"], ws["B5"], ws["C5"], ws["D5"] = 201901020001.0, "西山线", "=C4+1", True
ws["A6"] = "   "
ws["F7"] = "多行\n备注"
wb.create_sheet("第二页")["B2"] = "x"
wb.save(sys.argv[1])
)";
    const QString file = path(QStringLiteral("openpyxl.xlsx"));
    QProcess python;
    // The arguments go to Python as a list, without a shell, so neither the script nor the path
    // needs quoting.
    python.start(QStringLiteral(VELMORA_SYSTEM_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // False after 60 seconds or when Python could not be started at all; the exit code means
    // something only once this has passed.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    // openpyxl saves formulas without a result: C5 is empty.
    EXPECT_EQ(render(readSheets(file)),
              QStringList({
                  "[登记表]",
                  "1: s:设备登记表",
                  "3: s:编号 | s:所属线路 | s:杆号 | s:相位",
                  "4: n:201901020001 | s:西山线 | n:7 | s:b相",
                  "5: n:201901020001 | s:西山线 | - | n:1",
                  "7: - | - | - | - | - | s:多行\n备注",
                  "[第二页]",
                  "2: - | s:x",
              }));
}

// Registers merge a line's name over the rows of its devices: the name
// stands on each of those rows, on rows only, and only down the range's first
// column; a heading merged across one row stays in its first cell. The same
// workbook from libxlsxwriter and from openpyxl (which stores the covered
// cells differently).
TEST_F(XlsxTest, AValueMergedOverRowsStandsOnEachOfThem)
{
    const QString fromLibxlsxwriter = path(QStringLiteral("merged-libxlsxwriter.xlsx"));
    {
        lxw_workbook* book = workbook_new(QFile::encodeName(fromLibxlsxwriter).constData());
        lxw_worksheet* ws = workbook_add_worksheet(book, "登记表");
        // Merged across one row only, so "设备登记表" is expected once, in A1, and not again in B1 to
        // D1.
        worksheet_merge_range(ws, 0, 0, 0, 3, "设备登记表", nullptr);
        const char* titles[] = {"产品编号", "线路", "杆塔", "相"};
        for (int c = 0; c < 4; ++c)
            worksheet_write_string(ws, 2, lxw_col_t(c), titles[c], nullptr);
        for (int r = 3; r <= 8; ++r) {
            worksheet_write_number(ws, lxw_row_t(r), 0, 201901020001.0 + r, nullptr);
            // Rows 6 and 7 leave column C alone because the range B7:C8 covers it there.
            if (r < 6 || r > 7)
                worksheet_write_number(ws, lxw_row_t(r), 2, r, nullptr);
        }
        worksheet_merge_range(ws, 3, 1, 5, 1, "东风线", nullptr);  // B4:B6
        worksheet_merge_range(ws, 6, 1, 7, 2, "西山线", nullptr);  // B7:C8, two columns
        worksheet_write_string(ws, 8, 1, "南岭线", nullptr);
        // Only D10 has a value and rows 11 and 12 hold nothing else. The expected lines stop at
        // 10, so a merged value fills rows that exist but does not bring new ones into being.
        worksheet_merge_range(ws, 9, 3, 11, 3, "A", nullptr);  // D10:D12, rows without other values
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
        // Makes sure the file really has the merged range, since the names expected below depend
        // on it.
        ASSERT_TRUE(partOf(fromLibxlsxwriter, "xl/worksheets/sheet1.xml").contains("<mergeCell ref=\"B4:B6\""));
    }
    const char* script = R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "登记表"
ws["A1"] = "设备登记表"
ws.merge_cells("A1:D1")
for cell, value in zip("ABCD", ["产品编号", "线路", "杆塔", "相"]):
    ws[cell + "3"] = value
for r in range(4, 10):
    ws["A%d" % r] = 201901020001 + r - 1
    if r not in (7, 8):
        ws["C%d" % r] = r - 1
ws["B4"] = "东风线"
ws.merge_cells("B4:B6")
ws["B7"] = "西山线"
ws.merge_cells("B7:C8")
ws["B9"] = "南岭线"
ws["D10"] = "A"
ws.merge_cells("D10:D12")
wb.save(sys.argv[1])
)";
    const QString fromOpenpyxl = path(QStringLiteral("merged-openpyxl.xlsx"));
    QProcess python;
    python.start(QStringLiteral(VELMORA_SYSTEM_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script), fromOpenpyxl});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    const QStringList want{
        "[登记表]",
        "1: s:设备登记表",
        "3: s:产品编号 | s:线路 | s:杆塔 | s:相",
        "4: n:201901020004 | s:东风线 | n:3",
        "5: n:201901020005 | s:东风线 | n:4",
        "6: n:201901020006 | s:东风线 | n:5",
        "7: n:201901020007 | s:西山线",
        "8: n:201901020008 | s:西山线",
        "9: n:201901020009 | s:南岭线 | n:8",
        "10: - | - | - | s:A",
    };
    // One expected list for both files, so a difference in how the writers store covered cells
    // must not show in the result.
    for (const QString& file : {fromLibxlsxwriter, fromOpenpyxl}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(render(readSheets(file)), want);
    }
}

// Made once by data/make-libreoffice-xlsx.sh: LibreOffice splits text into
// runs by script, stores booleans as numbers and recalculates on saving.
TEST_F(XlsxTest, ReadsWhatLibreOfficeWrites)
{
    // The macro is a string literal that the compiler joins with the file name, so it must be
    // defined as a quoted path without a slash at its end.
    const QString file = QStringLiteral(SHEET_TEST_DATA "/libreoffice.xlsx");
    ASSERT_TRUE(partOf(file, "xl/sharedStrings.xml").contains("<r>")) << "the rich text is not in runs";

    // An error value is expected as text, "s:#DIV/0!", and is enough to keep row 6. The second
    // sheet starts at B2, so its lines begin with "-" for the empty column A.
    EXPECT_EQ(render(readSheets(file)),
              QStringList({
                  "[登记表]",
                  "1: s:设备登记表",
                  "3: s:产品编号 | s:线路 | s:杆塔号 | s:相别 | - | s:备注",
                  "4: n:201901020001 | s:东风线 | n:12 | s:a相",
                  "5: n:201901020002 | s:东风线 | s:12-1 | n:1",
                  "6: s:#DIV/0!",
                  "8: - | - | - | - | - | s:第一行\n第二行",
                  "[第二页]",
                  "2: - | n:1.5",
                  "3: - | - | s:x",
              }));
}

// What the writers at hand never produce: a workbook found through the
// package's relations, absolute and relative targets, the sheets' order
// differing from their parts', rows and cells without references, phonetic
// guides, escaped characters, errors, exponents and styled empty cells.
TEST_F(XlsxTest, ReadsAHandMadeWorkbookByItsRelations)
{
    const QString file = path(QStringLiteral("hand.xlsx"));
    // The package relation leads to book/main.xml, so nothing lies at the usual xl/ paths.
    // "sheets/a.xml" is relative to book/, while "/book/sheets/b.xml" counts from the root of the
    // package. The workbook lists rId2 before rId1, so a.xml must come first. The external
    // hyperlink rId9 is no part of the zip and must not hinder the reading.
    writeZip(
        file,
        {
            {"_rels/.rels",
             "<Relationships xmlns=\"" + kPackageRelationNs + "\"><Relationship Id=\"rId1\" Type=\"" + kRelationNs
                 + "/officeDocument\" Target=\"book/main.xml\"/></Relationships>"},
            {"book/main.xml",
             "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRelationNs
                 + "\"><sheets><sheet name=\"第一\" sheetId=\"2\" r:id=\"rId2\"/>"
                   "<sheet name=\"第二\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
            {"book/_rels/main.xml.rels",
             "<Relationships xmlns=\"" + kPackageRelationNs + "\"><Relationship Id=\"rId1\" Type=\"" + kRelationNs
                 + "/worksheet\" Target=\"/book/sheets/b.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRelationNs
                 + "/worksheet\" Target=\"sheets/a.xml\"/><Relationship Id=\"rId3\" Type=\"" + kRelationNs
                 + "/sharedStrings\" Target=\"strings.xml\"/><Relationship Id=\"rId9\" Type=\"" + kRelationNs
                 + "/hyperlink\" Target=\"http://example.com/\" TargetMode=\"External\"/></Relationships>"},
            {"book/strings.xml",
             "<sst xmlns=\"" + kMain
                 + "\"><si><t xml:space=\"preserve\">  前后有空格 </t></si>"
                   "<si><r><rPr><b/></rPr><t>东风</t></r><r><t xml:space=\"preserve\"> 线</t></r>"
                   "<rPh sb=\"0\" eb=\"2\"><t>とうふう</t></rPh><phoneticPr fontId=\"1\"/></si>"
                   "<si><t>回车_x000D_换行_x005F_x0041_</t></si></sst>"},
            {"book/sheets/a.xml",
             worksheet("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c s=\"3\"/><c t=\"s\"><v>2</v></c></row>"
                       "<row><c t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c t=\"n\"><v>2.01901020001E11</v></c>"
                       "<c><f>A9</f></c><c t=\"inlineStr\"><is><r><t>内</t></r><r><t>联</t></r></is></c></row>"
                       "<row r=\"5\"><c r=\"B5\" t=\"b\"><v>0</v></c><c><v>7</v></c></row>"
                       "<row r=\"6\"><c r=\"A6\" s=\"2\"/></row>")},
            {"book/sheets/b.xml", worksheet("<row r=\"2\" spans=\"1:2\"><c r=\"B2\"><v>1.5</v></c></row>")},
        });

    // Cells without a reference follow the one before them: after B5 comes C5, hence "- | n:0 |
    // n:7". _x000D_ becomes a carriage return, while _x005F_ stands for an underscore, so
    // _x005F_x0041_ ends as the plain text _x0041_ and is not decoded twice. The phonetic text is
    // left out, the formula without a result gives "-", and row 6, with only a styled empty cell,
    // gives no line.
    EXPECT_EQ(render(readSheets(file)),
              QStringList({
                  "[第一]",
                  "1: s:  前后有空格  | s:东风 线 | - | s:回车\r换行_x0041_",
                  "2: s:#DIV/0! | n:201901020001 | - | s:内联",
                  "5: - | n:0 | n:7",
                  "[第二]",
                  "2: - | n:1.5",
              }));
}

// Every refusal names the file on one line.
void expectRefused(const QString& file, const QString& fragment)
{
    // The message must begin with the path exactly as it was passed in, followed by a full-width
    // colon. The checks are EXPECTs, so one failure does not hide the others.
    const QString message = errorOf(file);
    EXPECT_TRUE(message.startsWith(file + QStringLiteral("："))) << message.toStdString();
    EXPECT_TRUE(message.contains(fragment)) << message.toStdString() << " lacks " << fragment.toStdString();
    EXPECT_FALSE(message.contains(u'\n')) << message.toStdString();
}

TEST_F(XlsxTest, RefusesWhatIsNotAWholeWorkbook)
{
    QFile good(writeWithLibxlsxwriter());
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    // The copy shares its data with bytes until the first write and then gets its own, so bytes
    // stays whole for the cases that cut it short.
    QByteArray damaged = bytes;
    // The first place the name occurs is the header before the part's compressed data, and 200
    // bytes on lies inside that data. The XOR with a nonzero value changes each of the 40 bytes,
    // while the file's length and its directory stay intact, so the damage shows only when the
    // part is unpacked.
    const qsizetype sheetData = damaged.indexOf("xl/worksheets/sheet1.xml") + 200;
    for (qsizetype i = sheetData; i < sheetData + 40; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);

    // A zip keeps its directory at the end, so half a file has none. The closing record is at
    // least 22 bytes long, so taking off the last 10 cuts into it. The two cases must both be
    // reported as incomplete, not as some other kind of file.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* fragment;
    } cases[] = {
        {"text.xlsx", "产品编号,线路,杆塔号,相别\n1,东风线,12,A\n", "不是 xlsx 工作簿"},
        {"empty.xlsx", "", "不是 xlsx 工作簿"},
        {"old-or-encrypted.xlsx", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(4096, '\0'), ".xls"},
        {"first-half.xlsx", bytes.left(bytes.size() / 2), "不完整"},
        {"cut-end.xlsx", bytes.left(bytes.size() - 10), "不完整"},
        {"damaged.xlsx", damaged, "已损坏"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromUtf8(c.name));
        writeFile(file, c.bytes);
        expectRefused(file, QString::fromUtf8(c.fragment));
    }
}

TEST_F(XlsxTest, RefusesAZipWithoutAWorkbookAndBrokenParts)
{
    // Two strings have the indexes 0 and 1, so the index 2 used below is the first that does not
    // exist.
    const QByteArray twoStrings = "<si><t>a</t></si><si><t>b</t></si>";
    // first() keeps the workbook alone and mid(0, 2) the workbook with its relations, so each case
    // lacks just the next part needed. The numbers are one past the sheet's edge: 1048576 is the
    // last row and XFD the last column, so 1048577 and XFE must be refused.
    const struct {
        const char* name;
        QList<std::pair<QString, QByteArray>> parts;
        const char* fragment;
    } cases[] = {
        {"document.xlsx", {{"word/document.xml", "<document/>"}}, "没有 xl/workbook.xml"},
        {"no-rels.xlsx", {minimalWorkbook("").first()}, "缺少 xl/_rels/workbook.xml.rels"},
        {"no-sheets.xlsx", minimalWorkbook("").mid(0, 2), "缺少 xl/worksheets/sheet1.xml"},
        {"bad-string.xlsx", minimalWorkbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>", twoStrings),
         "A1 单元格引用的共享字符串 2 不存在"},
        {"bad-number.xlsx", minimalWorkbook("<row r=\"4\"><c r=\"C4\"><v>1,5</v></c></row>"),
         "C4 单元格的数值“1,5”无效"},
        {"bad-xml.xlsx", minimalWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</c></row>"), "不是有效的 XML"},
        {"bad-row.xlsx", minimalWorkbook("<row r=\"1048577\"><c><v>1</v></c></row>"), "行号“1048577”无效"},
        {"bad-column.xlsx", minimalWorkbook("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), "单元格引用“XFE1”无效"},
        {"bad-ref.xlsx", minimalWorkbook("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>"), "单元格引用“1A”无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromUtf8(c.name));
        writeZip(file, c.parts);
        expectRefused(file, QString::fromUtf8(c.fragment));
    }
    auto noWorksheet = minimalWorkbook("");
    // The text must match minimalWorkbook to the letter, as replace does nothing when it finds no
    // match. What remains is a valid workbook with an empty list of sheets.
    noWorksheet[0].second.replace("<sheet name=\"表1\" sheetId=\"1\" r:id=\"rId1\"/>", "");
    writeZip(path("no-worksheet.xlsx"), noWorksheet);
    expectRefused(path("no-worksheet.xlsx"), QStringLiteral("没有工作表"));
}

TEST_F(XlsxTest, RefusesFilesByTheirEnding)
{
    // This path is never written, so the message must be about the file itself and not about its
    // contents.
    expectRefused(path("missing.xlsx"), QStringLiteral("文件不存在"));
    for (const char* name : {"register.xls", "register.txt", "register"}) {
        writeFile(path(name), "x");
        expectRefused(path(name), QStringLiteral("只能读取 .xlsx 工作簿或 .csv 文件"));
    }
    // The ending in capitals must count as .xlsx: the refusal is then about the contents "x", not
    // about the ending.
    writeFile(path("upper.XLSX"), "x");
    expectRefused(path("upper.XLSX"), QStringLiteral("不是 xlsx 工作簿"));
}

// A zip bomb: refused before it is unpacked.
TEST_F(XlsxTest, RefusesAPartThatUnpacksBeyondTheLimit)
{
    const QString zeros = path(QStringLiteral("zeros"));
    {
        // resize sets the length without writing the bytes, one more than the limit allows. The
        // inner block closes the file before libzip reads it.
        QFile sparse(zeros);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(kMaxPartBytes + 1));
    }
    const QString bomb = path(QStringLiteral("bomb.xlsx"));
    writeZip(bomb, minimalWorkbook("<row><c><v>1</v></c></row>"));
    // Opened without ZIP_TRUNCATE, so the workbook written above stays. It was made without
    // strings, which leaves the name xl/sharedStrings.xml free, and its relations already point
    // there.
    zip_t* zip = zip_open(QFile::encodeName(bomb).constData(), 0, nullptr);
    ASSERT_NE(zip, nullptr);
    // libzip reads the file of zeros only in zip_close, so it must stay in place until then. The
    // length -1 means up to the end of the file.
    const zip_int64_t index =
        zip_file_add(zip, "xl/sharedStrings.xml", zip_source_file(zip, QFile::encodeName(zeros).constData(), 0, -1), 0);
    ASSERT_GE(index, 0);
    zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    ASSERT_EQ(zip_close(zip), 0);
    // Keeps the archive itself small, so the refusal can only come from the unpacked size of the
    // part and not from the size of the file.
    ASSERT_LT(QFileInfo(bomb).size(), 2 * 1024 * 1024);
    expectRefused(bomb, QStringLiteral("xl/sharedStrings.xml 解压后超过 256 MB"));
}

// A cell far right in every row would hold every empty cell before it.
TEST_F(XlsxTest, RefusesASheetWhoseCellsGoBeyondTheLimit)
{
    QByteArray wide;
    // XFD is column 16384, so each row counts for 16384 cells though it writes one. With the limit
    // of 5000000 the division gives 305, whose rows make 4997120 cells and still fit; the added
    // row brings 5013504 and passes the limit.
    for (qint64 row = 1; row <= kMaxCells / 16384 + 1; ++row)
        wide += "<row><c r=\"XFD" + QByteArray::number(row) + "\"><v>1</v></c></row>";
    writeZip(path("wide.xlsx"), minimalWorkbook(wide));
    expectRefused(path("wide.xlsx"), QStringLiteral("单元格超过 5000000 个"));
}

// The letters a message names a cell by, at the ends of each length.
TEST(ColumnName, LettersAsTheSpreadsheetShowsThem)
{
    // Columns count from 0. One letter covers 0 to 25, two letters the next 676 up to 701, and 702
    // is the first with three. 16383 is the last column of a sheet.
    const std::pair<int, const char*> cases[] = {{0, "A"},    {25, "Z"},    {26, "AA"},    {51, "AZ"},
                                                 {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    for (const auto& [column, letters] : cases)
        EXPECT_EQ(columnName(column), QString::fromLatin1(letters)) << column;
}

// A cell beyond kMaxCellLength refuses its row, with nothing else of the
// row kept, whatever holds the text: an inline string, a shared string, a
// formula's result, runs, CDATA, entities or characters of three bytes. A
// large one is cut while it is unpacked, never held whole.
TEST_F(XlsxTest, RefusesTheRowOfACellTooLongWithoutHoldingIt)
{
    // Exactly as long as a cell may be, so this must be read whole, and one "x" more must be
    // refused.
    const QByteArray limit(kMaxCellLength, 'x');
    const QByteArray big(2 * 1024 * 1024, 'A');
    // 400000 characters of three bytes each, 1.2 MB of UTF-8, so cuts between the chunks of a
    // reader may fall inside a character.
    const QByteArray chinese = QString(QStringLiteral("线")).repeated(400'000).toUtf8();
    QByteArray runs;
    // With a limit of 4096 this makes 81 runs of 100 characters, 8100 in all. No single run is too
    // long, so the length has to be summed over the runs.
    for (int i = 0; i < 2 * kMaxCellLength / 100; ++i)
        runs += "<r><t>" + QByteArray(100, 'r') + "</t></r>";
    const auto inlineCell = [](const QByteArray& is) { return "<c r=\"B2\" t=\"inlineStr\"><is>" + is + "</is></c>"; };
    // The flag refused decides both the text expected for row 2 and the count of cut cells. The
    // two cases at the limit guard against refusing one character too early.
    const struct {
        const char* name;
        QByteArray cell;  // B2, between A2 and C2
        QByteArray strings;  // the shared strings, where the cell uses them
        bool refused;
    } cases[] = {
        {"inline at the limit", inlineCell("<t>" + limit + "</t>"), {}, false},
        {"inline one beyond", inlineCell("<t>" + limit + "x</t>"), {}, true},
        {"inline 2 MB", inlineCell("<t>" + big + "</t>"), {}, true},
        {"inline Chinese 1.2 MB", inlineCell("<t>" + chinese + "</t>"), {}, true},
        {"inline entities", inlineCell("<t>" + QByteArray("&amp;&lt;").repeated(200'000) + "</t>"), {}, true},
        {"inline CDATA", inlineCell("<t><![CDATA[" + big + "]]></t>"), {}, true},
        {"inline runs", inlineCell(runs), {}, true},
        {"shared at the limit", "<c r=\"B2\" t=\"s\"><v>1</v></c>", "<si><t>a</t></si><si><t>" + limit + "</t></si>",
         false},
        {"shared 2 MB", "<c r=\"B2\" t=\"s\"><v>1</v></c>", "<si><t>a</t></si><si><t>" + big + "</t></si>", true},
        {"formula result 2 MB", "<c r=\"B2\" t=\"str\"><f>A1</f><v>" + big + "</v></c>", {}, true},
        {"number 2 MB", "<c r=\"B2\"><v>" + QByteArray(2 * 1024 * 1024, '1') + "</v></c>", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("long.xlsx"));
        // Rows 1 and 3 show that reading goes on past a refused row, and A2 and C2 that nothing of
        // that row is kept. Cases without strings of their own get a table of one, so the part is
        // always there.
        writeZip(file, minimalWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c>"
                                           + c.cell
                                           + "<c r=\"C2\" t=\"inlineStr\"><is><t>c</t></is></c></row>"
                                             "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>",
                                       c.strings.isEmpty() ? QByteArray("<si><t>a</t></si>") : c.strings));
        // New for each case, so that the count of cut cells checked below belongs to this file
        // alone.
        ReadStats stats;
        const QStringList rows = render(readSheets(file, stats));
        // The heading and three rows. It is an ASSERT because the lines below index into the list.
        ASSERT_EQ(rows.size(), 4) << rows.join(u'\n').toStdString();
        EXPECT_EQ(rows[0], QStringLiteral("[表1]"));
        EXPECT_EQ(rows[1], QStringLiteral("1: n:1"));
        if (c.refused)
            EXPECT_EQ(rows[2], QStringLiteral("2: refused: B列的值超过 4096 个字符，太长"));
        else
            EXPECT_EQ(rows[2], QStringLiteral("2: n:2 | s:") + QString::fromLatin1(limit) + QStringLiteral(" | s:c"));
        EXPECT_EQ(rows[3], QStringLiteral("3: n:3"));
        EXPECT_EQ(stats.cutCells, c.refused ? 1 : 0);
    }
}

// A table of shared strings is read once however many relations name it,
// and a table of more strings than a file may have cells is refused as soon
// as it passes the limit: 366 KB of empty strings must not take gigabytes.
TEST_F(XlsxTest, ReadsSharedStringsOnceAndWithinTheirLimits)
{
    auto parts = minimalWorkbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>", "<si><t>a</t></si><si><t>b</t></si>");
    QByteArray& rels = parts[1].second;
    // Each round puts one more relation before the closing tag and writes the tag again for the
    // next. With rId2, already there, three relations name the same part.
    for (const char* id : {"rId3", "rId4"})
        rels.replace("</Relationships>", "<Relationship Id=\"" + QByteArray(id) + "\" Type=\"" + kRelationNs
                                             + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    writeZip(path("thrice.xlsx"), parts);
    ReadStats stats;
    EXPECT_EQ(render(readSheets(path("thrice.xlsx"), stats)), QStringList({"[表1]", "1: s:b"}));
    EXPECT_EQ(stats.partsParsed, 3 + 1);  // the workbook, its relations, the strings once, the sheet
    EXPECT_EQ(stats.sharedStrings, 2);

    // Each element takes 5 bytes, so 5000001 of them are about 25 MB, well under the limit for the
    // size of a part. The refusal must therefore come from counting the strings.
    QByteArray empties = "<si/>";
    empties = empties.repeated(kMaxSharedStrings + 1);
    writeZip(path("empties.xlsx"), minimalWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", empties));
    expectRefused(path("empties.xlsx"), QStringLiteral("共享字符串超过 5000000 个"));

    auto twoTables = minimalWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "<si><t>a</t></si>");
    twoTables[1].second.replace("</Relationships>", "<Relationship Id=\"rId3\" Type=\"" + kRelationNs
                                                        + "/sharedStrings\" Target=\"other.xml\"/></Relationships>");
    // The second table really exists, so the refusal is about there being two of them and not
    // about a part that cannot be found.
    twoTables.append({"xl/other.xml", "<sst xmlns=\"" + kMain + "\"><si><t>z</t></si></sst>"});
    writeZip(path("two-tables.xlsx"), twoTables);
    expectRefused(path("two-tables.xlsx"), QStringLiteral("有 2 个共享字符串表"));
}

// Thousands of ranges over the same rows (given again, or overlapping) are
// each filled once: the cells looked at follow the rows, not rows times
// ranges. The first range given for a column's rows wins.
TEST_F(XlsxTest, FillsManyMergedRangesInOnePass)
{
    // Filling each range by itself would visit about 78 million cells: 2000 ranges of 20000 rows
    // in column B, and 2000 slightly shorter ones in column C. The last check of this test allows
    // 40000.
    constexpr int kRows = 20'000;
    constexpr int kRanges = 4'000;
    QByteArray rows;
    for (int r = 1; r <= kRows; ++r) {
        const QByteArray n = QByteArray::number(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>";
        // B1 and C2 are the only cells with a name, so wherever else the names appear they come
        // from the merged ranges.
        if (r == 1)
            rows += "<c r=\"B1\" t=\"inlineStr\"><is><t>东风线</t></is></c>";
        if (r == 2)
            rows += "<c r=\"C2\" t=\"inlineStr\"><is><t>西山线</t></is></c>";
        rows += "</row>";
    }
    QByteArray merges;
    // The ranges in C run from C2, C3 and so on up to C2001, all down to the last row. Only the
    // first starts at the cell with a value; the others start at cells the file leaves out, so
    // they must not replace what the first one gave.
    for (int i = 0; i < kRanges / 2; ++i) {
        merges += "<mergeCell ref=\"B1:B" + QByteArray::number(kRows) + "\"/>";  // the same again
        merges += "<mergeCell ref=\"C" + QByteArray::number(2 + i) + ":C" + QByteArray::number(kRows) + "\"/>";
    }
    auto parts = minimalWorkbook(rows);
    parts[2].second.replace("</sheetData>", "</sheetData><mergeCells>" + merges + "</mergeCells>");
    writeZip(path("merges.xlsx"), parts);

    ReadStats stats;
    const QList<Sheet> sheets = readSheets(path("merges.xlsx"), stats);
    ASSERT_EQ(sheets.size(), 1);
    ASSERT_EQ(sheets[0].rows.size(), kRows);
    EXPECT_EQ(render(sheets[0].rows[0]), QStringLiteral("1: n:1 | s:东风线"));
    EXPECT_EQ(render(sheets[0].rows[1]), QStringLiteral("2: n:2 | s:东风线 | s:西山线"));
    // arg replaces both %1 with the same number, as column A holds the number of its row.
    EXPECT_EQ(render(sheets[0].rows[kRows - 1]), QStringLiteral("%1: n:%1 | s:东风线 | s:西山线").arg(kRows));
    // 4000 ranges are given but 2 counted, one for each column, since the later ones add no rows
    // that the first did not cover.
    EXPECT_EQ(stats.mergedRanges, 2);
    EXPECT_LE(stats.mergeVisits, 2 * kRows);
}

// What reading a file gives: its sheets as lines, or the refusal.
QString outcomeOf(const QString& file)
{
    // Only SheetError counts as a refusal; an exception of another type passes through and fails
    // the test. The prefix "refused: " lets callers tell a message from rendered sheets.
    try {
        return render(readSheets(file)).join(u'\n');
    } catch (const SheetError& e) {
        return QStringLiteral("refused: ") + e.message();
    }
}

// A document type may declare entities; none of them reaches a cell, and
// one that would swell the text or read a file of this machine is refused
// or left unexpanded.
TEST_F(XlsxTest, NeverExpandsDeclaredOrOutsideEntities)
{
    // The file exists and can be read, so a reader that did follow the entity would bring its
    // marker into the outcome.
    const QString secret = path(QStringLiteral("secret.txt"));
    writeFile(secret, "MARKER-OUTSIDE");
    const QByteArray systemId = QUrl::fromLocalFile(secret).toEncoded();
    // Each entity holds the one before it ten times, so l9 would unfold to a billion copies of the
    // 12 characters of l0, some 12 GB.
    QByteArray laughs = "<!ENTITY l0 \"MARKER-LAUGH\">";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \""
            + QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    const QByteArray outside = "<!ENTITY x SYSTEM \"" + systemId + "\">";
    // The same file named by its bare path instead of a file URL, as the two forms may be resolved
    // in different ways.
    const QByteArray outsidePlain = "<!ENTITY x SYSTEM \"" + QFile::encodeName(secret) + "\">";

    const auto inSheet = [&](const QByteArray& declarations, const QByteArray& entity) {
        auto parts =
            minimalWorkbook("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + entity + "</t></is></c></row>");
        // A document type must stand after the XML declaration and before the root element. The
        // old declaration is therefore cut off, up to and including its "?>", and written anew in
        // front.
        parts[2].second = "<?xml version=\"1.0\"?><!DOCTYPE worksheet [" + declarations + "]>"
            + parts[2].second.mid(parts[2].second.indexOf("?>") + 2);
        return parts;
    };
    const auto inStrings = [&](const QByteArray& declarations, const QByteArray& entity) {
        auto parts =
            minimalWorkbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "<si><t>" + entity + "</t></si>");
        // The shared strings part has no XML declaration of its own, so the new head simply goes
        // in front. Position 3 exists because the string passed above is not empty.
        parts[3].second = "<?xml version=\"1.0\"?><!DOCTYPE sst [" + declarations + "]>" + parts[3].second;
        return parts;
    };
    const struct {
        const char* name;
        QList<std::pair<QString, QByteArray>> parts;
    } cases[] = {
        {"laughs-in-sheet.xlsx", inSheet(laughs, "&l9;")},
        {"laughs-in-strings.xlsx", inStrings(laughs, "&l9;")},
        {"file-url-in-sheet.xlsx", inSheet(outside, "&x;")},
        {"file-url-in-strings.xlsx", inStrings(outside, "&x;")},
        {"file-path-in-sheet.xlsx", inSheet(outsidePlain, "&x;")},
        {"file-path-in-strings.xlsx", inStrings(outsidePlain, "&x;")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromUtf8(c.name));
        writeZip(file, c.parts);
        const QString outcome = outcomeOf(file);
        // Reading the file and refusing it are both accepted. What counts is that no marker shows
        // up and, below, that the outcome stays short, which would catch swollen text too.
        EXPECT_FALSE(outcome.contains(QLatin1String("MARKER"))) << outcome.toStdString();
        EXPECT_LT(outcome.size(), 10'000);
    }
}

// A relation's target names a part of the zip, whatever it points at: a
// target climbing out of the package or naming a file of this machine
// never reads that file.
TEST_F(XlsxTest, ReadsPartsOnlyFromTheArchive)
{
    const QString outside = path(QStringLiteral("outside.xml"));
    // A valid worksheet, so a reader that opened it would show the marker and not merely stumble
    // over the contents.
    writeFile(outside, worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>MARKER-OUTSIDE</t></is></c></row>"));
    const QByteArray absolute = QFile::encodeName(outside);
    // Twenty steps up are meant to reach the root from wherever the reading starts, and the path
    // follows without its leading slash. The later targets try other spellings, such as a file URL
    // and slashes written as %2F.
    const QByteArray climbing = QByteArray("../").repeated(20) + absolute.mid(1);
    const QByteArray targets[] = {absolute,
                                  climbing,
                                  "../../etc/passwd",
                                  "/etc/passwd",
                                  QUrl::fromLocalFile(outside).toEncoded(),
                                  "..%2F..%2F..%2F..%2Fetc%2Fpasswd"};
    for (const QByteArray& target : targets) {
        SCOPED_TRACE(target.toStdString());
        auto parts = minimalWorkbook("");
        parts[1].second.replace("worksheets/sheet1.xml", target);
        // Takes the sheet itself out of the archive, so the changed target is the only lead to a
        // worksheet and there is no other sheet to read instead.
        parts.removeAt(2);
        const QString file = path(QStringLiteral("climbing.xlsx"));
        writeZip(file, parts);
        const QString outcome = outcomeOf(file);
        EXPECT_FALSE(outcome.contains(QLatin1String("MARKER"))) << outcome.toStdString();
        // The file /etc/passwd on Unix normally has an entry starting with "root:", so this text
        // would show that it had been read.
        EXPECT_FALSE(outcome.contains(QLatin1String("root:"))) << outcome.toStdString();
    }
}

// A reference of any length or sign, in a cell, a row or a merged range,
// is refused with a message naming it, or its row part left to the row,
// never read into a number that overflows.
TEST_F(XlsxTest, RefusesReferencesBeyondTheSheetWithoutOverflow)
{
    // Some values are chosen to wrap: 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 + 1,
    // which both come out as 1 in an integer of that width and would pass for a valid row.
    // 2147483648 is the first number beyond a signed 32-bit integer. The rest have signs, a zero,
    // no letters, or columns beyond XFD.
    const QByteArray bad[] = {"A99999999999",
                              "XFE1",
                              "AAAAAAAAAA1",
                              "A0",
                              "A-1",
                              "A2147483648",
                              "A4294967297",
                              "A18446744073709551617",
                              "A+1",
                              "-A1",
                              "ZZZZZZZZZZZZZZZZ1",
                              "1048577",
                              "2147483648",
                              "99999999999",
                              "0",
                              "-1",
                              "+"};
    for (const QByteArray& reference : bad) {
        SCOPED_TRACE(reference.toStdString());
        const QString shown = QStringLiteral("“%1”无效").arg(QString::fromLatin1(reference));
        const QString file = path(QStringLiteral("reference.xlsx"));

        // The same reference is tried in three places, each time in a workbook that is otherwise
        // valid and overwrites the one before.
        writeZip(file, minimalWorkbook("<row r=\"1\"><c r=\"" + reference + "\"><v>1</v></c></row>"));
        const QString inCell = outcomeOf(file);
        // Two outcomes are right for a cell: a refusal that names the reference, or the value in
        // column A of row 1, when the column is good and the row number is taken from the row
        // element.
        EXPECT_TRUE(inCell == QStringLiteral("[表1]\n1: n:1") || inCell.contains(shown)) << inCell.toStdString();

        writeZip(file, minimalWorkbook("<row r=\"" + reference + "\"><c><v>1</v></c></row>"));
        const QString inRow = outcomeOf(file);
        // A row has nothing else to take its number from, so here the only right outcome is a
        // refusal naming the value.
        EXPECT_TRUE(inRow.startsWith(QLatin1String("refused: ")) && inRow.contains(shown)) << inRow.toStdString();

        auto parts = minimalWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
        parts[2].second.replace("</sheetData>",
                                "</sheetData><mergeCells><mergeCell ref=\"A1:" + reference + "\"/></mergeCells>");
        writeZip(file, parts);
        const QString inMerge = outcomeOf(file);
        // A range may be refused or passed over, and the message need not name it. What must not
        // happen is that it changes the single cell that was read.
        EXPECT_TRUE(inMerge.startsWith(QLatin1String("refused: ")) || inMerge == QStringLiteral("[表1]\n1: n:1"))
            << inMerge.toStdString();
    }
}

}  // namespace
