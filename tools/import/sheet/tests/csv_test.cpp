/*
 * Checks how readSheets turns CSV files into rows, and what it refuses. Each test builds bytes in
 * memory, puts them in a temporary folder through CsvTest::write, reads them by path and compares
 * the rendered rows or the SheetError's message. A file that cannot be decoded or parsed gives an
 * error for the whole of it, while an overlong field costs just its own row.
 */
#include "SheetTesting.h"

#include <QStringEncoder>
#include <QTemporaryDir>

using namespace sheet;
using namespace sheet::testing;

namespace {

// A register as desks save it: a title row, blank lines, quoted fields with
// commas, doubled quotes and a line break, padding, trailing separators and
// a last line without its end.
const QString kRegister = QStringLiteral("设备登记表,,,\n"
                                         ",,,\n"
                                         "产品编号,线路,杆塔号,相别,备注\n"
                                         "201901020001,东风线,12,A,\n"
                                         "\"201901020002\",\"东风线,支线\",\"12\"\"号\",b相,\"第一行\n"
                                         "第二行\"\n"
                                         "\n"
                                         "201901020003, 西山线 ,7,  ,\"x\"y");

const QStringList kRows{
    "1: s:设备登记表",
    "3: s:产品编号 | s:线路 | s:杆塔号 | s:相别 | s:备注",
    "4: s:201901020001 | s:东风线 | s:12 | s:A",
    "5: s:201901020002 | s:东风线,支线 | s:12\"号 | s:b相 | s:第一行\n第二行",
    "8: s:201901020003 | s: 西山线  | s:7 | - | s:xy",
};

QByteArray gbk(const QString& text)
{
    // Qt has GBK only where its build or platform supplies the codec, and a character it cannot
    // encode is replaced. Both are checked here so that bad test bytes are not taken for a
    // reader's failure.
    QStringEncoder encoder("GBK");
    EXPECT_TRUE(encoder.isValid());
    const QByteArray bytes = encoder.encode(text);
    EXPECT_FALSE(encoder.hasError());
    return bytes;
}

class CsvTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        // A failed assertion in writeFile returns from writeFile alone, so the path is handed back
        // even then and the test runs on.
        const QString file = m_dir.filePath(name);
        writeFile(file, bytes);
        return file;
    }

    QTemporaryDir m_dir;
};

TEST_F(CsvTest, ReadsTheRegisterInEveryEncodingAndLineEnd)
{
    // The break inside the quoted field is replaced too, yet kRows still expects a plain \n there:
    // breaks within a field are normalised, as in the old-mac case.
    QString crlf = kRegister;
    crlf.replace(u'\n', QStringLiteral("\r\n"));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf8.csv", kRegister.toUtf8()}, {"utf8-bom.csv", "\xEF\xBB\xBF" + kRegister.toUtf8()},
        {"utf8-crlf.CSV", crlf.toUtf8()}, {"gbk.csv", gbk(kRegister)},
        {"gbk-crlf.csv", gbk(crlf)},      {"old-mac.csv", QString(kRegister).replace(u'\n', u'\r').toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QFileInfo(QString::fromUtf8(c.name)).completeBaseName();
        EXPECT_EQ(render(readSheets(write(QString::fromUtf8(c.name), c.bytes))),
                  QStringList(QStringLiteral("[%1]").arg(name)) + kRows);
    }
}

TEST_F(CsvTest, NamesTheSheetAfterTheFile)
{
    // value(0) gives a default Sheet if the list is empty, where [0] would be out of range.
    EXPECT_EQ(readSheets(write(QStringLiteral("登记表.2024.csv"), "a\n")).value(0).name, QStringLiteral("登记表.2024"));
    const QList<Sheet> empty = readSheets(write(QStringLiteral("empty.csv"), ""));
    ASSERT_EQ(empty.size(), 1);
    EXPECT_TRUE(empty[0].rows.isEmpty());
}

