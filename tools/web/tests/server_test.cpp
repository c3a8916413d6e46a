// The real server and gate on 127.0.0.1, a port they pick, in front of a
// stub site: logins, cookies, the checks of origin and of `next`, the
// throttle, and a client that misbehaves in every way that could hold the
// server up, each followed by a request that must still be answered.
#include "Gate.h"
#include "HttpServer.h"
#include "TestClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using webtest::Connection;
using webtest::Reply;

const QByteArray kPassword = "right horse battery";
constexpr qsizetype kBig = 16 * 1024 * 1024;  // more than the sockets' buffers hold

QTemporaryDir& usersDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString usersPath()
{
    return usersDir().filePath(QStringLiteral("users"));
}

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QFile::exists(usersPath()))
            web::UsersFile(usersPath()).add(QStringLiteral("lead"), kPassword);
    }

    void SetUp() override
    {
        users = std::make_unique<web::UsersFile>(usersPath());
        web::GateSettings g;
        g.throttle.freeFailures = 2;
        g.throttle.firstDelayMs = 60000;
        gate = std::make_unique<web::Gate>(
            *users, [this](const web::Request& r, const QString& u, const web::Wake& w) { return site(r, u, w); },
            [] {
                web::Response r;
                r.contentType = "text/css";
                r.body = "body{}";
                return r;
            },
            g);
        web::ServerSettings s;
        s.address = QStringLiteral("127.0.0.1");
        s.port = 0;
        s.limits.idleSeconds = 2;
        s.limits.threads = 2;
        s.limits.maxBody = 4096;
        s.limits.connectionMemory = 16 * 1024;
        s.log = [this](const QString& line) {
            std::lock_guard lock(logMutex);
            log << line;
        };
        server = std::make_unique<web::HttpServer>(s, gate->handler());
        port = server->port();
        ASSERT_NE(port, 0);
        origin = "http://127.0.0.1:" + QByteArray::number(port);
    }

    void TearDown() override
    {
        server.reset();
        for (std::thread& t : wakers)
            t.join();
        gate.reset();
    }

    std::optional<web::Response> site(const web::Request& r, const QString& user, const web::Wake& wake)
    {
        web::Response out;
        out.contentType = "text/plain";
        if (r.path == QLatin1String("/big")) {
            out.body = QByteArray(kBig, 'x');
            return out;
        }
        if (r.path == QLatin1String("/wait") || r.path == QLatin1String("/early")) {
            std::lock_guard lock(siteMutex);
            if (!asked.contains(r.id)) {
                asked.insert(r.id, 1);
                if (r.path == QLatin1String("/early")) {
                    wake();  // before the server has even held the connection
                } else {
                    wakers.emplace_back([wake] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        wake();
                    });
                }
                return std::nullopt;
            }
            out.body = "woken " + r.path.toUtf8();
            return out;
        }
        out.body = (QStringLiteral("site %1 %2 %3 from %4 q=%5")
                        .arg(QString::fromLatin1(r.method), r.path, user, r.clientAddress, r.queryValue("q")))
                       .toUtf8();
        return out;
    }

    QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& extra = {},
                       const QByteArray& body = {}) const
    {
        QByteArray q = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
            + extra;
        if (method == "POST")
            q += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n";
        return q + "\r\n" + body;
    }

    Reply get(const QByteArray& target, const QByteArray& token = {}, const QByteArray& method = "GET") const
    {
        return webtest::exchange(
            port, request(method, target, token.isEmpty() ? QByteArray() : "Cookie: velmora_session=" + token + "\r\n"));
    }

    Reply login(const QByteArray& name, const QByteArray& password, const QByteArray& from = "origin",
                const QByteArray& next = {}) const
    {
        QByteArray body = "name=" + QUrl::toPercentEncoding(QString::fromUtf8(name)) + "&password="
            + QUrl::toPercentEncoding(QString::fromUtf8(password));
        if (!next.isEmpty())
            body += "&next=" + QUrl::toPercentEncoding(QString::fromUtf8(next));
        const QByteArray extra = from == "origin" ? "Origin: " + origin + "\r\n" : from;
        return webtest::exchange(port, request("POST", "/login", extra, body), 5000);
    }

    static QByteArray tokenOf(const Reply& r)
    {
        const QByteArray cookie = r.header("set-cookie");
        if (!cookie.startsWith("velmora_session="))
            return QByteArray();
        return cookie.mid(16, cookie.indexOf(';') - 16);
    }

    QByteArray signIn() const
    {
        const Reply r = login("lead", kPassword);
        EXPECT_EQ(r.status, 303);
        return tokenOf(r);
    }

    // The server still answers a signed-in request at once.
    void stillAnswers(const QByteArray& token, int withinMs = 1000) const
    {
        QElapsedTimer t;
        t.start();
        const Reply r = get("/overview?q=after", token);
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.startsWith("site GET /overview lead")) << r.body.toStdString();
        EXPECT_LT(t.elapsed(), withinMs);
    }

    std::unique_ptr<web::UsersFile> users;
    std::unique_ptr<web::Gate> gate;
    std::unique_ptr<web::HttpServer> server;
    quint16 port = 0;
    QByteArray origin;

    std::mutex logMutex;
    QStringList log;
    std::mutex siteMutex;
    QHash<quint64, int> asked;
    std::vector<std::thread> wakers;
};

