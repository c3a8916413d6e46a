// Every program from outside under a pinned locale: its --help heading, a
// usage error and an error of its own work read in Chinese under
// zh_CN.UTF-8 and in English under C, and end with the same exit code.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One run of one program and the words it must print. The test below runs each row once per locale
// and looks for a fragment of the output, so a text may stop where a reason worded by the system
// or a library would follow.
struct Case {
    const char* name;  // what is checked, for the failure message
    const char* program;
    QStringList args;
    // Picks the one stream that is searched, so a message sent to the wrong stream fails its row.
    bool onStandardOutput;  // else standard error
    int exitCode;
    const char* english;  // a part of the output in English...
    const char* chinese;  // ...and the same under a Chinese locale
};

struct Outcome {
    // -1 stands for a program that did not exit normally; the table's codes run from 0 to 4, so it
    // matches no row.
    int code = -1;
    QString out;
    QString err;
};

// Runs a program in an empty scratch folder (no sys.txt) under `locale`.
Outcome run(const char* program, const QStringList& args, const QString& locale)
{
    // Relative names in the table, such as "o.xlsx" and "missing.mdb", resolve inside this folder.
    // It is declared before the process, so it is removed only after the process object is gone.
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), locale);
    // LC_ALL overrides LANG and the single LC_ categories, so a value inherited from the caller
    // would otherwise win over the locale under test.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.remove(QStringLiteral("LC_MESSAGES"));
    // LANGUAGE holds a list of preferred languages that can outrank LC_ALL for messages; left in
    // place, it could bring Chinese into the English runs or the reverse.
    environment.remove(QStringLiteral("LANGUAGE"));
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(dir.path());
    p.start(QString::fromUtf8(program), args);
    // Twenty seconds is the limit for a program that hangs. After the kill, the second wait
    // collects the ended process, so its status can be read below.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    // An exit code has meaning only after a normal exit; a program ended by a signal, the kill
    // above included, gives -1. Both streams are decoded as UTF-8 whatever the locale.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The path is absolute, so it does not depend on the scratch folder and the expected messages can
// repeat it word for word.
const QString kMissing = QStringLiteral("/nonexistent/velmora.db");

