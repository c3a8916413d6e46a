// The connection: the connection string, opening an SQLite file or a
// PostgreSQL URI, and every way opening can fail without creating anything.
#include "AdoConnection.h"
#include "DataSet.h"
#include "Schema.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using storage::TADOConnection;

namespace {

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        storage::testing::ensureApp();
        ASSERT_TRUE(dir.isValid());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QTemporaryDir dir{storage::testing::scratchTemplate()};
};

TEST(ConnectionString, StartupStringHasTheSeventeenEntriesInOrder)
{
    EXPECT_EQ(storage::buildConnectionString(QStringLiteral("D:\\data\\a.mdb")).toStdString(),
              "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=D:\\data\\a.mdb; "
              "Mode=Share Deny None;Jet OLEDB:System database=\"\";Jet OLEDB:Registry Path=\"\";"
              "Jet OLEDB:Database Password=\"\";Jet OLEDB:Engine Type=5;"
              "Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;"
              "Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password=\"\";"
              "Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
              "Jet OLEDB:Don't Copy Locale on Compact=False;"
              "Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False;");
}

TEST(ConnectionString, DataSourceReadsBackWhatever)
{
    struct Case {
        const char* path;
    } cases[] = {{""},
                 {"a.db"},
                 {"/tmp/x;y.db"},
                 {"  spaced .db "},
                 {"数据/库.db"},
                 {"postgresql:///v?host=/tmp/s&user=postgres"}};
    for (const Case& c : cases) {
        const QString p = QString::fromUtf8(c.path);
        EXPECT_EQ(storage::dataSourceOf(storage::buildConnectionString(p)), p) << c.path;
    }
}

TEST(ConnectionString, DefaultNamesTheFileInTheCurrentDirectory)
{
    storage::testing::ensureApp();
    TADOConnection c;
    EXPECT_EQ(c.ConnectionString(),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=ZARV0011.mdb;"
                             "Persist Security Info=False"));
    EXPECT_EQ(storage::dataSourceOf(c.ConnectionString()), QStringLiteral("ZARV0011.mdb"));
    EXPECT_FALSE(c.Connected());
}

TEST_F(ConnectionTest, OpensAnExistingDatabase)
{
    storage::testing::makeSqliteFixture(path("v.db"));
    TADOConnection c;
    c.setConnectionString(storage::buildConnectionString(path("v.db")));
    c.Open();
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(c.isPostgres());
    QSqlQuery q(c.database());
    ASSERT_TRUE(q.exec("select count(*) from tab_id_name"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 4);
    q = QSqlQuery();
    c.Close();
    EXPECT_FALSE(c.Connected());
    c.Close();  // harmless
}

TEST_F(ConnectionTest, PathWithUriCharactersOpensTheRightFile)
{
    const QString name = QStringLiteral("a%20b?c#d 数据.db");
    storage::testing::makeSqliteFixture(path(name));
    TADOConnection c;
    c.setConnectionString(storage::buildConnectionString(path(name)));
    EXPECT_NO_THROW(c.Open());
    EXPECT_EQ(entries(), QStringList{name});
}

// Every way a file can fail to be a usable database: each fails at connect
// with a message, leaves the connection closed and creates nothing.
TEST_F(ConnectionTest, FailuresCreateNothing)
{
    storage::testing::makeSqliteFixture(path("good.db"));
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a database, just some text that is long enough\n");
    text.close();
    QFile::copy(path("good.db"), path("truncated.db"));
    {
        QFile t(path("truncated.db"));
        ASSERT_TRUE(t.open(QIODevice::ReadWrite));
        QByteArray head = t.read(4096);
        head.replace(0, 16, QByteArray(16, 'x'));  // damage the header
        t.resize(0);
        t.write(head.left(3000));
    }
    QDir(dir.path()).mkdir(QStringLiteral("adir"));
    const QStringList before = entries();

    struct Case {
        const char* what;
        QString path;
        const char* expected;  // part of the engine's message
    } cases[] = {
        {"empty path", QString(), "unable to open database file"},
        {"missing file", path("missing.db"), "unable to open database file"},
        {"missing directory", path("nodir/missing.db"), "unable to open database file"},
        {"directory", path("adir"), "unable to open database file"},
        {"text file", path("notes.txt"), "file is not a database"},
        {"damaged header", path("truncated.db"), "file is not a database"},
        // The engine would take the bytes before the zero: a new file, or
        // another database than the one named.
        {"zero byte after a new name", path("made.db") + QChar(u'\0') + u'x', "zero byte"},
        {"zero byte after a good name", path("good.db") + QChar(u'\0') + u'x', "zero byte"},
        {"zero byte in a server URI", QStringLiteral("postgresql:///velmora") + QChar(u'\0'), "zero byte"},
    };
    for (const Case& c : cases) {
        TADOConnection conn;
        conn.setConnectionString(storage::buildConnectionString(c.path));
        try {
            conn.Open();
            ADD_FAILURE() << c.what << ": opened";
        } catch (const storage::EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_FALSE(conn.Connected()) << c.what;
        EXPECT_THROW(conn.database(), storage::EDatabaseError) << c.what;
    }
    EXPECT_EQ(entries(), before);
}

// The tool creates databases on purpose, but never one of a cut name.
TEST_F(ConnectionTest, ToolRefusesAZeroByteInThePath)
{
    for (const bool create : {true, false}) {
        EXPECT_THROW(storage::openToolDatabase(path("made.db") + QChar(u'\0') + u'x', QStringLiteral("tool"), create),
                     storage::EDatabaseError);
        EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("tool")));
    }
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();
}