TEST_F(ServerTest, LoginThroughTheFormThenPagesThenLogout)
{
    // A page without a session leads to the form, which brings the user back.
    Reply r = get("/lines/%E7%BA%BF%E4%B8%80?from=2025-01-01&q=a%26b");
    EXPECT_EQ(r.status, 303);
    const QByteArray location = r.header("location");
    EXPECT_TRUE(location.startsWith("/login?next=%2Flines%2F")) << location.toStdString();
    r = get(location);
    EXPECT_EQ(r.status, 200);
    const QString form = QString::fromUtf8(r.body);
    for (const QString& word : {QStringLiteral("用户名"), QStringLiteral("密码"), QStringLiteral("登录"),
                                QStringLiteral("name=\"name\""), QStringLiteral("name=\"password\""),
                                QStringLiteral("action=\"/login\"")})
        EXPECT_TRUE(form.contains(word)) << word.toStdString();
    const QString next = QStringLiteral("/lines/%E7%BA%BF%E4%B8%80?from=2025-01-01&amp;q=a%26b");
    EXPECT_TRUE(form.contains(QStringLiteral("name=\"next\" value=\"%1\"").arg(next))) << form.toStdString();

    r = login("lead", kPassword, "origin", "/lines/%E7%BA%BF%E4%B8%80?from=2025-01-01&q=a%26b");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("location"), "/lines/%E7%BA%BF%E4%B8%80?from=2025-01-01&q=a%26b");
    const QByteArray cookie = r.header("set-cookie");
    EXPECT_TRUE(cookie.contains("; HttpOnly")) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("; SameSite=Strict"));
    EXPECT_TRUE(cookie.contains("; Path=/"));
    EXPECT_FALSE(cookie.contains("Secure"));  // plain HTTP
    const QByteArray token = tokenOf(r);
    ASSERT_EQ(token.size(), 43);

    r = get("/lines/%E7%BA%BF%E4%B8%80?q=a%26b", token);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(QString::fromUtf8(r.body), QStringLiteral("site GET /lines/线一 lead from 127.0.0.1 q=a&b"));
    // Every answer carries the security headers; pages are not cached.
    EXPECT_EQ(r.header("content-security-policy"),
              "default-src 'none'; style-src 'self'; img-src 'self' data:; form-action 'self'; "
              "frame-ancestors 'none'; base-uri 'none'");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("referrer-policy"), "same-origin");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_TRUE(r.header("strict-transport-security").isEmpty());

    // Signed in, the form goes straight on.
    r = get("/login?next=/findings", token);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("location"), "/findings");

    // The style sheet is anyone's and may be cached.
    r = get("/style.css");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "body{}");
    EXPECT_NE(r.header("cache-control"), "no-store");
    EXPECT_FALSE(r.header("content-security-policy").isEmpty());

    // Logging out needs this site's origin too, and ends the session.
    r = webtest::exchange(port, request("POST", "/logout", "Cookie: velmora_session=" + token + "\r\n"));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(get("/overview", token).status, 200);
    r = webtest::exchange(port, request("POST", "/logout",
                                        "Origin: " + origin + "\r\nCookie: velmora_session=" + token + "\r\n"));
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("location"), "/login");
    EXPECT_TRUE(r.header("set-cookie").startsWith("velmora_session=;"));
    EXPECT_TRUE(r.header("set-cookie").contains("Max-Age=0"));
    EXPECT_EQ(get("/overview", token).status, 303);
}