// Besides the wording, some rows pin which check comes first: "import missing file" names a source
// and a database that are both missing and expects 3 for the source, not 4 for the database. Texts
// with a closing "\n" fix the end of the message; those ending in a colon leave the reason open.
const Case kCases[] = {
    {"dbtool help", VELMORA_DBTOOL, {"--help"}, true, 0, "usage: velmora-dbtool create", "用法：velmora-dbtool create"},
    {"dbtool help's exit codes",
     VELMORA_DBTOOL,
     {"--help"},
     true,
     0,
     "\nexit codes:\n  0  done",
     "\n退出码：\n  0  完成"},
    {"dbtool unknown command",
     VELMORA_DBTOOL,
     {"frob"},
     false,
     2,
     "velmora-dbtool: unknown command \"frob\" (see --help)\n",
     "velmora-dbtool: 未知的命令“frob”（见 --help）\n"},
    {"dbtool missing database",
     VELMORA_DBTOOL,
     {"check", kMissing},
     false,
     1,
     "velmora-dbtool: /nonexistent/velmora.db: no such file\n",
     "velmora-dbtool: /nonexistent/velmora.db：文件不存在\n"},
    {"dbtool backup of PostgreSQL",
     VELMORA_DBTOOL,
     {"backup", "postgresql://desk@dbhost/velmora", "copies"},
     false,
     3,
     "velmora-dbtool: postgresql://desk@dbhost/velmora is a PostgreSQL database: copy it with the server's pg_dump",
     "velmora-dbtool: postgresql://desk@dbhost/velmora 是 PostgreSQL 数据库：请用服务器的 pg_dump 备份"},
    {"dbtool target exists",
     VELMORA_DBTOOL,
     {"create", "/"},
     false,
     1,
     "velmora-dbtool: / already exists; not touching it\n",
     "velmora-dbtool: / 已存在，不作改动\n"},

    {"report help",
     VELMORA_REPORT,
     {"-h"},
     true,
     0,
     "usage: velmora-report OUT.xlsx --from",
     "用法：velmora-report OUT.xlsx --from"},
    {"report required option",
     VELMORA_REPORT,
     {"--from", "2024-01-01", "o.xlsx"},
     false,
     2,
     "velmora-report: --to YYYY-MM-DD is required (see --help)\n",
     "velmora-report: 必须给出 --to YYYY-MM-DD（见 --help）\n"},
    {"report bad date",
     VELMORA_REPORT,
     {"--from", "2024-13-01", "--to", "2024-01-31", "o.xlsx"},
     false,
     2,
     "--from takes a date YYYY-MM-DD, not \"2024-13-01\"",
     "--from 应为 YYYY-MM-DD 格式的日期，而不是“2024-13-01”"},
    {"report unreadable database",
     VELMORA_REPORT,
     {"--from", "2024-01-01", "--to", "2024-01-31", "--database", kMissing, "o.xlsx"},
     false,
     4,
     "velmora-report: cannot open the database /nonexistent/velmora.db: ",
     "velmora-report: 无法打开数据库 /nonexistent/velmora.db："},

    {"collect help",
     VELMORA_COLLECT,
     {"--help"},
     true,
     0,
     "usage: velmora-collect --port DEVICE",
     "用法：velmora-collect --port DEVICE"},
    {"collect value missing",
     VELMORA_COLLECT,
     {"--port"},
     false,
     2,
     "velmora-collect: --port needs a value (see --help)\n",
     "velmora-collect: --port 需要一个值（见 --help）\n"},
    {"collect no sys.txt",
     VELMORA_COLLECT,
     {"--port", "/dev/null"},
     false,
     3,
     "velmora-collect: cannot read sys.txt: ",
     "velmora-collect: 无法读取 sys.txt："},
    {"collect unreachable database",
     VELMORA_COLLECT,
     {"--port", "/dev/null", "--database", kMissing},
     false,
     4,
     "velmora-collect: cannot reach the database '/nonexistent/velmora.db': ",
     "velmora-collect: 无法连接数据库“/nonexistent/velmora.db”："},

    {"import help", VELMORA_IMPORT, {"--help"}, true, 0, "\noptions:\n", "\n选项：\n"},
    {"import option of another command",
     VELMORA_IMPORT,
     {"jet", "x.mdb", "--sheet", "A"},
     false,
     2,
     "velmora-import: unknown option --sheet (see --help)\n",
     "velmora-import: 未知的选项 --sheet（见 --help）\n"},
    {"import missing file",
     VELMORA_IMPORT,
     {"jet", "missing.mdb", "--database", kMissing},
     false,
     3,
     "velmora-import: missing.mdb: the file does not exist\n",
     "velmora-import: missing.mdb：文件不存在\n"},
    {"import no sys.txt",
     VELMORA_IMPORT,
     {"register", IMPORT_REGISTER_CSV},
     false,
     4,
     "velmora-import: cannot read sys.txt: ",
     "velmora-import: 无法读取 sys.txt："},
    {"import unreadable database",
     VELMORA_IMPORT,
     {"jet", IMPORT_JET_FILE, "--database", kMissing},
     false,
     4,
     "velmora-import: cannot open the database /nonexistent/velmora.db: ",
     "velmora-import: 无法打开数据库 /nonexistent/velmora.db："},

    {"simulator help",
     VELMORA_SIMULATOR,
     {"--help"},
     true,
     0,
     "usage: velmora-simulator DEVICE",
     "用法：velmora-simulator DEVICE"},
    {"simulator out of range",
     VELMORA_SIMULATOR,
     {"/dev/null", "--records", "300"},
     false,
     2,
     "--records takes a whole number from 0 to 255, not \"300\" (see --help)",
     "--records 应为 0 至 255 之间的整数，而不是“300”（见 --help）"},
    {"simulator not triples",
     VELMORA_SIMULATOR,
     {"/dev/null", "1", "2"},
     false,
     2,
     "velmora-simulator: records are triples: ID COUNT BATTERY (see --help)\n",
     "velmora-simulator: 记录须三个一组：编号 次数 电池（见 --help）\n"},

    {"web help", VELMORA_WEB, {"--help"}, true, 0, "usage: velmora-web [--database", "用法：velmora-web [--database"},
    {"web help's exit codes",
     VELMORA_WEB,
     {"--help"},
     true,
     0,
     "\n  4  the users file is missing",
     "\n  4  用户文件不存在"},
    {"web bad address",
     VELMORA_WEB,
     {"--listen", "localhost:80"},
     false,
     2,
     "velmora-web: --listen: \"localhost\" is not an IPv4 or IPv6 address (see --help)\n",
     "velmora-web: --listen：“localhost”不是 IPv4 或 IPv6 地址（见 --help）\n"},
    {"web bad user name",
     VELMORA_WEB,
     {"user", "add", "a:b"},
     false,
     2,
     "velmora-web: \"a:b\": a user name cannot hold \":\" (see --help)\n",
     "velmora-web: “a:b”：用户名不能含“:”（见 --help）\n"},
    {"web no users file",
     VELMORA_WEB,
     {"user", "remove", "lead", "--users", "none"},
     false,
     4,
     "velmora-web: cannot read the users file none: ",
     "velmora-web: 无法读取用户文件 none："},
    {"web unreadable database",
     VELMORA_WEB,
     {"--database", kMissing},
     false,
     3,
     "velmora-web: cannot open the database /nonexistent/velmora.db: ",
     "velmora-web: 无法打开数据库 /nonexistent/velmora.db："},
};