TEST_F(CsvTest, RefusesWhatItCannotReadWhole)
{
    QByteArray notGbk = gbk(QStringLiteral("产品编号,线路\n201901020001,东风线\n"));
    notGbk += "201901020002,\xFF\xFF\n";
    // This encoder writes no byte order mark by default, so the case puts FF FE in front itself.
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* fragment;
    } cases[] = {
        {"not-gbk.csv", notGbk, "第 3 行既不是 UTF-8 也不是 GBK 编码"},
        {"cut-gbk.csv", gbk(QStringLiteral("编号\n东")).chopped(1), "第 2 行既不是 UTF-8 也不是 GBK 编码"},
        {"utf16.csv", "\xFF\xFE" + QByteArray(utf16.encode(QStringLiteral("产品编号\t线路\r\n"))),
         "既不是 UTF-8 也不是 GBK"},
        {"bom-not-utf8.csv", "\xEF\xBB\xBF" + gbk(QStringLiteral("产品编号")), "标明是 UTF-8 编码"},
        {"open-quote.csv", "a,b\n1,\"东风线\n2,x\n", "第 2 行的引号直到文件末尾都没有闭合"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write(QString::fromUtf8(c.name), c.bytes);
        const QString message = errorOf(file);
        EXPECT_TRUE(message.startsWith(file + QStringLiteral("："))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.fragment))) << message.toStdString();
    }

    const QString huge = m_dir.filePath(QStringLiteral("huge.csv"));
    QFile sparse(huge);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(kMaxPartBytes + 1));
    sparse.close();
    EXPECT_TRUE(errorOf(huge).contains(QStringLiteral("超过 256 MB"))) << errorOf(huge).toStdString();
    EXPECT_TRUE(errorOf(m_dir.filePath(QStringLiteral("missing.csv"))).contains(QStringLiteral("文件不存在")));
}

// A field beyond kMaxCellLength refuses its row, quoted or not, with
// nothing else of the row kept; the rows after it read as ever. The field
// is never held whole.
TEST_F(CsvTest, RefusesTheRowOfAFieldTooLongWithoutHoldingIt)
{
    const QByteArray limit(kMaxCellLength, 'x');
    const QByteArray big(2 * 1024 * 1024, 'A');
    const struct {
        const char* name;
        QByteArray field;  // the second field of line 2
        const char* row2;
        int next;  // the line number of the row after it
    } cases[] = {
        {"at the limit", limit, nullptr, 3},
        {"unquoted one beyond", limit + "x", "2: refused: B列的值超过 4096 个字符，太长", 3},
        {"quoted at the limit", "\"" + limit + "\"", nullptr, 3},
        {"quoted one beyond", "\"" + limit + "\"\"\"", "2: refused: B列的值超过 4096 个字符，太长", 3},
        {"unquoted 2 MB", big, "2: refused: B列的值超过 4096 个字符，太长", 3},
        {"quoted 2 MB over lines", "\"" + big + "\r\n" + big + ",\"\"\"", "2: refused: B列的值超过 4096 个字符，太长",
         4},
        {"Chinese 1.2 MB", QString(QStringLiteral("线")).repeated(400'000).toUtf8(),
         "2: refused: B列的值超过 4096 个字符，太长", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadStats stats;
        const QString file = write(QStringLiteral("long.csv"), "a,b,c\n1," + c.field + ",3\n4,5,6\n");
        const QStringList want{
            QStringLiteral("[long]"),
            QStringLiteral("1: s:a | s:b | s:c"),
            c.row2 ? QString::fromUtf8(c.row2)
                   : QStringLiteral("2: s:1 | s:") + QString::fromLatin1(limit) + QStringLiteral(" | s:3"),
            QStringLiteral("%1: s:4 | s:5 | s:6").arg(c.next),
        };
        EXPECT_EQ(render(readSheets(file, stats)), want);
        EXPECT_EQ(stats.cutCells, c.row2 ? 1 : 0);
    }
}

}  // namespace