TEST_F(ServerTest, ApiWithoutSessionIs401InJson)
{
    for (const QByteArray& token : {QByteArray(), QByteArray("forged-token")}) {
        const Reply r = get("/api/v1/overview?from=2025-01-01", token);
        EXPECT_EQ(r.status, 401);
        EXPECT_TRUE(r.header("content-type").startsWith("application/json"));
        EXPECT_TRUE(r.body.startsWith("{\"error\":"));
    }
    const QByteArray token = signIn();
    EXPECT_EQ(get("/api/v1/overview", token).status, 200);
}

TEST_F(ServerTest, HeadIsGetWithoutBodyAndOtherMethodsAre405)
{
    const QByteArray token = signIn();
    Connection c(port);
    ASSERT_TRUE(c.send(request("HEAD", "/overview", "Cookie: velmora_session=" + token + "\r\n")));
    Reply r = c.read(3000, true);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length").toInt(), QByteArray("site GET /overview lead from 127.0.0.1 q=").size());
    // Nothing of a body came: the next answer on the connection reads whole.
    ASSERT_TRUE(c.send(request("GET", "/overview?q=2", "Cookie: velmora_session=" + token + "\r\n")));
    r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "site GET /overview lead from 127.0.0.1 q=2");

    for (const char* method : {"PUT", "DELETE", "OPTIONS", "TRACE", "PATCH"}) {
        r = webtest::exchange(port, request(method, "/overview", "Cookie: velmora_session=" + token + "\r\n"));
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("allow"), "GET, HEAD, POST");
    }
    stillAnswers(token);
}

TEST_F(ServerTest, ClientAddressComesFromTheSocketOnly)
{
    const QByteArray token = signIn();
    const Reply r = webtest::exchange(
        port, request("GET", "/x", "Cookie: velmora_session=" + token
                                       + "\r\nX-Forwarded-For: 203.0.113.9\r\nX-Real-IP: 203.0.113.9\r\n"
                                         "REMOTE_ADDR: 203.0.113.9\r\nForwarded: for=203.0.113.9\r\n"));
    EXPECT_EQ(r.body, "site GET /x lead from 127.0.0.1 q=");
}