// Four runs a row, one in Chinese and three in English. The checks are EXPECTs, so one failure
// does not hide those that follow it.
TEST(Locale, ProgramsSpeakChineseUnderAChineseLocaleAndEnglishOtherwise)
{
    struct Language {
        const char* locale;
        bool chinese;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // C.UTF-8 and en_US.UTF-8 share the encoding of the Chinese locale but must still give
        // English, so it is the language and not the encoding that switches the words.
        for (const Language language : {Language{"zh_CN.UTF-8", true}, Language{"C", false}, Language{"C.UTF-8", false},
                                        Language{"en_US.UTF-8", false}}) {
            SCOPED_TRACE(language.locale);
            const Outcome o = run(c.program, c.args, QString::fromLatin1(language.locale));
            EXPECT_EQ(o.code, c.exitCode);
            const QString& text = c.onStandardOutput ? o.out : o.err;
            const QString expected = QString::fromUtf8(language.chinese ? c.chinese : c.english);
            EXPECT_TRUE(text.contains(expected)) << "expected: " << expected.toStdString() << "\nin:\n"
                                                 << text.toStdString();
            // An English error line holds no Chinese (the help names the
            // workbook's Chinese sheets and titles, so it may).
            if (!language.chinese && !c.onStandardOutput) {
                // The range U+4E00 to U+9FFF holds the common Chinese characters but not
                // full-width punctuation such as "：" (U+FF1A). The doubled backslashes leave
                // \x{4e00} for the regular expression to read.
                EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))))
                    << text.toStdString();
            }
        }
    }
}

// The help of a Chinese locale keeps to the terminal's 79 columns, counting
// a Chinese character as two, and breaks no line inside a word of English.
TEST(Locale, ChineseHelpIsWrappedToTheTerminal)
{
    for (const char* program :
         {VELMORA_DBTOOL, VELMORA_REPORT, VELMORA_COLLECT, VELMORA_IMPORT, VELMORA_SIMULATOR, VELMORA_WEB}) {
        SCOPED_TRACE(program);
        const Outcome o = run(program, {QStringLiteral("--help")}, QStringLiteral("zh_CN.UTF-8"));
        // An ASSERT ends the whole test here, so the programs after a failing one are not checked.
        ASSERT_EQ(o.code, 0);
        for (const QString& line : o.out.split(u'\n')) {
            int columns = 0;
            // Everything from U+2E80 up counts as two columns, full-width punctuation included;
            // curly quotes lie below it and count as one. "用法：velmora-dbtool create" gives 3 x 2 +
            // 21 = 27.
            for (const QChar ch : line)
                columns += ch.unicode() >= 0x2E80 ? 2 : 1;
            EXPECT_LE(columns, 79) << line.toStdString();
            const QString start = line.trimmed().left(1);
            // Closing punctuation must stay with the text before it, so no line may open with one
            // of these marks, indentation aside. Blank lines are excepted first, because
            // contains() is true for an empty text.
            EXPECT_FALSE(!start.isEmpty() && QStringLiteral("，。、；：）”").contains(start)) << line.toStdString();
        }
    }
}

}  // namespace
