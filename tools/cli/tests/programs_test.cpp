// Every program in tools/ from outside: --help and --version answer on
// standard output with exit 0, the help describing every option and listing
// the program's exit codes; an unknown option, an option without its value
// and a missing required option or argument give exactly one line on
// standard error, naming it, and exit 2, before anything is opened or made.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The paths are macros that the build defines as string literals, so the tests start exactly the
// programs they were built with.
struct Program {
    const char* name;
    const char* path;
    // At most 10: the help test reads a single digit per line and would pass over a code of two
    // digits.
    int exitCodes;  // 0 to exitCodes - 1: scripts and the user guide rely on them
};

// A program added here is covered by both help tests at once; its bad command lines need rows of
// their own further down.
const Program kPrograms[] = {
    {"velmora-dbtool", VELMORA_DBTOOL, 6},   {"velmora-simulator", VELMORA_SIMULATOR, 3},
    {"velmora-collect", VELMORA_COLLECT, 8}, {"velmora-report", VELMORA_REPORT, 6},
    {"velmora-import", VELMORA_IMPORT, 6},
    {"velmora-web", VELMORA_WEB, 8},
};

// Looks a program up by name for the table of bad command lines, whose rows hold names and not
// paths.
const char* pathOf(const char* name)
{
    for (const Program& p : kPrograms)
        if (qstrcmp(p.name, name) == 0)
            return p.path;
    // A misspelt name in a row ends up here, and the test stops on it before trying to start
    // anything.
    return nullptr;
}

struct Outcome {
    // Also the value for a program that crashed or was killed, which no expected exit code
    // matches.
    int code = -1;
    QString out;
    QString err;
};

// Runs a program in an empty folder (no sys.txt); nothing may appear there.
Outcome run(const char* path, const QStringList& args)
{
    // The folder is deleted when run() returns, so its contents have to be looked at before that.
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QString::fromUtf8(path), args);
    // A program that starts serving instead of refusing its arguments would run on, so it is
    // killed after 20 seconds. The second wait lets it end before its exit status and output are
    // read.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    // Hidden files count too. A relative name such as x.db would be created in this folder, so
    // this shows that a refused command line made nothing here.
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Programs, HelpAndVersionExitZeroOnStandardOutput)
{
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        // Both spellings go through the same checks, so neither can lose its exit code or write to
        // standard error.
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(option);
            const Outcome help = run(program.path, {option});
            EXPECT_EQ(help.code, 0);
            EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: %1 ").arg(program.name))) << help.out.toStdString();
            EXPECT_TRUE(help.out.contains(QStringLiteral("exit codes:"), Qt::CaseInsensitive));
            EXPECT_TRUE(help.out.contains(QStringLiteral("--version")));
            EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
        }
        const Outcome version = run(program.path, {"--version"});
        EXPECT_EQ(version.code, 0);
        // Compared as a whole: the version is one line, with nothing before or after it.
        EXPECT_EQ(version.out, QStringLiteral("%1 " VELMORA_VERSION "\n").arg(program.name));
        EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();
    }
}

// The lines of one section of a help text ("options:"), up to the next
// blank line.
QStringList section(const QString& help, const QString& title)
{
    // The help ends with a line break, so the last piece of the split is empty and ends the last
    // section just as a blank line does.
    const QStringList lines = help.split(u'\n');
    const qsizetype at = lines.indexOf(title);
    QStringList body;
    // Without the title `at` is -1 and the loop does not run, so the caller gets an empty list and
    // its own checks fail.
    for (qsizetype i = at + 1; at >= 0 && i < lines.size() && !lines[i].isEmpty(); ++i)
        body << lines[i];
    return body;
}

