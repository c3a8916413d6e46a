// The schema on both engines: the view's eight columns in order, date bounds
// against take_date, the check of what a database lacks, and the database
// tool.
#include "AdoConnection.h"
#include "Database.h"
#include "Schema.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using storage::Engine;
using storage::testing::engineName;

// The parameter picks the engine, and m_where then leads the connection, dbtool and execOn to the
// same database. Tables are not made in SetUp: a test that needs the program's tables calls
// fixture() first, while the demo test leaves that work to dbtool.
class SchemaTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        OnEachEngine::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be looked up
        // here; without the check a database would still be set up for the skipped engine.
        if (IsSkipped())
            return;
        // Held by pointer because the engine is known only once the test runs.
        m_database = std::make_unique<storage::testing::TestDatabase>(GetParam());
        m_where = m_database->where();
    }
    void fixture() { m_database->makeFixture(); }
    // Opens a new connection that the caller owns. Tests that alter the schema or run dbtool in
    // between connect again afterwards.
    std::unique_ptr<storage::TADOConnection> connect()
    {
        auto c = std::make_unique<storage::TADOConnection>();
        c->setConnectionString(storage::buildConnectionString(m_where));
        c->Open();
        return c;
    }
    // Runs dbtool; returns its exit code and puts its output in `out`.
    int dbtool(const QStringList& args, QString* out = nullptr)
    {
        QProcess p;
        // Merged so that error output lands in `out` with the normal output, and a failed
        // expectation can print both.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(VELMORA_DBTOOL), args);
        // False when the tool did not start or ran longer than 60 seconds. The expectation marks
        // the test as failed but lets the method go on to return a code.
        EXPECT_TRUE(p.waitForFinished(60000));
        if (out)
            *out = QString::fromUtf8(p.readAll());
        // After a crash exitCode() means nothing, so -1 stands in for it, a value that no caller
        // here expects.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    std::unique_ptr<storage::testing::TestDatabase> m_database;
    QString m_where;
};

TEST_P(SchemaTest, ViewYieldsTheEightColumnsInOrder)
{
    fixture();
    auto c = connect();
    QSqlQuery q(c->database());
    // The star is needed: it makes the view itself decide which columns come and in what order,
    // which a column list in the query would hide.
    ASSERT_TRUE(q.exec(QStringLiteral("select * from V_charge_info")));
    QStringList names;
    // Lowered because engines differ in the case they report for a name such as ABC; order and
    // spelling still have to match.
    for (int i = 0; i < q.record().count(); ++i)
        names << q.record().fieldName(i).toLower();
    EXPECT_EQ(names.join(u','),
              QStringLiteral("produ_id,line_id,line_name,tow_name,abc,charge_time,bett_con,take_date"));
    // Counted by stepping, since QSqlQuery::size() gives -1 on drivers that cannot tell the size,
    // SQLite's among them.
    int rows = 0;
    while (q.next())
        ++rows;
    EXPECT_EQ(rows, 5);
}

// Calendar-date bounds include a record stamped 00:00 on either bound day and
// nothing later on the end day.
TEST_P(SchemaTest, DateBoundsCompareWithStoredStamps)
{
    fixture();
    auto c = connect();
    struct Case {
        QDate from, to;
        int expected;
    } cases[] = {
        {QDate(2017, 1, 2), QDate(2017, 1, 2), 1},  // 00:00 only, not 08:30
        {QDate(2017, 1, 2), QDate(2017, 1, 3), 3},
        {QDate(2017, 1, 1), QDate(2017, 3, 1), 4},  // 23:59:59 on the end day is out
        {QDate(2017, 1, 1), QDate(2017, 3, 2), 5},
        {QDate(2017, 1, 3), QDate(2017, 1, 2), 0},  // reversed
    };
    for (const Case& k : cases) {
        QSqlQuery q(c->database());
        q.prepare(QStringLiteral("select count(*) from v_charge_info where take_date >= ? and take_date <= ?"));
        // Both bounds go through dateBound. For 2017-01-02 to 2017-01-02 they are equal, so only
        // the stamp of exactly 00:00 meets both comparisons, which gives the 1 in the first case.
        q.addBindValue(storage::dateBound(k.from));
        q.addBindValue(storage::dateBound(k.to));
        ASSERT_TRUE(q.exec());
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), k.expected)
            << k.from.toString(Qt::ISODate).toStdString() << ".." << k.to.toString(Qt::ISODate).toStdString();
    }
    if (GetParam() == Engine::Sqlite) {
        // Why the helper exists: a bound QDateTime reads as '2017-01-02T00:00:00.000'
        // and drops every record of the start day, the one at 00:00 included.
        QSqlQuery q(c->database());
        q.prepare(QStringLiteral("select count(*) from v_charge_info where take_date >= ?"));
        q.addBindValue(QDateTime(QDate(2017, 1, 2), QTime(0, 0)));
        ASSERT_TRUE(q.exec());
        ASSERT_TRUE(q.next());
        // SQLite compares these as texts. After the same ten date characters a stored stamp has a
        // space, which sorts before the 'T' of the bound, so 00:00 and 08:30 on 2017-01-02 both
        // fall below it: 3 of the 5 records remain.
        EXPECT_EQ(q.value(0).toInt(), 3);
    }
}