TEST_F(ConnectionTest, DefaultStringDoesNotCreateZarv)
{
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    TADOConnection c;
    EXPECT_THROW(c.Open(), storage::EDatabaseError);
    EXPECT_FALSE(QFile::exists(path("ZARV0011.mdb")));
    storage::testing::makeSqliteFixture(path("ZARV0011.mdb"));
    EXPECT_NO_THROW(c.Open());
    c.Close();
    QDir::setCurrent(old);
}

TEST_F(ConnectionTest, LockedDatabaseFailsAfterTheBusyTimeout)
{
    storage::testing::makeSqliteFixture(path("v.db"));
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(path("v.db"));
    ASSERT_TRUE(holder.open());
    {
        QSqlQuery q(holder);
        ASSERT_TRUE(q.exec("pragma locking_mode = exclusive"));
        ASSERT_TRUE(q.exec("begin exclusive"));
        TADOConnection c;
        c.setBusyTimeout(100);
        c.setConnectionString(storage::buildConnectionString(path("v.db")));
        try {
            c.Open();
            ADD_FAILURE() << "opened a locked database";
        } catch (const storage::EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(c.Connected());
        ASSERT_TRUE(q.exec("rollback"));
    }
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
}

TEST(PostgresUri, PasswordsAndUnknownOptionsAreRefusedWithoutRepeatingThem)
{
    storage::testing::ensureApp();
    const char* uris[] = {
        "postgresql://u:secretpw@localhost/db",
        "postgresql:///db?host=/tmp&password=secretpw",
        "postgresql:///db?passfile=secretpw",
        "postgresql:///db?sslmode=require%20secretpw",
    };
    for (const char* uri : uris) {
        TADOConnection c;
        c.setConnectionString(storage::buildConnectionString(QString::fromUtf8(uri)));
        try {
            c.Open();
            ADD_FAILURE() << uri;
        } catch (const storage::EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()).find("secretpw"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(c.Connected());
    }
}

TEST(PostgresUri, OpensTheTestServer)
{
    VELMORA_REQUIRE_PG();
    storage::testing::PgDatabase db;
    db.makeFixture();
    TADOConnection c;
    c.setConnectionString(storage::buildConnectionString(db.uri()));
    c.Open();
    EXPECT_TRUE(c.isPostgres());
    QSqlQuery q(c.database());
    ASSERT_TRUE(q.exec("select count(*) from tab_id_name"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 4);
}

TEST(PostgresUri, MissingDatabaseFailsWithTheServersMessage)
{
    VELMORA_REQUIRE_PG();
    QUrl url(storage::testing::pgBaseUri());
    url.setPath(QStringLiteral("/velmora_no_such_db"));
    TADOConnection c;
    c.setConnectionString(storage::buildConnectionString(url.toString()));
    try {
        c.Open();
        ADD_FAILURE() << "opened";
    } catch (const storage::EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("velmora_no_such_db"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.Connected());
}

}  // namespace
