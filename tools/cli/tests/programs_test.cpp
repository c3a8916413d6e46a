// Every program in tools/ from outside: --help and --version answer on
// standard output with exit 0; an unknown option, an option without its
// value and a missing required option or argument give exactly one line on
// standard error, naming it, and exit 2, before anything is opened or made.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Program {
    const char* name;
    const char* path;
};

const Program kPrograms[] = {
    {"dbtool", VELMORA_DBTOOL},           {"simulator", VELMORA_SIMULATOR},   {"download-demo", VELMORA_DOWNLOAD_DEMO},
    {"velmora-collect", VELMORA_COLLECT}, {"velmora-report", VELMORA_REPORT}, {"velmora-import", VELMORA_IMPORT},
};

const char* pathOf(const char* name)
{
    for (const Program& p : kPrograms)
        if (qstrcmp(p.name, name) == 0)
            return p.path;
    return nullptr;
}

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Runs a program in an empty folder (no sys.txt); nothing may appear there.
Outcome run(const char* path, const QStringList& args)
{
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QString::fromUtf8(path), args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Programs, HelpAndVersionExitZeroOnStandardOutput)
{
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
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
        EXPECT_EQ(version.out, QStringLiteral("%1 " VELMORA_VERSION "\n").arg(program.name));
        EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();
    }
}

TEST(Programs, BadCommandLineIsOneLineAndExitTwo)
{
    const QStringList period{"--from", "2024-01-01", "--to", "2024-01-31"};
    struct Case {
        const char* program;
        const char* kind;
        QStringList args;
        const char* names;  // what the line must name
    } cases[] = {
        {"dbtool", "unknown option", {"check", "x.db", "--fast"}, "--fast"},
        {"dbtool", "missing value", {"demo", "x.db", "--readings"}, "--readings"},
        {"dbtool", "missing option", {"demo", "x.db"}, "--readings"},
        {"dbtool", "missing argument", {"check"}, "database"},
        {"dbtool", "missing command", {}, "command"},
        {"simulator", "unknown option", {"/dev/null", "--fast"}, "--fast"},
        {"simulator", "missing value", {"/dev/null", "--records"}, "--records"},
        {"simulator", "missing argument", {}, "device"},
        {"simulator", "value of the wrong form", {"/dev/null", "--records", "256"}, "--records"},
        {"download-demo", "unknown option", {"/dev/null", "--fast"}, "--fast"},
        {"download-demo", "missing value", {"/dev/null", "--frames"}, "--frames"},
        {"download-demo", "missing argument", {}, "device"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, %2").arg(c.program, c.kind).toStdString());
        ASSERT_NE(pathOf(c.program), nullptr);
        const Outcome r = run(pathOf(c.program), c.args);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("%1: ").arg(c.program))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.names))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

}  // namespace