TEST_F(ServerTest, LoginNeedsThisSitesOrigin)
{
    const QByteArray own = origin;
    const struct {
        const char* name;
        QByteArray headers;
        int status;
    } cases[] = {
        {"neither Origin nor Referer", {}, 403},
        {"foreign Origin", "Origin: http://evil.example\r\n", 403},
        {"null Origin", "Origin: null\r\n", 403},
        {"other scheme", "Origin: https://127.0.0.1:" + QByteArray::number(port) + "\r\n", 403},
        {"Origin wins over a right Referer", "Origin: http://evil.example\r\nReferer: " + own + "/login\r\n", 403},
        {"Referer of a look-alike host", "Referer: " + own + ".evil.example/login\r\n", 403},
        {"Referer of this site", "Referer: " + own + "/login?next=/x\r\n", 303},
        {"Origin of this site", "Origin: " + own + "\r\n", 303},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = login("lead", kPassword, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(tokenOf(r).isEmpty(), c.status != 303);
    }
}

TEST_F(ServerTest, NextLeadsOnlyToAPathOfThisSite)
{
    const struct {
        QByteArray next;
        QByteArray location;
    } cases[] = {
        {"/findings?line=%E7%BA%BF&kind=1", "/findings?line=%E7%BA%BF&kind=1"},
        {"//evil.example/", "/overview"},
        {"/\\evil.example", "/overview"},
        {"https://evil.example/", "/overview"},
        {"javascript:alert(1)", "/overview"},
        {"/\t/evil.example", "/overview"},
        {"", "/overview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next.toStdString());
        const Reply r = login("lead", kPassword, "origin", c.next);
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(r.header("location"), c.location);
    }
}

TEST_F(ServerTest, WrongPasswordsReadAlikeThenWait)
{
    const Reply unknown = login("nobody", kPassword);
    const Reply wrong = login("lead", "wrong");
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(QString::fromUtf8(wrong.body).contains(QStringLiteral("用户名或密码错误")));
    EXPECT_EQ(unknown.body, wrong.body);  // nothing tells whether the name exists
    EXPECT_TRUE(QString::fromUtf8(wrong.body).contains(QStringLiteral("name=\"password\"")));  // the form again
    EXPECT_TRUE(tokenOf(wrong).isEmpty());

    // Two failures from this address were free; now even the right password waits.
    const Reply throttled = login("lead", kPassword);
    EXPECT_EQ(throttled.status, 429);
    EXPECT_GT(throttled.header("retry-after").toInt(), 0);
    EXPECT_TRUE(tokenOf(throttled).isEmpty());
    EXPECT_EQ(login("someone-else", "x").status, 429);
}

// Guesses sent side by side do not each get the free tries: one of a name
// is checked at a time, and the others are told to wait.
TEST_F(ServerTest, GuessesSentAtOnceAreCountedOneByOne)
{
    std::atomic<int> wrong{0};
    std::atomic<int> waits{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < 8; ++i)
        guesses.emplace_back([&, i] {
            const Reply r = login("lead", "guess" + QByteArray::number(i));
            if (r.status == 401)
                ++wrong;
            else if (r.status == 429)
                ++waits;
        });
    for (std::thread& t : guesses)
        t.join();
    EXPECT_LE(wrong.load(), 2);  // the free tries, at most
    EXPECT_EQ(wrong.load() + waits.load(), 8);
}

TEST_F(ServerTest, LogHoldsNeitherPasswordNorToken)
{
    const QByteArray token = signIn();
    get("/overview", token);
    login("lead", "a-wrong-password");
    webtest::exchange(port, request("POST", "/logout", "Origin: " + origin + "\r\nCookie: velmora_session=" + token
                                                           + "\r\n"));
    std::lock_guard lock(logMutex);
    const QString all = log.join(u'\n');
    EXPECT_GE(log.size(), 4);
    EXPECT_FALSE(all.contains(QString::fromUtf8(kPassword)));
    EXPECT_FALSE(all.contains(QStringLiteral("a-wrong-password")));
    EXPECT_FALSE(all.contains(QString::fromLatin1(token)));
    EXPECT_TRUE(all.contains(QStringLiteral(" 127.0.0.1 GET /overview 200 "))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral(" lead"))) << all.toStdString();
}

TEST_F(ServerTest, SuspendedRequestIsAnsweredAfterItsWake)
{
    const QByteArray token = signIn();
    // Woken later from another thread, and woken before the handler returned.
    for (const QByteArray& path : {QByteArray("/wait"), QByteArray("/early")}) {
        QElapsedTimer t;
        t.start();
        const Reply r = get(path, token);
        EXPECT_EQ(r.status, 200) << path.constData();
        EXPECT_EQ(r.body, "woken " + path);
        EXPECT_LT(t.elapsed(), 2000);
    }
    // Many held at once; meanwhile others are answered.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(held.back()->send(request("GET", "/wait", "Cookie: velmora_session=" + token + "\r\n")));
    }
    stillAnswers(token);
    for (auto& c : held)
        EXPECT_EQ(c->read().body, "woken /wait");
}