TEST(Programs, HelpDescribesEveryOptionAndListsTheExitCodes)
{
    // Takes the long names out of a usage line: "[--database PATH|URI]" gives "--database",
    // without the bracket or the value.
    static const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const QString help = run(program.path, {"--help"}).out;

        // Every option the usage lines show stands in the options at the start
        // of a line, and its description follows it.
        const QString usage = help.left(help.indexOf(QStringLiteral("\n\n")));
        const QStringList options = section(help, QStringLiteral("options:"));
        QStringList shown;
        for (auto m = option.globalMatch(usage); m.hasNext();)
            shown << m.next().captured();
        // Without this an empty usage would make the loop below pass without checking anything.
        ASSERT_FALSE(shown.isEmpty()) << usage.toStdString();
        for (const QString& name : shown) {
            SCOPED_TRACE(name.toStdString());
            qsizetype at = -1;
            // The name must fill the line or be followed by a space, so "--to" is not found in the
            // entry of a longer name that begins the same way.
            for (qsizetype i = 0; i < options.size(); ++i)
                if (options[i] == QStringLiteral("  ") + name
                    || options[i].startsWith(QStringLiteral("  %1 ").arg(name)))
                    at = i;
            // Fatal, because `at` is used as an index right below.
            ASSERT_GE(at, 0) << help.toStdString();
            // The description: two spaces after the option's words, or on the
            // next line, in the column.
            static const QRegularExpression gap(QStringLiteral("\\S  +\\S"));
            // The gap needs a word on both sides, so the indent at the start of a line does not
            // count. Otherwise the next line must be indented by at least six spaces and not begin
            // with "-", which would make it another option.
            const bool described = options[at].contains(gap)
                || (at + 1 < options.size() && options[at + 1].startsWith(QStringLiteral("      "))
                    && !options[at + 1].trimmed().startsWith(u'-'));
            EXPECT_TRUE(described) << options[at].toStdString();
        }
        EXPECT_TRUE(options.join(u'\n').contains(QStringLiteral("-h, --help")));
        EXPECT_TRUE(options.join(u'\n').contains(QStringLiteral("--version")));

        // Each exit code on a line of its own, in order, with what it means.
        const QStringList exits = section(help, QStringLiteral("exit codes:"));
        QList<int> listed;
        // In "  2  a bad option" the digit is at index 2 with two spaces after it. A wrapped line
        // has no digit in that column and is passed over.
        for (const QString& line : exits)
            if (line.size() > 4 && line[2].isDigit() && line.mid(3, 2) == QStringLiteral("  "))
                listed << line.mid(2, 1).toInt();
        QList<int> expected;
        for (int code = 0; code < program.exitCodes; ++code)
            expected << code;
        // Comparing whole lists catches a missing code, an extra one and a wrong order: with
        // exitCodes 6 the help must list 0 to 5.
        EXPECT_EQ(listed, expected) << help.toStdString();
        EXPECT_TRUE(exits.contains(QStringLiteral("  2  a bad option or argument"))) << help.toStdString();
        // section() dropped the line breaks, so they are put back to show that the exit codes end
        // the help.
        EXPECT_TRUE(help.endsWith(exits.join(u'\n') + u'\n'));
    }
}

TEST(Programs, BadCommandLineIsOneLineAndExitTwo)
{
    // A complete period for velmora-report, so that the mistake in each row using it is the only
    // one.
    const QStringList period{"--from", "2024-01-01", "--to", "2024-01-31"};
    // In the rows for a missing value the option stands last, so no other word can be taken as its
    // value. Where something is left out, `names` is the thing missing, as "--key" for a
    // certificate given alone.
    struct Case {
        const char* program;
        const char* kind;
        QStringList args;
        const char* names;  // what the line must name
    } cases[] = {
        {"velmora-dbtool", "unknown option", {"check", "x.db", "--fast"}, "--fast"},
        {"velmora-dbtool", "missing value", {"demo", "x.db", "--readings"}, "--readings"},
        {"velmora-dbtool", "missing option", {"demo", "x.db"}, "--readings"},
        {"velmora-dbtool", "missing argument", {"check"}, "database"},
        {"velmora-dbtool", "missing command", {}, "command"},
        {"velmora-simulator", "unknown option", {"/dev/null", "--fast"}, "--fast"},
        {"velmora-simulator", "missing value", {"/dev/null", "--records"}, "--records"},
        {"velmora-simulator", "missing argument", {}, "device"},
        {"velmora-simulator", "value of the wrong form", {"/dev/null", "--records", "256"}, "--records"},
        {"velmora-collect", "unknown option", {"--port", "/dev/null", "--fast"}, "--fast"},
        {"velmora-collect", "missing value", {"--port"}, "--port"},
        {"velmora-collect", "missing option", {"--database", "x.db"}, "--port"},
        {"velmora-report", "unknown option", period + QStringList{"--fast", "out.xlsx"}, "--fast"},
        {"velmora-report", "missing value", period + QStringList{"out.xlsx", "--jump"}, "--jump"},
        {"velmora-report", "missing option", {"--to", "2024-01-31", "out.xlsx"}, "--from"},
        {"velmora-report", "missing argument", period, "workbook file"},
        {"velmora-import", "unknown option", {"jet", "x.mdb", "--fast"}, "--fast"},
        {"velmora-import", "missing value", {"register", "x.csv", "--sheet"}, "--sheet"},
        {"velmora-import", "option of the other command", {"jet", "x.mdb", "--update"}, "--update"},
        {"velmora-import", "missing argument", {"register"}, "workbook or CSV file"},
        {"velmora-import", "missing command", {}, "command"},
        {"velmora-web", "unknown option", {"--fast"}, "--fast"},
        {"velmora-web", "missing value", {"--listen"}, "--listen"},
        {"velmora-web", "address of the wrong form", {"--listen", "localhost:8080"}, "localhost"},
        {"velmora-web", "certificate without key", {"--cert", "c.pem"}, "--key"},
        {"velmora-web", "option of the other command", {"user", "add", "x", "--listen", "127.0.0.1:0"}, "--listen"},
        {"velmora-web", "unknown user action", {"user", "rename", "x"}, "rename"},
        {"velmora-web", "missing user name", {"user", "add"}, "user name"},
        {"velmora-web", "bad user name", {"user", "add", "a:b"}, "a:b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, %2").arg(c.program, c.kind).toStdString());
        // Fatal, since run() would build a string from the null pointer and start nothing.
        ASSERT_NE(pathOf(c.program), nullptr);
        const Outcome r = run(pathOf(c.program), c.args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        // One line break means one line: a usage text or a second message after the first would
        // raise the count.
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        // The program's name comes first, so the line can be told apart in the output of a script
        // that runs several.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("%1: ").arg(c.program))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.names))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

}  // namespace
