// Opening a database the one way every program does: the location from
// --database or sys.txt, the address as messages show it, the TLS a
// PostgreSQL address asks for, and a fake server on the loopback that
// declines TLS and asks for the password in clear.
#include "Database.h"
#include "Journal.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using storage::shownDatabase;

TEST(ShownDatabase, KeepsSchemeUserHostPortAndDatabaseOnly)
{
    struct Case {
        const char* location;
        const char* shown;
    };
    const Case cases[] = {
        {"/data/velmora.db", "/data/velmora.db"},
        {"D:\\data\\a.mdb", "D:\\data\\a.mdb"},
        {"postgresql://velmora@dbhost/velmora", "postgresql://velmora@dbhost/velmora"},
        {"postgresql://velmora:SECRET@dbhost:5433/velmora", "postgresql://velmora@dbhost:5433/velmora"},
        {"postgresql://velmora@dbhost/velmora?password=SECRET&sslmode=disable", "postgresql://velmora@dbhost/velmora"},
        {"postgres://u@h/d?sslkey=/home/u/SECRET.key", "postgres://u@h/d"},
        {"postgresql:///velmora_test?host=/tmp/pg&user=postgres", "postgresql://postgres@%2Ftmp%2Fpg/velmora_test"},
        {"postgresql://[::1]:5432/d", "postgresql://[::1]:5432/d"},
        {"POSTGRESQL://u:SECRET@h/d", "POSTGRESQL://u@h/d"},
        // A mistyped scheme is no PostgreSQL address, but is cut all the same.
        {"postgresl://u:SECRET@h/d?password=SECRET", "postgresl://u@h/d"},
        {"postgresql://u:SECRET@[bad/d", "postgresql://(an address that cannot be read)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownDatabase(QString::fromUtf8(c.location)).toStdString(), c.shown) << c.location;
}

TEST(PostgresTls, ATcpHostIsVerifiedUnlessTheAddressSaysOtherwise)
{
    qunsetenv("PGSSLMODE");
    qunsetenv("PGHOST");
    struct Case {
        const char* uri;
        const char* sslmode;
        bool tcp;
        bool defaulted;
        bool clear;
    };
    const Case cases[] = {
        {"postgresql://velmora@dbhost/velmora", "verify-full", true, true, false},
        {"postgresql://velmora@10.0.0.5:5432/velmora?sslmode=require", "require", true, false, false},
        {"postgresql://velmora@dbhost/velmora?sslmode=disable", "disable", true, false, true},
        {"postgresql://velmora@dbhost/velmora?sslmode=prefer", "prefer", true, false, true},
        {"postgresql://velmora@dbhost/velmora?sslmode=verify-ca&sslrootcert=/etc/velmora/root.crt"
         "&channel_binding=require&sslcert=/home/v/.postgresql/v.crt&sslkey=/home/v/.postgresql/v.key",
         "verify-ca", true, false, false},
        // A socket directory needs no TLS.
        {"postgresql:///velmora_test?host=/run/postgresql", "", false, false, false},
        {"postgresql:///velmora_test", "", false, false, false},
        {"postgresql:///velmora_test?host=/run/postgresql&sslmode=disable", "disable", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const storage::PostgresTls tls = storage::postgresTls(QString::fromUtf8(c.uri));
        EXPECT_EQ(tls.sslmode.toStdString(), c.sslmode);
        EXPECT_EQ(tls.tcp, c.tcp);
        EXPECT_EQ(tls.defaulted, c.defaulted);
        EXPECT_EQ(storage::clearPasswordPossible(tls), c.clear);
    }
}

// A server on the loopback that declines TLS and GSS encryption and asks
// for the password in clear; it remembers whether one came.
class FakeServer {
public:
    FakeServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;  // the system chooses
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0)
            throw std::runtime_error(std::strerror(errno));
        socklen_t n = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    bool passwordReceived() const { return m_password; }
    bool startupReceived() const { return m_startup; }

private:
    static bool readAll(int fd, char* data, size_t size)
    {
        while (size > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t got = ::read(fd, data, size);
            if (got <= 0)
                return false;
            data += got;
            size -= size_t(got);
        }
        return true;
    }
    static quint32 be32(const char* p)
    {
        quint32 v;
        std::memcpy(&v, p, 4);
        return ntohl(v);
    }
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                talk(fd);
                ::close(fd);
            }
        }
    }
    void talk(int fd)
    {
        for (;;) {
            char head[8];
            if (!readAll(fd, head, 8))
                return;
            const quint32 length = be32(head);
            const quint32 code = be32(head + 4);
            if (length < 8 || length > 10000)
                return;
            std::string rest(length - 8, '\0');
            if (!readAll(fd, rest.data(), rest.size()))
                return;
            if (code == 80877103 || code == 80877104) {  // SSLRequest, GSSENCRequest
                if (::write(fd, "N", 1) != 1)
                    return;
                continue;
            }
            m_startup = true;
            // AuthenticationCleartextPassword.
            const char ask[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
            if (::write(fd, ask, sizeof ask) != ssize_t(sizeof ask))
                return;
            char type;
            if (readAll(fd, &type, 1) && type == 'p')
                m_password = true;
            return;
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_password{false};
    std::atomic<bool> m_startup{false};
    std::thread m_thread;
};

TEST(PostgresTls, ServerThatDeclinesTlsNeverGetsThePassword)
{
    storage::testing::ensureApp();
    qunsetenv("PGSSLMODE");
    qunsetenv("PGHOST");
    qputenv("PGPASSWORD", "pw-from-the-environment");
    qputenv("PGGSSENCMODE", "disable");
    struct Case {
        const char* options;
        bool passwordSent;
    };
    // prefer, libpq's own default, shows that the server does ask and would
    // be answered.
    const Case cases[] = {{"", false}, {"?sslmode=require", false}, {"?sslmode=prefer", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        FakeServer server;
        const QString uri =
            QStringLiteral("postgresql://velmora@127.0.0.1:%1/velmora%2").arg(server.port()).arg(QString::fromUtf8(c.options));
        storage::DatabaseConnection connection;
        try {
            connection.open(uri);
            ADD_FAILURE() << "opened";
        } catch (const storage::EDatabaseError& e) {
            if (!c.passwordSent) {
                // Says why, naming the setting.
                EXPECT_NE(e.message().indexOf(QStringLiteral("sslmode")), -1) << e.what();
                EXPECT_FALSE(server.startupReceived()) << e.what();
            }
        }
        EXPECT_EQ(server.passwordReceived(), c.passwordSent);
    }
    qunsetenv("PGPASSWORD");
    qunsetenv("PGGSSENCMODE");
}

class Location : public ::testing::Test {
protected:
    QString sysTxt(const QByteArray& content)
    {
        const QString path = m_dir.filePath(QStringLiteral("sys.txt"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QTemporaryDir m_dir;
};

TEST_F(Location, GivenFirstThenTheStartupFilesFirstLine)
{
    const QString file = sysTxt("/data/v.db\r\nsecond line\r\n");
    EXPECT_EQ(storage::databaseLocation(QStringLiteral("/x.db"), file), QStringLiteral("/x.db"));
    EXPECT_EQ(storage::databaseLocation(QString(), file), QStringLiteral("/data/v.db"));
}

TEST_F(Location, AStartupFileThatCannotBeReadOrNamesNone)
{
    try {
        storage::databaseLocation(QString(), m_dir.filePath(QStringLiteral("none.txt")));
        ADD_FAILURE();
    } catch (const storage::EStartupFileError& e) {
        EXPECT_EQ(e.kind(), storage::EStartupFileError::Kind::Unreadable);
        EXPECT_EQ(e.reason(), QStringLiteral("File not found"));
    }
    const QString empty = sysTxt("\r\n/data/v.db\r\n");
    try {
        storage::databaseLocation(QString(), empty);
        ADD_FAILURE();
    } catch (const storage::EStartupFileError& e) {
        EXPECT_EQ(e.kind(), storage::EStartupFileError::Kind::Empty);
        EXPECT_EQ(e.message(), QStringLiteral("the first line of %1 names no database").arg(empty));
    }
}

TEST_F(Location, OpensAsTheWindowDoesAndNeverCreates)
{
    storage::testing::ensureApp();
    const QString path = m_dir.filePath(QStringLiteral("v.db"));
    EXPECT_THROW(storage::openDatabase(path, QString()), storage::EDatabaseError);
    EXPECT_FALSE(QFile::exists(path));
    storage::testing::makeSqliteFixture(path);
    storage::DatabaseConnection c = storage::openDatabase(QString(), sysTxt(path.toLocal8Bit()));
    ASSERT_TRUE(c.isOpen());
    QSqlQuery q(c.database());
    storage::runStatement(q, QStringLiteral("select count(*) from tab_id_name where produ_id <> ?"),
                          {QStringLiteral("none")});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 4);
    try {
        storage::runStatement(q, QStringLiteral("select x from nowhere"));
        ADD_FAILURE();
    } catch (const storage::EDatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("no such table: nowhere"));
    }
}

// A viewer's connection reads and never writes, on either engine; on SQLite
// it sees what a writer commits to a file in the write-ahead log meanwhile.
using ReadOnlyTest = storage::testing::OnEachEngine;

TEST_P(ReadOnlyTest, ReadsAndRefusesEveryWrite)
{
    storage::testing::TestDatabase database(GetParam());
    database.makeFixture();
    if (GetParam() == storage::Engine::Sqlite)
        storage::setJournalMode(database.db(), storage::JournalMode::Wal);
    storage::DatabaseConnection c;
    c.open(database.where(), storage::OpenSettings{.readOnly = true});
    EXPECT_FALSE(storage::connectionIsImmutable(c.database()));
    const auto devices = [&] {
        QSqlQuery q(c.database());
        storage::runStatement(q, QStringLiteral("select count(*) from tab_id_name"));
        return q.next() ? q.value(0).toInt() : -1;
    };
    EXPECT_EQ(devices(), 4);
    for (const QString& sql : {QStringLiteral("insert into tab_id_name (produ_id) values ('X')"),
                               QStringLiteral("delete from tab_charge"), QStringLiteral("create table t (x integer)")}) {
        QSqlQuery q(c.database());
        EXPECT_THROW(storage::runStatement(q, sql), storage::EDatabaseError) << sql.toStdString();
    }
    storage::testing::execOn(database.where(), {QStringLiteral("insert into tab_id_name (produ_id) values ('Y')")});
    EXPECT_EQ(devices(), 5);
}

VELMORA_ON_EACH_ENGINE(ReadOnlyTest);

// Rows as texts: the same on SQLite, read straight from the engine, as on
// PostgreSQL through Qt: NULL stays apart from an empty text, bound values
// are values, a failing statement says why.
using TextRowsTest = storage::testing::OnEachEngine;

TEST_P(TextRowsTest, NullsEmptiesAndBoundValues)
{
    storage::testing::TestDatabase database(GetParam());
    database.makeFixture(false);
    storage::testing::execOn(database.where(),
                             {QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values "
                                             "('P1', 'L''1', '', NULL), (NULL, 'L''1', '1号杆', 'A'), "
                                             "('P3', 'L2', 'T3', 'B')")});
    QList<QStringList> rows;
    storage::forEachTextRow(
        database.db(), QStringLiteral("select produ_id, line_id, tow_name, ABC from tab_id_name where line_id = ? order by id"),
        {QStringLiteral("L'1")}, 4, [&](std::span<const QString> row) { rows << QStringList(row.begin(), row.end()); });
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QStringList({QStringLiteral("P1"), QStringLiteral("L'1"), QString(), QString()}));
    EXPECT_FALSE(rows[0][2].isNull());  // an empty text, not NULL
    EXPECT_TRUE(rows[0][3].isNull());
    EXPECT_TRUE(rows[1][0].isNull());
    EXPECT_EQ(rows[1][2], QStringLiteral("1号杆"));
    EXPECT_THROW(storage::forEachTextRow(database.db(), QStringLiteral("select x from nowhere"), {}, 1,
                                         [](std::span<const QString>) {}),
                 storage::EDatabaseError);
}

VELMORA_ON_EACH_ENGINE(TextRowsTest);

TEST_F(Location, ReadOnlyCreatesNothing)
{
    storage::testing::ensureApp();
    const QString path = m_dir.filePath(QStringLiteral("v.db"));
    EXPECT_THROW(storage::openDatabase(path, QString(), storage::OpenSettings{.readOnly = true}),
                 storage::EDatabaseError);
    EXPECT_FALSE(QFile::exists(path));
}

// A file in the write-ahead log, nobody writing it, in a folder the viewer
// cannot write: SQLite cannot make the log's index, so it is read as
// immutable. (The folder is made immutable with chattr, which holds even for
// root.)
TEST(ReadOnly, AnUnwritableFolderIsReadAsImmutable)
{
    storage::testing::ensureApp();
    QTemporaryDir dir;  // on a disk that keeps attributes, not /dev/shm
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("v.db"));
    storage::testing::makeSqliteFixture(path);
    {
        storage::DatabaseConnection writer;
        writer.open(path);
        storage::setJournalMode(writer.database(), storage::JournalMode::Wal);
    }
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    const QByteArray folder = QFile::encodeName(dir.path());
    if (std::system(("chattr +i '" + folder + "' 2>/dev/null").constData()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    struct Unlock {
        QByteArray folder;
        ~Unlock()
        {
            if (std::system(("chattr -i '" + folder + "'").constData()) != 0)
                ADD_FAILURE() << "chattr -i failed";
        }
    } unlock{folder};
    storage::DatabaseConnection c;
    c.open(path, storage::OpenSettings{.readOnly = true});
    EXPECT_TRUE(storage::connectionIsImmutable(c.database()));
    QSqlQuery q(c.database());
    storage::runStatement(q, QStringLiteral("select count(*) from tab_id_name"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 4);
}

}  // namespace
