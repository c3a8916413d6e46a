// No program prints or writes a password. Every program that takes a
// database is run with addresses that carry one (as user:password@, as
// ?password=, behind a mistyped scheme, and beside sslmode=disable, which
// makes the programs warn), given by --database and by the first line of
// sys.txt; the password appears neither on standard output, nor on standard
// error, nor in any file left in the working folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QByteArray kSecret = "SECRET";

// Nothing listens on port 1 of the loopback: every connection is refused.
const char* const kAddresses[] = {
    "postgresql://user:SECRET@127.0.0.1:1/x",
    "postgresql://user@127.0.0.1:1/x?password=SECRET",
    "postgres://user@127.0.0.1:1/x?sslmode=disable&password=SECRET",
    "postgresql://user:SECRET@127.0.0.1:1/x?sslmode=disable",
    "postgresl://user:SECRET@127.0.0.1:1/x",
};

struct Program {
    const char* name;
    const char* path;
    // The arguments before the database; "@" stands for a file the program
    // reads first (a small device register).
    QStringList args;
    bool readsSysTxt;  // takes the database from sys.txt without --database
};

const QList<Program>& programs()
{
    static const QList<Program> list{
        {"velmora-collect", VELMORA_COLLECT, {"--port", "/dev/null"}, true},
        {"velmora-report", VELMORA_REPORT, {"--from", "2020-01-01", "--to", "2020-12-31", "out.xlsx"}, true},
        {"velmora-import", VELMORA_IMPORT, {"register", "@"}, true},
        {"velmora-import jet", VELMORA_IMPORT, {"jet", "none.mdb"}, true},
        {"velmora-dbtool check", VELMORA_DBTOOL, {"check"}, false},
        {"velmora-dbtool create", VELMORA_DBTOOL, {"create"}, false},
        {"velmora-dbtool demo", VELMORA_DBTOOL, {"demo", "--readings", "10"}, false},
        {"velmora-dbtool backup", VELMORA_DBTOOL, {"backup", "copies"}, false},
        {"velmora-web", VELMORA_WEB, {"--listen", "127.0.0.1:0"}, true},
    };
    return list;
}

struct Outcome {
    QByteArray out;
    QByteArray err;
    QByteArray files;  // every file left in the folder, one after another
};

Outcome run(const Program& program, const QString& address, bool bySysTxt)
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("register.csv"), "产品编号,线路,杆塔,相\n201701020001,线路一,001,A\n");
    QStringList args;
    for (const QString& a : program.args)
        args << (a == QLatin1String("@") ? QStringLiteral("register.csv") : a);
    if (bySysTxt) {
        write(QStringLiteral("sys.txt"), address.toUtf8() + "\r\n");
    } else {
        args << QStringLiteral("--database") << address;
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QString::fromUtf8(program.path), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "still running after 30 s";
    }
    Outcome o{p.readAllStandardOutput(), p.readAllStandardError(), {}};
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (bySysTxt && QFileInfo(path).fileName() == QLatin1String("sys.txt"))
            continue;  // the test's own
        // A name is written too.
        o.files += path.toUtf8() + '\n';
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            o.files += f.readAll();
    }
    return o;
}

TEST(NoPassword, NoProgramPrintsOrWritesOne)
{
    for (const Program& program : programs()) {
        for (const bool bySysTxt : {false, true}) {
            if (bySysTxt && !program.readsSysTxt)
                continue;
            for (const char* address : kAddresses) {
                SCOPED_TRACE(std::string(program.name) + (bySysTxt ? " (sys.txt) " : " (--database) ") + address);
                const Outcome o = run(program, QString::fromUtf8(address), bySysTxt);
                EXPECT_FALSE(o.out.contains(kSecret)) << o.out.toStdString();
                EXPECT_FALSE(o.err.contains(kSecret)) << o.err.toStdString();
                EXPECT_FALSE(o.files.contains(kSecret)) << o.files.left(2000).toStdString();
                // It said something about the database, so the check above read a message.
                EXPECT_FALSE(o.err.isEmpty() && o.out.isEmpty());
            }
        }
    }
}

// The programs that take no database: if one comes to take one, it belongs
// in the list above.
TEST(NoPassword, ProgramsWithoutADatabaseTakeNone)
{
    for (const char* path : {VELMORA_SIMULATOR}) {
        SCOPED_TRACE(path);
        QProcess p;
        p.start(QString::fromUtf8(path), {QStringLiteral("--help")});
        ASSERT_TRUE(p.waitForFinished(10000));
        const QByteArray help = p.readAllStandardOutput();
        EXPECT_FALSE(help.isEmpty());
        EXPECT_FALSE(help.contains("--database")) << help.toStdString();
    }
}

}  // namespace
