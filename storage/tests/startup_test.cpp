// Start-up: the first line of sys.txt, the connection built from it and the
// tables opened in order, with what each failure shows and leaves open.
#include "AdoConnection.h"
#include "AdoTable.h"
#include "Startup.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using storage::EInOutError;

// Each test gets its own temporary directory, and write() replaces one sys.txt in it, so the cases
// of a loop run one after another on the same path.
class ReadTxtTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The QFile is local, so it is flushed and closed on return, before the caller opens the path.
    // Truncate drops the previous case's bytes; without it a shorter text would keep the tail of a
    // longer one. The check is an EXPECT because ASSERT can only stand in a function returning
    // void.
    QString write(const QByteArray& bytes)
    {
        const QString p = m_dir.filePath(QStringLiteral("sys.txt"));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return p;
    }
    QTemporaryDir m_dir{storage::testing::scratchTemplate()};
};

TEST_F(ReadTxtTest, FirstLineRules)
{
    const QByteArray seventy(70, 'p');
    // The 0x1A case splits its literal because a hex escape swallows the hex digits that follow:
    // \x1ab would be read as one escape. The NUL case gives lengths (4 bytes in, 3 out) because a
    // QByteArray made from a bare literal ends at the first zero.
    struct Case {
        const char* what;
        QByteArray content;
        // The limit of 60 counts bytes, not characters: 59 letters and a three-byte character
        // leave room for its first byte, 0xE6, alone.
        QByteArray line;
    } cases[] = {
        {"LF", "C:\\db\\a.mdb\nsecond\n", "C:\\db\\a.mdb"},
        {"CR LF", "C:\\db\\a.mdb\r\nsecond\r\n", "C:\\db\\a.mdb"},
        {"no line end", "a.mdb", "a.mdb"},
        {"lone CR dropped", "a.m\rdb\nx", "a.mdb"},
        {"CR at end of file", "a.mdb\r", "a.mdb"},
        {"0x1A ends the line",
         "a.mdb\x1a"
         "b\n",
         "a.mdb"},
        {"70 bytes: first 60", seventy + "\nnext", seventy.left(60)},
        {"exactly 60", QByteArray(60, 'q') + "\r\n", QByteArray(60, 'q')},
        {"empty file", "", ""},
        {"empty first line", "\nb.mdb\n", ""},
        {"spaces kept", "  a b.mdb  \n", "  a b.mdb  "},
        {"bytes as they stand (GBK)", "D:\\\xca\xfd\xbe\xdd.mdb\n", "D:\\\xca\xfd\xbe\xdd.mdb"},
        {"60-byte cut inside a character", QByteArray(59, 'a') + "\xe6\x95\xb0\n", QByteArray(59, 'a') + "\xe6"},
        {"NUL byte kept", QByteArray("a\0b\n", 4), QByteArray("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // The marker shows that readTxt assigns the line even when the result is empty, as for an
        // empty file or an empty first line.
        QByteArray line = "unchanged";
        storage::readTxt(write(c.content), line);
        EXPECT_EQ(line, c.line) << c.what;
    }
}

TEST_F(ReadTxtTest, FailuresKeepTheLineAndNameTheError)
{
    QDir(m_dir.path()).mkdir(QStringLiteral("adir"));
    // sys.txt must exist as an ordinary file here, so that the path sys.txt/x goes through a file
    // instead of a missing directory. That is what separates code 3 from code 2.
    write("x\n");
    struct Case {
        const char* what;
        QString path;
        // The 300-letter name exceeds the usual 255-byte limit of a file name, so it fails as a
        // bad name (3), not as a missing file (2).
        int code;
        const char* text;
    } cases[] = {
        {"missing", m_dir.filePath(QStringLiteral("none.txt")), 2, "File not found"},
        {"missing directory", m_dir.filePath(QStringLiteral("nodir/sys.txt")), 2, "File not found"},
        {"a directory", m_dir.filePath(QStringLiteral("adir")), 5, "File access denied"},
        {"file used as a directory", m_dir.filePath(QStringLiteral("sys.txt/x")), 3, "Invalid filename"},
        {"name too long", m_dir.filePath(QString(300, u'n')), 3, "Invalid filename"},
        {"empty name", QString(), 2, "File not found"},
        // Opens, then fails to read (address 0 is never mapped): EIO.
        {"read error", QStringLiteral("/proc/self/mem"), 30, "I/O error 30"},
    };
    for (const Case& c : cases) {
        QByteArray line = "unchanged";
        try {
            storage::readTxt(c.path, line);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.code(), c.code) << c.what;
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
        // The caller's line is written only on success. The read error is the telling case: there
        // the file has already been opened when the failure comes.
        EXPECT_EQ(line, QByteArray("unchanged")) << c.what;
    }
}

TEST(ReadTxt, ErrorTexts)
{
    EXPECT_EQ(storage::ioErrorText(2), QStringLiteral("File not found"));
    EXPECT_EQ(storage::ioErrorText(3), QStringLiteral("Invalid filename"));
    EXPECT_EQ(storage::ioErrorText(4), QStringLiteral("Too many open files"));
    EXPECT_EQ(storage::ioErrorText(5), QStringLiteral("File access denied"));
    EXPECT_EQ(storage::ioErrorText(32), QStringLiteral("I/O error 32"));
    EXPECT_EQ(storage::ioErrorCode(EACCES), 5);
    EXPECT_EQ(storage::ioErrorCode(EPERM), 5);
    EXPECT_EQ(storage::ioErrorCode(EMFILE), 4);
    EXPECT_EQ(storage::ioErrorCode(ENOENT), 2);
    EXPECT_EQ(storage::ioErrorCode(EIO), 30);  // not 5: EIO's own number reads as "access denied"
    // An errno with no code of its own passes through unchanged, and ioErrorText then gives the
    // general form, as with 32 above.
    EXPECT_EQ(storage::ioErrorCode(ENOSPC), ENOSPC);
}

TEST_F(ReadTxtTest, TooManyOpenFiles)
{
    // The file has to be written before the limit is lowered, since writing it needs a descriptor
    // too.
    const QString p = write("a.mdb\n");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free number, and closing it makes it free again. If it is 7, then 0
    // to 6 are taken, and a limit of 7 allows numbers up to 6 only, so the next open fails with
    // EMFILE.
    const int next = ::dup(0);  // the lowest free descriptor
    ASSERT_GE(next, 0);
    ::close(next);
    // Only the soft limit is lowered. The hard limit stays as it was, so that an ordinary user can
    // raise the soft one again afterwards.
    rlimit tight = old;
    tight.rlim_cur = rlim_t(next);  // no descriptor left for the open
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    QByteArray line = "unchanged";
    // The code is kept and checked after the old limit is back, because reporting a failure may
    // itself need to open a file.
    int code = 0;
    try {
        storage::readTxt(p, line);
    } catch (const EInOutError& e) {
        code = e.code();
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(storage::ioErrorText(code), QStringLiteral("Too many open files"));
    EXPECT_EQ(line, QByteArray("unchanged"));
}

TEST_F(ReadTxtTest, UnreadableFile)
{
    // Permission bits do not stop root; only an ordinary user can see this case.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads a file whatever its mode; "
                        "the a-directory case covers code 5";
    const QString p = write("a.mdb\n");
    // An empty Permissions value clears all the mode bits, the owner's included, so that the open
    // fails with EACCES, which maps to code 5.
    QFile::setPermissions(p, QFileDevice::Permissions());
    QByteArray line = "unchanged";
    try {
        storage::readTxt(p, line);
        ADD_FAILURE() << "read an unreadable file";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }
    EXPECT_EQ(line, QByteArray("unchanged"));
}

// ------------------------------------------------------------ the sequence

class StartupTest : public ::testing::Test {
protected:
    // Builds the connection and its four tables closed, with no connection string set; connecting
    // and opening are left to formShow. The order in which the tables join m_tables is the order
    // in which they are opened.
    void SetUp() override
    {
        storage::testing::ensureApp();
        ASSERT_TRUE(m_dir.isValid());
        m_conn = new storage::TADOConnection;
        m_conn->setObjectName(QStringLiteral("ADOConnection1"));
        // Kept short because LockedDatabase holds its lock during the whole run, and waiting
        // longer would only slow the test.
        m_conn->setBusyTimeout(100);
        // ADOTable2 and ADOTable5 read the same database table. MissingTableStopsTheSequenceThere
        // relies on this: the last one could open even when the third cannot.
        const char* specs[][2] = {{"ADOTable1", "tab_id_name"},
                                  {"ADOTable2", "tab_line_info"},
                                  {"ADOTable3", "tab_cust_info"},
                                  {"ADOTable5", "tab_line_info"}};
        for (auto& s : specs) {
            auto* t = new storage::TADOTable(m_conn);
            t->setObjectName(QString::fromLatin1(s[0]));
            t->setTableName(QString::fromLatin1(s[1]));
            t->setConnection(m_conn);
            m_tables << t;
        }
    }
    // The tables were given the connection as parent and go with it. If SetUp stopped early,
    // m_conn is still null and the delete does nothing. The temporary directory is a member, so it
    // is removed after this, when the database is closed.
    void TearDown() override { delete m_conn; }

    QString sysTxt(const QByteArray& content)
    {
        const QString p = m_dir.filePath(QStringLiteral("sys.txt"));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return p;
    }
    // Runs the sequence; returns the thrown message or "" when none.
    std::string run(const QString& sysTxtPath)
    {
        // formShow takes the base type, so the list is copied with its pointers converted. The box
        // it would show is replaced by a callback that collects the text in m_notices, and m_path
        // receives the line read from sys.txt.
        QList<storage::TDataSet*> list(m_tables.begin(), m_tables.end());
        try {
            storage::formShow(
                *m_conn, m_path, list, [this](const QString& text) { m_notices << text; }, sysTxtPath);
        } catch (const std::exception& e) {
            // Both a failed read of sys.txt and a database error arrive here, so a test tells them
            // apart by the text. An empty result means that formShow returned normally.
            return e.what();
        }
        return std::string();
    }
    // One digit for each table in opening order, so "1100" says that the first two are open and
    // the sequence stopped at the third.
    QString openTables() const
    {
        QString s;
        for (auto* t : m_tables)
            s += t->Active() ? u'1' : u'0';
        return s;
    }
    // Hidden entries are listed too, so that a file left behind by a failed opening shows up
    // whatever its name.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir m_dir{storage::testing::scratchTemplate()};
    storage::TADOConnection* m_conn = nullptr;
    QList<storage::TADOTable*> m_tables;
    QByteArray m_path;
    QStringList m_notices;
};

TEST_F(StartupTest, GoodPathOpensEverythingSilently)
{
    storage::testing::makeSqliteFixture(m_dir.filePath(QStringLiteral("v.db")));
    EXPECT_EQ(run(sysTxt(m_dir.filePath(QStringLiteral("v.db")).toUtf8() + "\r\n")), "");
    EXPECT_TRUE(m_notices.isEmpty());
    EXPECT_EQ(openTables(), QStringLiteral("1111"));
    EXPECT_TRUE(m_conn->Connected());
    EXPECT_EQ(m_tables[0]->FieldText(QStringLiteral("produ_id")), QStringLiteral("201701020001"));
    EXPECT_EQ(m_tables[2]->FieldText(QStringLiteral("cust_name")), QStringLiteral("示范供电公司"));
    // "add" is an SQL keyword, so reading this column also shows that its name is quoted in the
    // query.
    EXPECT_EQ(m_tables[2]->FieldText(QStringLiteral("add")), QStringLiteral("人民路1号"));
}

TEST_F(StartupTest, MissingSysTxtReportsFileNotFoundOnly)
{
    EXPECT_EQ(run(m_dir.filePath(QStringLiteral("sys.txt"))), "File not found");
    EXPECT_TRUE(m_notices.isEmpty());
    EXPECT_TRUE(m_path.isEmpty());
    EXPECT_FALSE(m_conn->Connected());
    EXPECT_EQ(openTables(), QStringLiteral("0000"));
    // The read fails before a new connection string is built, so the data source is this fixed
    // name, not an empty path.
    EXPECT_EQ(storage::dataSourceOf(m_conn->ConnectionString()), QStringLiteral("ZARV0011.mdb"));
}

// A database that cannot be opened: the box, then the engine's message when
// ADOTable1 tries to connect again; nothing open, nothing created.
TEST_F(StartupTest, UnreachableDatabases)
{
    // good.db must exist, because two cases name it with something appended. If the blank were
    // trimmed or the path cut at the zero byte, those cases would open it and succeed.
    storage::testing::makeSqliteFixture(m_dir.filePath(QStringLiteral("good.db")));
    QDir(m_dir.path()).mkdir(QStringLiteral("adir"));
    {
        QFile t(m_dir.filePath(QStringLiteral("text.db")));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        // The length is ample for a database header, but the bytes are not one, so the engine
        // rejects the content and not the opening.
        t.write(QByteArray(2000, 'z'));
    }
    QFile::copy(m_dir.filePath(QStringLiteral("good.db")), m_dir.filePath(QStringLiteral("cut.db")));
    // An SQLite file header is 100 bytes long. The cut keeps it whole, so the file is still taken
    // for a database, but the rest of its first page is gone.
    QFile(m_dir.filePath(QStringLiteral("cut.db"))).resize(100);

    struct Case {
        const char* what;
        QByteArray line;
        const char* message;
    } cases[] = {
        {"empty sys.txt", "", "unable to open database file"},
        {"missing file", m_dir.filePath(QStringLiteral("none.db")).toUtf8(), "unable to open database file"},
        {"directory", m_dir.filePath(QStringLiteral("adir")).toUtf8(), "unable to open database file"},
        {"text file", m_dir.filePath(QStringLiteral("text.db")).toUtf8(), "file is not a database"},
        {"truncated", m_dir.filePath(QStringLiteral("cut.db")).toUtf8(), "database disk image is malformed"},
        {"path with trailing blank", m_dir.filePath(QStringLiteral("good.db ")).toUtf8(),
         "unable to open database file"},
        // Cut at the zero the path would name good.db: not that one either.
        {"zero byte after a good name", m_dir.filePath(QStringLiteral("good.db")).toUtf8() + '\0' + "x",
         "the database path holds a zero byte"},
        {"zero byte after a new name", m_dir.filePath(QStringLiteral("new.db")).toUtf8() + '\0' + "x",
         "the database path holds a zero byte"},
    };
    for (const Case& c : cases) {
        sysTxt(c.line + "\n");
        // Listed after sys.txt is written, so a difference later can only come from the run.
        // SQLite by default creates a missing file when it opens one, which is what this guards
        // against.
        const QStringList before = entries();
        // One fixture serves all the cases, so what the last run collected is cleared. The same
        // connection is reused as well, and a failed attempt must not change the outcome of the
        // next.
        m_notices.clear();
        m_path.clear();
        const std::string message = run(m_dir.filePath(QStringLiteral("sys.txt")));
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        // Exactly one box, although the connection is tried a second time by the first table.
        EXPECT_EQ(m_notices, QStringList{QStringLiteral("数据库连接失败！请确认数据库位置！")}) << c.what;
        EXPECT_EQ(m_path, c.line) << c.what;
        EXPECT_FALSE(m_conn->Connected()) << c.what;
        EXPECT_EQ(openTables(), QStringLiteral("0000")) << c.what;
        EXPECT_EQ(entries(), before) << c.what;
    }
}

// Some editors save "Unicode" text as UTF-16 with a byte-order mark: every
// other byte of the path is a zero. A relative name would be created in the
// working folder by the bytes before the first zero.
TEST_F(StartupTest, Utf16SysTxtFailsAndCreatesNothingInTheWorkingFolder)
{
    storage::testing::makeSqliteFixture(m_dir.filePath(QStringLiteral("demo.db")));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const QString text = QStringLiteral("demo.db\r\n");
    QByteArray utf16("\xff\xfe");
    // Low byte first, then a zero, to match the byte-order mark. This is enough because the text
    // is plain ASCII.
    for (const QChar c : text)
        utf16 += char(c.unicode() & 0xff) + QByteArray(1, '\0');
    sysTxt(utf16);
    const QStringList before = entries();
    const std::string message = run(QStringLiteral("sys.txt"));
    // Restored before the checks, so that a failing one cannot leave later tests working in a
    // directory that is about to be removed.
    QDir::setCurrent(old);

    EXPECT_NE(message.find("unable to open database file: the database path holds a zero byte"), std::string::npos)
        << message;
    EXPECT_EQ(m_notices, QStringList{QStringLiteral("数据库连接失败！请确认数据库位置！")});
    // 2 bytes of mark, 7 characters of 2 bytes each and the zero that followed the dropped CR make
    // 17. The line ends at the LF byte, so the zero after that is not part of it. The literal is
    // split after \xfe because the letter d would otherwise join the escape.
    EXPECT_EQ(m_path,
              QByteArray("\xff\xfe"
                         "d\0e\0m\0o\0.\0d\0b\0\0",
                         17));  // the CR byte dropped
    EXPECT_FALSE(m_conn->Connected());
    EXPECT_EQ(openTables(), QStringLiteral("0000"));
    EXPECT_EQ(entries(), before);
}

TEST_F(StartupTest, LockedDatabase)
{
    const QString db = m_dir.filePath(QStringLiteral("v.db"));
    storage::testing::makeSqliteFixture(db);
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    holder.setDatabaseName(db);
    ASSERT_TRUE(holder.open());
    {
        QSqlQuery q(holder);
        ASSERT_TRUE(q.exec("pragma locking_mode = exclusive"));
        // An exclusive transaction takes its lock at once, not at the first write, so the lock is
        // in place before the sequence starts.
        ASSERT_TRUE(q.exec("begin exclusive"));
        const std::string message = run(sysTxt(db.toUtf8()));
        EXPECT_NE(message.find("database is locked"), std::string::npos) << message;
        EXPECT_EQ(m_notices.size(), 1);
        EXPECT_EQ(openTables(), QStringLiteral("0000"));
        ASSERT_TRUE(q.exec("rollback"));
    }
    holder.close();
    // removeDatabase needs the connection out of use. The query ended with its block, and this
    // assignment drops the last handle.
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
}

TEST_F(StartupTest, MissingTableStopsTheSequenceThere)
{
    const QString db = m_dir.filePath(QStringLiteral("v.db"));
    storage::testing::makeSqliteFixture(db);
    storage::testing::execOn(db, {QStringLiteral("drop table tab_cust_info")});
    const std::string message = run(sysTxt(db.toUtf8()));
    EXPECT_NE(message.find("no such table: tab_cust_info"), std::string::npos) << message;
    EXPECT_TRUE(m_notices.isEmpty());
    EXPECT_TRUE(m_conn->Connected());
    // ADOTable5 reads tab_line_info, which is still there and would open. Its 0 therefore shows
    // that the sequence stopped at ADOTable3 instead of skipping it, while the two tables opened
    // earlier stay open.
    EXPECT_EQ(openTables(), QStringLiteral("1100"));
}

TEST_F(StartupTest, ObjectNamesMatchWithoutRegardToCase)
{
    const QString db = m_dir.filePath(QStringLiteral("v.db"));
    // The file does not exist yet; running the first statement on it creates the database. The
    // names differ in case from those the components ask for.
    storage::testing::execOn(
        db,
        {
            QStringLiteral("create table TAB_ID_NAME (PRODU_ID text, LINE_ID text, TOW_NAME text, abc text)"),
            QStringLiteral("create table Tab_Line_Info (Line_Id text, Line_Name text)"),
            QStringLiteral("create table tab_cust_info (cust_name text, \"ADD\" text, tel_num text)"),
            QStringLiteral("insert into TAB_ID_NAME values ('p1', 'l1', 't1', 'A')"),
        });
    EXPECT_EQ(run(sysTxt(db.toUtf8())), "");
    EXPECT_EQ(openTables(), QStringLiteral("1111"));
    EXPECT_EQ(m_tables[0]->FieldText(QStringLiteral("produ_id")), QStringLiteral("p1"));
    EXPECT_EQ(m_tables[0]->FieldIndex(QStringLiteral("ABC")), 3);
    // Without a key of our own the rowid serves.
    m_tables[0]->Edit();
    m_tables[0]->SetFieldValue(QStringLiteral("tow_name"), QStringLiteral("t2"));
    m_tables[0]->Post();
    // Refresh reads the record again, so the check below sees what the database holds and not the
    // value left in memory by the edit.
    m_tables[0]->Refresh();
    EXPECT_EQ(m_tables[0]->FieldText(QStringLiteral("tow_name")), QStringLiteral("t2"));
}

TEST_F(StartupTest, ConnectionFailureDoesNotStopLaterQueriesFromConnecting)
{
    const QString db = m_dir.filePath(QStringLiteral("v.db"));
    // The database file has not been made yet, so this run fails to connect, but it leaves its
    // connection string in place for the Open below.
    EXPECT_NE(run(sysTxt(db.toUtf8())), "");
    EXPECT_EQ(m_notices.size(), 1);
    // The database appears later: the next opening connects with the string in force.
    storage::testing::makeSqliteFixture(db);
    m_tables[0]->Open();
    EXPECT_TRUE(m_conn->Connected());
    EXPECT_EQ(m_tables[0]->RecordCount(), 4);
}

}  // namespace