TEST_P(SchemaTest, MissingObjectsAreListed)
{
    fixture();
    {
        // The intact schema must give an empty list first. The block ends this connection before
        // the schema is altered.
        auto c = connect();
        EXPECT_EQ(storage::missingObjects(c->database()), QStringList());
    }
    const bool sqlite = GetParam() == Engine::Sqlite;
    // The order matters: the full view goes first, and its replacement reads only tab_id_name, so
    // the table drop and the column rename that follow touch nothing the new view depends on.
    storage::testing::execOn(
        m_where,
        {
            QStringLiteral("drop view v_charge_info"),
            QStringLiteral("create view v_charge_info as select produ_id, line_id from tab_id_name"),
            QStringLiteral("drop table tab_cust_info"),
            sqlite ? QStringLiteral("alter table tab_line_info rename column line_name to name")
                   : QStringLiteral("alter table tab_line_info rename column line_name to name"),
        });
    auto c = connect();
    // The order of the list is part of the expectation. A lost table is one entry without its
    // columns, while the narrowed view is reported column by column: eight less produ_id and
    // line_id leaves six.
    EXPECT_EQ(storage::missingObjects(c->database()),
              (QStringList{
                  QStringLiteral("column tab_line_info.line_name"), QStringLiteral("table tab_cust_info"),
                  QStringLiteral("column v_charge_info.line_name"), QStringLiteral("column v_charge_info.tow_name"),
                  QStringLiteral("column v_charge_info.ABC"), QStringLiteral("column v_charge_info.charge_time"),
                  QStringLiteral("column v_charge_info.bett_con"), QStringLiteral("column v_charge_info.take_date")}));
}

TEST_P(SchemaTest, DbtoolCreatesChecksAndFillsADemo)
{
    QString out;
    // Asserted rather than expected, because the counts below mean nothing if the demo was not
    // filled.
    ASSERT_EQ(dbtool({QStringLiteral("demo"), m_where, QStringLiteral("--readings"), QStringLiteral("2000"),
                      QStringLiteral("--devices"), QStringLiteral("60")},
                     &out),
              0)
        << out.toStdString();
    EXPECT_EQ(dbtool({QStringLiteral("check"), m_where}, &out), 0) << out.toStdString();
    auto c = connect();
    QSqlQuery q(c->database());
    // Five counts in one row. The last looks for a missing line name only among registered
    // devices, as a reading whose produ_id is not in tab_id_name has no line to name.
    ASSERT_TRUE(
        q.exec(QStringLiteral("select (select count(*) from tab_line_info), (select count(*) from tab_id_name), "
                              "(select count(*) from tab_cust_info), (select count(*) from v_charge_info), "
                              "(select count(*) from v_charge_info where line_name is null and produ_id in "
                              "(select produ_id from tab_id_name))")));
    ASSERT_TRUE(q.next());
    // The 12 lines and the one customer row come from the tool itself; only readings and devices
    // were given as arguments.
    EXPECT_EQ(q.value(0).toInt(), 12);
    EXPECT_EQ(q.value(1).toInt(), 60);
    EXPECT_EQ(q.value(2).toInt(), 1);
    EXPECT_EQ(q.value(3).toInt(), 2000);
    EXPECT_EQ(q.value(4).toInt(), 0) << "every registered device's readings name its line";
    ASSERT_TRUE(q.exec(QStringLiteral("select produ_id, abc from tab_id_name")));
    // Anchored at both ends: exactly twelve digits that begin with 20, as in 201701020001.
    const QRegularExpression product(QStringLiteral("^20\\d{10}$"));
    while (q.next()) {
        EXPECT_TRUE(product.match(q.value(0).toString()).hasMatch()) << q.value(0).toString().toStdString();
        EXPECT_TRUE(QStringLiteral("ABC").contains(q.value(1).toString()));
    }
}

TEST(Dbtool, RefusesToTouchAnExistingFileAndReportsWhatIsMissing)
{
    storage::testing::ensureApp();
    QTemporaryDir dir{storage::testing::scratchTemplate()};
    const QString db = dir.filePath(QStringLiteral("v.db"));
    // Does the work of SchemaTest::dbtool for a test without that fixture; `out` is required here
    // and is overwritten by each run.
    auto run = [](const QStringList& args, QString* out) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(VELMORA_DBTOOL), args);
        p.waitForFinished(60000);
        *out = QString::fromUtf8(p.readAll());
        return p.exitCode();
    };
    QString out;
    EXPECT_EQ(run({QStringLiteral("create"), db}, &out), 0) << out.toStdString();
    // The second create on the same path must fail with 1 and say why, in contrast to the 0 of the
    // first.
    EXPECT_EQ(run({QStringLiteral("create"), db}, &out), 1);
    EXPECT_TRUE(out.contains(QLatin1String("already exists"))) << out.toStdString();
    storage::testing::execOn(db, {QStringLiteral("drop table tab_cust_info")});
    EXPECT_EQ(run({QStringLiteral("check"), db}, &out), 1);
    EXPECT_TRUE(out.contains(QLatin1String("table tab_cust_info"))) << out.toStdString();
    EXPECT_EQ(run({QStringLiteral("check"), dir.filePath(QStringLiteral("none.db"))}, &out), 1);
    // Opening a missing SQLite file for writing would create it, so a check must leave no file
    // behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.db"))));
    // Wrong arguments end with 2, apart from the 1 of a refused or failed command.
    EXPECT_EQ(run({QStringLiteral("demo"), dir.filePath(QStringLiteral("d.db"))}, &out), 2);  // --readings needed
}