TEST_F(ServerTest, OversizedHeaderIsRefused)
{
    const QByteArray token = signIn();
    const Reply r = webtest::exchange(port, request("GET", "/overview", "X-Big: " + QByteArray(64 * 1024, 'a') + "\r\n"));
    EXPECT_TRUE(r.status == 431 || r.status == 413 || (r.status == 0 && r.closed)) << r.status;
    EXPECT_NE(r.status, 200);
    stillAnswers(token);
}

TEST_F(ServerTest, OversizedBodyIsRefusedWithoutBeingKept)
{
    const QByteArray token = signIn();
    // Announced: refused before it is sent.
    Reply r = webtest::exchange(port, "POST /login HTTP/1.1\r\nHost: x\r\nOrigin: http://x\r\n"
                                      "Content-Length: 100000000\r\n\r\n");
    EXPECT_EQ(r.status, 413);

    // Chunked: refused as it arrives; the process does not grow with it.
    const long before = rssKiB();
    Connection c(port);
    ASSERT_TRUE(c.send("POST /login HTTP/1.1\r\nHost: x\r\nOrigin: http://x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'p') + "\r\n";
    int sent = 0;
    while (sent < 512 && c.send(chunk, 1000))
        ++sent;  // up to 32 MiB, unless the server closes first
    r = c.read();
    EXPECT_TRUE(r.status == 413 || r.closed) << r.status;
    EXPECT_LT(sent, 512);
    EXPECT_LT(rssKiB() - before, 8 * 1024);
    stillAnswers(token);
}

TEST_F(ServerTest, IdleAndHalfSentConnectionsDoNotStopOthers)
{
    const QByteArray token = signIn();
    std::vector<std::unique_ptr<Connection>> crowd;
    for (int i = 0; i < 200; ++i)
        crowd.push_back(std::make_unique<Connection>(port));
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(crowd.back()->send("GET /overview HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: velm"));
    }
    for (const auto& c : crowd)
        ASSERT_TRUE(c->isOpen());
    stillAnswers(token);
    // They are closed once idle too long (2 s here).
    EXPECT_TRUE(crowd.front()->closedWithin(5000));
    EXPECT_TRUE(crowd.back()->closedWithin(5000));
    stillAnswers(token);
}

TEST_F(ServerTest, ClientThatStopsReadingHoldsNoOne)
{
    const QByteArray token = signIn();
    std::vector<std::unique_ptr<Connection>> stuck;
    for (int i = 0; i < 4; ++i) {  // more than the server's threads
        stuck.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(stuck.back()->send(request("GET", "/big", "Cookie: velmora_session=" + token + "\r\n")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stillAnswers(token);
    // Past the idle time (2 s here) the server gives up on them: what had
    // been sent before is there to read, then the connection ends short.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(stuck.front()->closedWithin(3000));
    EXPECT_LT(stuck.front()->buffered(), kBig);
    stillAnswers(token);
}

TEST_F(ServerTest, SixteenClientsAtOnceOverKeepAlive)
{
    const QByteArray token = signIn();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&, i] {
            Connection c(port);
            for (int k = 0; k < 25; ++k) {
                const QByteArray q = "c" + QByteArray::number(i) + "k" + QByteArray::number(k);
                if (!c.send(request("GET", "/overview?q=" + q, "Cookie: velmora_session=" + token + "\r\n")))
                    return;
                const Reply r = c.read();
                if (r.status == 200 && r.body.endsWith("q=" + q))
                    ++answered;
            }
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(answered.load(), 16 * 25);
    stillAnswers(token);
}

// HTTPS with a certificate made for the test (openssl) and curl as the
// client, where both are installed.
class TlsTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        QProcess make;
        make.setWorkingDirectory(tlsDir.path());
        make.start(QStringLiteral("openssl"),
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-days", "2", "-nodes",
                    "-keyout", "k.pem", "-out", "c.pem", "-subj", "/CN=127.0.0.1"});
        if (!make.waitForFinished(20000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0)
            GTEST_SKIP() << "openssl cannot make a certificate here";
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            GTEST_SKIP() << "no curl here";
        settings.address = QStringLiteral("127.0.0.1");
        settings.port = 0;
        settings.log = [](const QString&) { };
        settings.certificate = readAll(tlsDir.filePath("c.pem"));
        settings.key = readAll(tlsDir.filePath("k.pem"));
        tls = std::make_unique<web::HttpServer>(settings, gate->handler());
    }
    void TearDown() override
    {
        tls.reset();
        ServerTest::TearDown();
    }
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The answer's head, by curl.
    QByteArray curl(const QStringList& args) const
    {
        QProcess p;
        p.start(QStringLiteral("curl"), QStringList{"-sk", "-o", "/dev/null", "-D", "-", "--max-time", "5"} + args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput().toLower();
    }

    QTemporaryDir tlsDir;
    web::ServerSettings settings;
    std::unique_ptr<web::HttpServer> tls;
};

TEST_F(TlsTest, HttpsAnswersWithStrictTransportAndSecureCookie)
{
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(tls->port());
    QByteArray head = curl({base + "/login"});
    EXPECT_TRUE(head.startsWith("http/1.1 200")) << head.toStdString();
    EXPECT_TRUE(head.contains("strict-transport-security: max-age=")) << head.toStdString();
    head = curl({"-H", "Origin: " + base, "--data", "name=lead&password=" + QUrl::toPercentEncoding(kPassword),
                 base + "/login"});
    EXPECT_TRUE(head.startsWith("http/1.1 303")) << head.toStdString();
    EXPECT_TRUE(head.contains("; httponly; samesite=strict; path=/; secure")) << head.toStdString();
    // The plain-HTTP origin of the same host and port is another site.
    head = curl({"-H", "Origin: http://127.0.0.1:" + QString::number(tls->port()), "--data", "name=lead&password=x",
                 base + "/login"});
    EXPECT_TRUE(head.startsWith("http/1.1 403")) << head.toStdString();

    // A key that is not one is a refusal, not a server without TLS.
    settings.key = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
    EXPECT_THROW(web::HttpServer(settings, gate->handler()), web::EServerError);
}

TEST(HttpServerSettings, ListenAddressesAndRefusals)
{
    web::ServerSettings s;
    web::parseListen(QStringLiteral("127.0.0.1:0"), s);
    EXPECT_EQ(s.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.port, 0);
    web::parseListen(QStringLiteral("[::1]:8443"), s);
    EXPECT_EQ(s.address, QStringLiteral("::1"));
    EXPECT_EQ(s.port, 8443);
    for (const char* bad : {"8080", "localhost:8080", "::1:8080", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:x",
                            "[::1]", "1.2.3:80"})
        EXPECT_THROW(web::parseListen(QString::fromLatin1(bad), s), web::EServerError) << bad;

    // IPv6 serves as well; a port taken is a clear refusal.
    s.address = QStringLiteral("::1");
    s.port = 0;
    s.log = [](const QString&) { };
    std::unique_ptr<web::HttpServer> v6;
    try {
        v6 = std::make_unique<web::HttpServer>(s, [](const web::Request&, const web::Wake&) {
            web::Response r;
            r.body = "six";
            return std::optional<web::Response>(r);
        });
    } catch (const web::EServerError& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    s.port = v6->port();
    try {
        web::HttpServer again(s, [](const web::Request&, const web::Wake&) { return std::nullopt; });
        ADD_FAILURE() << "listened twice on one port";
    } catch (const web::EServerError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("cannot listen on [::1]:"))) << e.what();
    }
}

}  // namespace
