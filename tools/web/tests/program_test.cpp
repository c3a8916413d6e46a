// velmora-web from outside: users managed from the command line, no serving
// without one, "listening on" once ready, a login over the network, a clean
// stop on SIGTERM, and the exit codes its help lists.
#include "TestClient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct Outcome {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QProcess create;
        create.setWorkingDirectory(dir.path());
        create.start(QStringLiteral(VELMORA_DBTOOL), {QStringLiteral("create"), QStringLiteral("v.db")});
        ASSERT_TRUE(create.waitForFinished(30000));
        ASSERT_EQ(create.exitCode(), 0) << create.readAllStandardError().toStdString();
    }

    Outcome run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(VELMORA_WEB), args);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

    QTemporaryDir dir;
};

TEST_F(ProgramTest, UsersFromTheCommandLine)
{
    const QString users = dir.filePath(QStringLiteral("velmora-web.users"));
    Outcome o = run({"user", "add", "lead"}, "first pw\n");
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(users).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(users);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("lead:$argon2id$"));
    EXPECT_FALSE(text.contains("first pw"));

    const struct {
        const char* name;
        QStringList args;
        QByteArray input;
        int code;
        const char* says;
    } cases[] = {
        {"no password", {"user", "add", "b"}, "", 6, "no password"},
        {"empty line", {"user", "add", "b"}, "\n", 6, "no password"},
        {"unknown user", {"user", "remove", "ghost"}, "", 5, "ghost"},
        {"bad name", {"user", "add", "a:b"}, "pw\n", 2, "a:b"},
        {"other file", {"user", "remove", "lead", "--users", "none"}, "", 4, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        o = run(c.args, c.input);
        EXPECT_EQ(o.code, c.code) << o.err.toStdString();
        EXPECT_TRUE(o.err.startsWith("velmora-web: ")) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(c.says)) << o.err.toStdString();
        EXPECT_EQ(o.err.count('\n'), 1) << o.err.toStdString();
    }
    f.seek(0);
    EXPECT_EQ(f.readAll(), text);  // nothing changed

    o = run({"user", "remove", "lead"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    // A users file without a user serves no one.
    o = run({"--database", "v.db", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(o.code, 4);
    EXPECT_TRUE(o.err.contains("holds no user")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("user add NAME")) << o.err.toStdString();
}

TEST_F(ProgramTest, NoUsersFileNoServer)
{
    const Outcome o = run({"--database", "v.db", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(o.code, 4);
    EXPECT_TRUE(o.err.contains("velmora-web user add NAME --users velmora-web.users")) << o.err.toStdString();
    EXPECT_TRUE(o.out.isEmpty());
}

TEST_F(ProgramTest, ServesUntilSigterm)
{
    ASSERT_EQ(run({"user", "add", "lead"}, "the pw\n").code, 0);
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(VELMORA_WEB), {"--database", "v.db", "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    while (!out.contains('\n') && p.waitForReadyRead(10000))
        out += p.readAllStandardOutput();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+) ")).match(QString::fromUtf8(out));
    ASSERT_TRUE(m.hasMatch()) << out.toStdString() << p.readAllStandardError().toStdString();
    const quint16 port = quint16(m.captured(1).toUInt());

    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    EXPECT_EQ(webtest::exchange(port, "GET /login HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status, 200);
    const QByteArray body = "name=lead&password=the+pw";
    const webtest::Reply r = webtest::exchange(
        port, "POST /login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host
                  + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body,
        10000);
    EXPECT_EQ(r.status, 303);
    const QByteArray cookie = r.header("set-cookie");
    const QByteArray token = cookie.mid(16, cookie.indexOf(';') - 16);
    EXPECT_EQ(token.size(), 43);

    // A second server on the same port is refused.
    const Outcome taken = run({"--database", "v.db", "--listen", host});
    EXPECT_EQ(taken.code, 7);
    EXPECT_TRUE(taken.err.contains("cannot listen on 127.0.0.1:")) << taken.err.toStdString();

    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains(" POST /login 303 ")) << err.toStdString();
    EXPECT_FALSE(err.contains("the pw"));
    EXPECT_FALSE(err.contains("the+pw"));
    EXPECT_FALSE(err.contains(token));
}

}  // namespace