VELMORA_ON_EACH_ENGINE(SchemaTest);

// SQLite's change counter: raised by every change but an appended reading,
// on a database made by the schema; added by the first connection that may
// write to a database made before it, never by a read-only one.
TEST(ChangeCounter, CountsAllButAppendsAndComesWithTheFirstWritingOpen)
{
    storage::testing::ensureApp();
    QTemporaryDir dir{storage::testing::scratchTemplate()};
    const QString path = dir.filePath(QStringLiteral("v.db"));
    storage::testing::makeSqliteFixture(path, true);
    // Opens a new connection at every call, so the open itself is under test: with default
    // settings it may add the counter, with readOnly it may not. An absent counter comes back as
    // nullopt.
    const auto count = [&](const storage::OpenSettings& settings = {}) {
        storage::DatabaseConnection c;
        c.open(path, settings);
        return storage::changeCount(c.database());
    };
    const std::optional<qint64> start = count();  // the fixture's register and lines raised it
    ASSERT_TRUE(start.has_value());
    struct Case {
        const char* sql;
        bool raises;
    };
    // The cases build on one another and must stay in this order: the reading inserted with 7 is
    // changed to 8 and then deleted, and X1 and L9 are likewise inserted, updated and deleted.
    const Case cases[] = {
        {"insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
         " values ('201701020001', 7, '正常', '2017-04-01 00:00:00')",
         false},
        {"insert into tab_cust_info (cust_name) values ('甲')", false},
        {"update tab_charge set charge_time = 8 where charge_time = 7", true},
        {"update tab_charge set charge_time = 8 where 0", false},  // no row changed
        {"delete from tab_charge where charge_time = 8", true},
        {"insert into tab_id_name (produ_id, line_id, tow_name, ABC) values ('X1', 'L1', 'T9', 'A')", true},
        {"update tab_id_name set tow_name = 'T8' where produ_id = 'X1'", true},
        {"delete from tab_id_name where produ_id = 'X1'", true},
        {"insert into tab_line_info (line_id, line_name) values ('L9', '九线')", true},
        {"update tab_line_info set line_name = '九' where line_id = 'L9'", true},
        {"delete from tab_line_info where line_id = 'L9'", true},
        {"delete from tab_charge", true},
    };
    qint64 before = *start;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        storage::testing::execOn(path, {QString::fromUtf8(c.sql)});
        // A counter that vanished reads as -1 and so fails the comparison instead of ending the
        // test on an empty optional.
        const qint64 now = count().value_or(-1);
        // Only the direction is checked; how far one statement raises the counter is left open.
        if (c.raises)
            EXPECT_GT(now, before);
        else
            EXPECT_EQ(now, before);
        before = now;
    }

    // A database made before the counter: a read-only look leaves it so, a
    // connection that may write adds it.
    {
        storage::DatabaseConnection c;
        c.open(path);
        storage::testing::removeChangeCounter(c.database());
        // Still absent on the connection that removed it: the counter is added on opening, not on
        // asking.
        EXPECT_EQ(storage::changeCount(c.database()), std::nullopt);
    }
    EXPECT_EQ(count(storage::OpenSettings{.readOnly = true}), std::nullopt);
    // Asked twice, because a first read-only open that added the counter would show only at the
    // second.
    EXPECT_EQ(count(storage::OpenSettings{.readOnly = true}), std::nullopt);
    // The added counter starts again at 0, whatever the removed one had reached.
    EXPECT_EQ(count(), 0);
    storage::testing::execOn(path, {QStringLiteral("update tab_id_name set ABC = 'B'")});
    const std::optional<qint64> raised = count();
    EXPECT_GT(raised.value_or(0), 0);
    // A half-removed counter is no counter; the next writing open completes it.
    {
        storage::DatabaseConnection c;
        c.open(path);
        QSqlQuery q(c.database());
        ASSERT_TRUE(q.exec(QStringLiteral("drop trigger velmora_line_info_delete")));
        EXPECT_EQ(storage::changeCount(c.database()), std::nullopt);
    }
    // Equal to the earlier number, so completing the triggers keeps the stored count and does not
    // restart it at 0.
    EXPECT_EQ(count(), raised);
}

}  // namespace
