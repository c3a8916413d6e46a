// The query component and the page's filter rules against a small database.
#include "ChargeQuery.h"
#include "RecordsFixture.h"

#include "AdoConnection.h"
#include "ResultStore.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <gtest/gtest.h>

using records::testing::Engine;
using storage::FieldKind;
using storage::TADOQuery;

namespace {

// Reading in slices needs an event loop, as in the program: every test here
// runs with the application object.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { storage::testing::ensureApp(); }
};
// The environment is registered during static initialisation, before main runs the tests.
// GoogleTest takes ownership of the pointer, so nothing here deletes it, and maybe_unused is there
// because nothing reads it.
[[maybe_unused]] auto* const kApp = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Runs each TEST_P below once per engine over the rows of kRows. m_query stands for the page's
// main query and m_scratch for the helper query that fills the lists and looks up line ids.
class EngineTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        // A skip in the base SetUp returns from that function alone, so IsSkipped must be asked
        // here. Without the check the fixture would go on to build a database for an engine that
        // is not available.
        OnEachEngine::SetUp();
        if (IsSkipped())
            return;
        m_db = std::make_unique<records::testing::Database>(GetParam());
        m_query.setObjectName(QStringLiteral("ADOQuery2"));
        m_query.setDatabase(m_db->db());
        // SQLite keeps take_date as text, so the query is told which fields hold date-times. The
        // tests expect a QDateTime from both engines.
        m_query.setDateTimeFields(records::dateTimeFields());
        m_scratch.setObjectName(QStringLiteral("ADOQuery1"));
        m_scratch.setDatabase(m_db->db());
    }
    bool pg() const { return GetParam() == Engine::Postgres; }

    // Runs a bound query through m_query and collects the product numbers it lists. The result is
    // a set because the filter query has no order by, so the engines may return the rows in
    // different orders.
    QSet<QString> produIds(const records::BoundQuery& q)
    {
        // One test calls this many times, so the result of the call before is closed before the
        // text and values change.
        m_query.Close();
        m_query.setSQL(q.sql);
        m_query.setParameters(q.values);
        m_query.Open();
        QSet<QString> ids;
        for (m_query.First(); !m_query.Eof(); m_query.Next())
            ids << m_query.FieldText(QStringLiteral("produ_id"));
        // A set swallows duplicates. Comparing its size with the record count exposes a product
        // listed twice, which works because the tests that come here store one reading per
        // product.
        EXPECT_EQ(m_query.RecordCount(), ids.size());
        return ids;
    }

    // Declared before the two queries, so it is destroyed after them: they use its connection
    // until their own destructors have run.
    std::unique_ptr<records::testing::Database> m_db;
    TADOQuery m_query;
    TADOQuery m_scratch;
};

// Reads minutes but no seconds, as local time. A text that does not fit the pattern gives an
// invalid QDateTime and no error, so a new case must keep the form "2017-01-02 15:00".
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

QSet<QString> ids(std::initializer_list<const char*> list)
{
    QSet<QString> s;
    for (const char* p : list)
        s << QString::fromUtf8(p);
    return s;
}

TEST_P(EngineTest, QueryComponentReadsTypedFieldsAndWalks)
{
    m_query.setSQL(records::allRecordsText());
    m_query.Open();
    EXPECT_TRUE(m_query.Active());
    EXPECT_FALSE(m_query.CanModify());
    EXPECT_EQ(m_query.RecordCount(), int(std::size(records::testing::kRows)));

    const auto fields = m_query.Fields();
    ASSERT_EQ(fields.size(), 8);
    const QStringList names{"produ_id", "line_id",     "line_name", "tow_name",
                            "abc",      "charge_time", "bett_con",  "take_date"};
    // The fixture writes the column as ABC. PostgreSQL folds unquoted names to lower case while
    // SQLite keeps them as written, so the names are compared in lower case. The order matters
    // too, since other tests address fields by index.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(fields[i].name.toLower(), names[i]);
    EXPECT_EQ(fields[0].kind, FieldKind::Text);
    EXPECT_EQ(fields[5].kind, FieldKind::Integer);
    EXPECT_EQ(fields[7].kind, FieldKind::DateTime);

    // Positioning from 1, typed values, a null reads as empty text.
    QSet<QString> seen;
    for (int n = 1; n <= m_query.RecordCount(); ++n) {
        m_query.setRecNo(n);
        EXPECT_EQ(m_query.RecNo(), n);
        const QVariant stamp = m_query.FieldValue(QStringLiteral("take_date"));
        EXPECT_EQ(stamp.metaType().id(), QMetaType::QDateTime);
        EXPECT_TRUE(stamp.toDateTime().isValid());
        // P8 is the row with a null battery and a stamp one second past midnight. It is found by
        // its number because the position of a row is not relied on here. The stamp is compared
        // with a UTC value: QDateTime equality compares moments, so a stamp read as local time
        // would differ wherever the zone is not UTC.
        if (m_query.FieldText(QStringLiteral("produ_id")) == QLatin1String("P8")) {
            EXPECT_TRUE(m_query.FieldValue(QStringLiteral("bett_con")).isNull());
            EXPECT_EQ(m_query.FieldText(QStringLiteral("bett_con")), QString());
            EXPECT_EQ(stamp.toDateTime(), QDateTime(QDate(2017, 1, 3), QTime(0, 0, 1), Qt::UTC));
            EXPECT_EQ(m_query.FieldValue(QStringLiteral("charge_time")).toInt(), 10);
        }
        seen << m_query.FieldText(QStringLiteral("produ_id"));
    }
    EXPECT_EQ(seen.size(), int(std::size(records::testing::kRows)));

    // First / Next / Eof, and Next past the last stays on the last.
    int walked = 0;
    for (m_query.First(); !m_query.Eof(); m_query.Next())
        ++walked;
    EXPECT_EQ(walked, int(std::size(records::testing::kRows)));
    // With eight rows the walk ends with Eof set and RecNo at 8, not 9. Position 9 cannot be set
    // by hand either and throws.
    EXPECT_EQ(m_query.RecNo(), walked);
    EXPECT_THROW(m_query.setRecNo(walked + 1), storage::EDatabaseError);
    EXPECT_THROW(m_query.Edit(), storage::EDatabaseError);

    m_query.Close();
    EXPECT_FALSE(m_query.Active());
    EXPECT_EQ(m_query.RecordCount(), 0);
}

TEST_P(EngineTest, FailedOpenLeavesTheQueryClosedWithTheEngineMessage)
{
    m_query.setSQL(QStringLiteral("select * from no_such_view"));
    try {
        m_query.Open();
        FAIL() << "opened a missing view";
    } catch (const storage::EDatabaseError& e) {
        // Each engine words the error in its own way, so only the name of the missing view is
        // looked for.
        EXPECT_TRUE(e.message().contains(QStringLiteral("no_such_view"))) << e.what();
    }
    EXPECT_FALSE(m_query.Active());
    EXPECT_EQ(m_query.fetchedCount(), 0);
}

// Collects the first column, produ_id in the view, from a result cursor. The cursor starts before
// the first record, so next() comes before the first value().
QStringList walkedIds(storage::RecordCursor& cursor)
{
    QStringList ids;
    while (cursor.next())
        ids << cursor.value(0).toString();
    return ids;
}

// Open reads the first screen; the rest is read from the event loop and the
// statement ends with the reading, so that no lock outlives it.
TEST_P(EngineTest, TheResultIsReadToItsEndFromTheEventLoopAndTheStatementEnds)
{
    // These 3000 readings, X0 to X2999, have no registered device, yet the expected total is 3000
    // + 8 = 3008, so the view must also list readings without one. The number must stay above
    // kFirstRows, or nothing would be left to read after Open.
    m_db->addReadings(3000, QStringLiteral("X"));
    const int total = 3000 + int(std::size(records::testing::kRows));
    m_query.setSQL(records::allRecordsText());
    m_query.Open();
    EXPECT_EQ(m_query.fetchedCount(), TADOQuery::kFirstRows);
    ASSERT_TRUE(m_query.isReading());
    EXPECT_EQ(m_query.RecNo(), 1);

    QElapsedTimer clock;
    clock.start();
    // Each turn of the event loop lets the query read on. The 20 second limit makes a reading that
    // does not end fail the test rather than hang it.
    while (m_query.isReading() && clock.elapsed() < 20000)
        QCoreApplication::processEvents();
    EXPECT_FALSE(m_query.isReading());
    EXPECT_EQ(m_query.fetchedCount(), total);
    EXPECT_FALSE(m_query.canFetchMore());

    // Nothing of the query stands in the way of a writer now.
    const records::testing::DeskWrite write = records::testing::writeFromAnotherDesk(
        m_db->db(), {QStringLiteral("update tab_line_info set line_name = 'x' where line_id = '3'")});
    EXPECT_TRUE(write.ok) << write.error.toStdString();
    EXPECT_LT(write.ms, 1000);

    EXPECT_EQ(m_query.RecordCount(), total);
    m_query.Last();
    EXPECT_EQ(m_query.RecNo(), total);
    // X2999 was stored last and carries charge_time 2999, while the rows of kRows go no higher
    // than 10. Finding it at the end shows that Last reached the true last record.
    EXPECT_EQ(m_query.FieldValue(QStringLiteral("charge_time")).toInt(), 2999);
}

// Whatever another desk writes between the opening and the reading, the
// count, the rows and the export walk are the one result of the opening.
TEST_P(EngineTest, CountRowsAndExportAreOneResultWhileAnotherDeskWrites)
{
    m_db->addReadings(3000, QStringLiteral("X"));
    const int total = 3000 + int(std::size(records::testing::kRows));
    m_query.setSQL(records::allRecordsText());
    m_query.Open();
    ASSERT_TRUE(m_query.isReading());

    // The insert copies all 3008 readings under an N prefix, and the delete then takes those whose
    // number starts with X1. The copies start with NX, so the delete leaves them alone. The helper
    // keeps this thread's event loop turning, which lets the reading finish and frees the SQLite
    // file for the writer.
    const records::testing::DeskWrite write = records::testing::writeFromAnotherDesk(
        m_db->db(),
        {QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                        " select 'N' || produ_id, charge_time, bett_con, take_date from tab_charge"),
         QStringLiteral("delete from tab_charge where produ_id like 'X1%'")});
    EXPECT_TRUE(write.ok) << write.error.toStdString();
    EXPECT_LT(write.ms, 1000);

    // The walk through the records, the count and the export agree.
    QStringList listed;
    for (m_query.First(); !m_query.Eof(); m_query.Next())
        listed << m_query.FieldText(QStringLiteral("produ_id"));
    const int count = m_query.RecordCount();
    // The cursor is taken before the query closes and is used again after the reopening, where it
    // must still describe the first result.
    auto cursor = m_query.resultCursor();
    const QStringList exported = walkedIds(*cursor);
    EXPECT_EQ(listed.size(), count);
    EXPECT_EQ(exported, listed);
    // The moment of the opening: on PostgreSQL the statement's snapshot, on
    // SQLite the writer waits for the reading to end.
    EXPECT_EQ(count, total);
    // Another desk's writes reach this desk at the next opening.
    m_query.Close();
    m_query.Open();
    // The copy doubles 3008 to 6016. The delete removes X1, X10 to X19, X100 to X199 and X1000 to
    // X1999, that is 1 + 10 + 100 + 1000 = 1111, which leaves 4905.
    EXPECT_EQ(m_query.RecordCount(), 2 * total - 1111);
    EXPECT_EQ(cursor->fields().size(), 8) << "a walk keeps its result after the query reopens";
}

TEST(ResultStore, KeepsEveryValueWithItsTypeAndFallsBackForMixedColumns)
{
    using storage::FieldDef;
    const QDateTime stamp(QDate(2017, 1, 2), QTime(13, 45, 7), Qt::UTC);
    const QDateTime local(QDate(2017, 1, 2), QTime(13, 45, 7), Qt::LocalTime);
    // Each column tries one storage case: text that starts with two nulls, text with a null
    // between, int, 64-bit integers beyond 32 bits, doubles, UTC stamps, and a last column mixing
    // text, a number and a local time. The empty string in the last row must come back as a value
    // and not as null.
    const QList<QVariantList> rows = {
        {QVariant(), QStringLiteral("线路一"), 3, qlonglong(1) << 40, 2.5, stamp, QStringLiteral("a")},
        {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), 7},
        {QStringLiteral("late"), QStringLiteral("线路一"), 4, qlonglong(-5), -0.0, stamp.addSecs(60), local},
        {QString(""), QStringLiteral("O'Neil线"), 5, qlonglong(6), 1e300, stamp, QVariant()},
    };
    storage::ResultStore store(QList<FieldDef>(7));
    // append gets a bare pointer without a length, so each row must hold exactly as many values as
    // there are field definitions, here seven.
    for (const QVariantList& r : rows)
        store.append(r.constData());
    store.squeeze();
    ASSERT_EQ(store.rowCount(), int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 7; ++c) {
            const QVariant got = store.value(r, c);
            const QVariant& want = rows[r][c];
            EXPECT_EQ(got.isNull(), want.isNull()) << r << "," << c;
            // For a null only the nullness counts, not its type. For a value the type is compared
            // separately, because QVariant equality converts between numeric types: an int 3
            // equals a qlonglong 3.
            if (!want.isNull()) {
                EXPECT_EQ(got.metaType(), want.metaType()) << r << "," << c;
                EXPECT_EQ(got, want) << r << "," << c;
            }
        }
    }
    // Equal QDateTimes may still differ in time spec, so UTC is checked on its own.
    EXPECT_EQ(store.value(2, 5).toDateTime().timeSpec(), Qt::UTC);
    // Rows run from 0 to 3 and columns from 0 to 6. A position just past either end reads as null.
    EXPECT_TRUE(store.value(4, 0).isNull());
    EXPECT_TRUE(store.value(0, 7).isNull());
}

// One filter setting and the products it should list. Line and tower "0" mean no restriction,
// while an empty tower is a real value to match. An initializer_list does not own its elements:
// they live as long as the array of cases, so go through the cases by reference.
struct FilterCase {
    const char* name;
    const char* start;
    const char* end;
    const char* line;
    const char* tower;
    std::initializer_list<const char*> expected;
};

TEST_P(EngineTest, FilterCombinations)
{
    const QString unknown = records::unknownLineId();
    // The times of day do not narrow the range: a start at 15:00 still finds P1 at 00:00 and P2 at
    // 13:00. The end counts as a whole day, so an end on 2017-01-05 takes stamps before 2017-01-06
    // 00:00:00. P7, one second before the first day, appears in the wide range alone.
    const FilterCase cases[] = {
        {"dates only, both boundary days whole",
         "2017-01-02 15:00",
         "2017-01-05 09:00",
         "0",
         "0",
         {"P1", "P2", "P3", "P4", "P5", "P6", "P8"}},
        {"dates and line", "2017-01-02 15:00", "2017-01-05 09:00", "1", "0", {"P1", "P2", "P5", "P8"}},
        {"tower across lines", "2017-01-02 15:00", "2017-01-05 09:00", "0", "T1", {"P1", "P3", "P4"}},
        {"line and tower", "2017-01-02 15:00", "2017-01-05 09:00", "1", "T1", {"P1"}},
        {"tower not on the line", "2017-01-02 15:00", "2017-01-05 09:00", "2", "T2", {}},
        {"empty tower name", "2017-01-01 00:00", "2017-01-09 00:00", "0", "", {"P5"}},
        {"tower with a quote", "2017-01-01 00:00", "2017-01-09 00:00", "0", "T'3", {"P6"}},
        {"same start and end day: the whole day", "2017-01-05 10:00", "2017-01-05 10:00", "0", "0", {"P3", "P4"}},
        {"00:00 of the day after the end is out", "2017-01-02 00:00", "2017-01-04 23:00", "0", "0",
         {"P1", "P2", "P5", "P6", "P8"}},
        {"23:59:59 of the day before the start is out", "2017-01-02 00:00", "2017-01-02 00:00", "0", "0",
         {"P1", "P2"}},
        {"start after end", "2017-01-05 00:00", "2017-01-02 00:00", "0", "0", {}},
        {"wide range",
         "2016-01-01 00:00",
         "2018-01-01 00:00",
         "0",
         "0",
         {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q =
            records::recordQuery(at(c.start), at(c.end), QString::fromUtf8(c.line), QString::fromUtf8(c.tower));
        EXPECT_FALSE(q.sql.contains(QLatin1Char('\''))) << "values must be bound";
        EXPECT_EQ(produIds(q), ids(c.expected));
    }
    SCOPED_TRACE("a name that names no line lists nothing");
    // The same dates without a line list all eight rows, so the empty answer comes from the line
    // id and not from the range.
    EXPECT_TRUE(
        produIds(records::recordQuery(at("2016-01-01 00:00"), at("2018-01-01 00:00"), unknown, QStringLiteral("0")))
            .isEmpty());
}

// The page's default range (90 days back to now, see TabSheet3Show) lists a
// reading stored today, whatever the clock says now: stamped 10:00, it is
// found before ten as well as after.
TEST_P(EngineTest, DefaultRangeListsTodaysReadings)
{
    // The clock is read once, so the stamps and the range name the same day even if midnight
    // passes during the test.
    const QDateTime now = QDateTime::currentDateTime();
    const QString today = now.date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString tomorrow = now.date().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
    // Row holds bare char pointers, so the bytes are kept in named arrays that outlive the
    // inserts.
    const QByteArray at10 = (today + QStringLiteral(" 10:00:00")).toUtf8();
    const QByteArray lastSecond = (today + QStringLiteral(" 23:59:59")).toUtf8();
    const QByteArray next = (tomorrow + QStringLiteral(" 00:00:00")).toUtf8();
    m_db->insert({"T10", "1", "线路一", "T1", "A", 11, "正常", at10.constData()});
    m_db->insert({"T24", "1", "线路一", "T1", "B", 12, "正常", lastSecond.constData()});
    // Midnight of tomorrow is exactly the upper bound, which the query excludes.
    m_db->insert({"N00", "1", "线路一", "T1", "C", 13, "正常", next.constData()});
    const QSet<QString> found =
        produIds(records::recordQuery(now.addDays(-90), now, records::noFilter(), records::noFilter()));
    EXPECT_EQ(found, ids({"T10", "T24"}));
}

TEST_P(EngineTest, LineChoiceLooksUpTheIdByBoundName)
{
    // A text that matches no line must give unknownLineId() and not "0". With "0" a half-typed
    // name would list every line.
    struct {
        const char* text;
        QString expected;
    } cases[] = {
        {"所有", QStringLiteral("0")},     {"线路一", QStringLiteral("1")},
        {"O'Neil线", QStringLiteral("2")}, {"O'Nei", records::unknownLineId()},  // partial typing
        {"", records::unknownLineId()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(records::lineFilterFor(QString::fromUtf8(c.text), m_scratch), c.expected);
        EXPECT_FALSE(m_scratch.Active()) << "the scratch query is closed after each use";
    }
}

TEST_P(EngineTest, ListsStartWithAllAndFollowTheDatabase)
{
    const QStringList lines = records::fillList(
        m_scratch, {records::distinctText(QStringLiteral("tab_line_info"), QStringLiteral("line_name")), {}},
        QStringLiteral("line_name"));
    EXPECT_EQ(m_scratch.SQL(), QStringLiteral("select distinct line_name from tab_line_info"));
    // The entry for all, plus three lines. The line without devices is among them, since this list
    // comes from the line table.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.first(), QStringLiteral("所有"));
    // The entry for all must come first. The names after it are compared as a set, because select
    // distinct promises no order.
    EXPECT_EQ(QSet<QString>(lines.begin() + 1, lines.end()),
              QSet<QString>({QStringLiteral("线路一"), QStringLiteral("O'Neil线"), QStringLiteral("空线")}));
    EXPECT_FALSE(m_scratch.Active());

    const QStringList all =
        records::fillList(m_scratch, records::towerListQuery(QStringLiteral("0")), QStringLiteral("tow_name"));
    EXPECT_EQ(all.first(), QStringLiteral("所有"));
    EXPECT_EQ(QSet<QString>(all.begin() + 1, all.end()), QSet<QString>({"T1", "T2", "", "T'3"}));
    EXPECT_EQ(all.size(), 5) << "distinct towers: T1 of both lines once";

    const QStringList line2 =
        records::fillList(m_scratch, records::towerListQuery(QStringLiteral("2")), QStringLiteral("tow_name"));
    EXPECT_EQ(QSet<QString>(line2.begin() + 1, line2.end()), QSet<QString>({"T1", "T'3"}));
    const QStringList none =
        records::fillList(m_scratch, records::towerListQuery(records::unknownLineId()), QStringLiteral("tow_name"));
    EXPECT_EQ(none, QStringList{QStringLiteral("所有")});
}

TEST_P(EngineTest, NullTowerGivesAnEmptyItem)
{
    records::testing::Row r{"P9", "3", "空线", nullptr, "A", 1, "正常", "2017-01-03 00:00:00"};
    m_db->insert(r);
    const QStringList towers =
        records::fillList(m_scratch, records::towerListQuery(QStringLiteral("3")), QStringLiteral("tow_name"));
    EXPECT_EQ(towers, (QStringList{QStringLiteral("所有"), QString()}));
}

// TEST_P defines only a pattern; this instantiation is what makes the tests above run.
VELMORA_ON_EACH_ENGINE(EngineTest);

TEST(FilterRules, TowerChoiceKeepsTheTextAsTyped)
{
    EXPECT_EQ(records::towerFilterFor(QStringLiteral("所有")), QStringLiteral("0"));
    // Only the exact word for all becomes "0". With a trailing space it is an ordinary tower name,
    // and an empty text stays a filter for the empty name.
    EXPECT_EQ(records::towerFilterFor(QStringLiteral("所有 ")), QStringLiteral("所有 "));
    EXPECT_EQ(records::towerFilterFor(QString()), QString());
    EXPECT_EQ(records::towerFilterFor(QStringLiteral("T'3")), QStringLiteral("T'3"));
}

TEST(FilterRules, DateOrderComparesFullDateTimes)
{
    const QDateTime noon(QDate(2017, 1, 5), QTime(12, 0));
    // Equal moments are in order. The check is finer than the filter, which widens both ends to
    // whole days.
    EXPECT_FALSE(records::datesOutOfOrder(noon, noon));
    EXPECT_FALSE(records::datesOutOfOrder(noon, noon.addSecs(1)));
    EXPECT_TRUE(records::datesOutOfOrder(noon, noon.addSecs(-1))) << "same date, earlier time warns";
    EXPECT_TRUE(records::datesOutOfOrder(noon.addDays(1), noon));
}

TEST(FilterRules, QueryTextPerCombinationWithoutCatchAll)
{
    const QDateTime d(QDate(2017, 1, 2), QTime(15, 0));
    const auto q = records::recordQuery(d, d, QStringLiteral("7"), QStringLiteral("T1"));
    EXPECT_EQ(q.sql,
              QStringLiteral("select * from v_charge_info where take_date >= ? and take_date < ?"
                             " and line_id = ? and tow_name = ?"));
    // 15:00 is cut to midnight for the start, and the end becomes midnight of the next day. The
    // values follow the order of the question marks. Their fixed-width text sorts in time order,
    // which the comparison with SQLite's text column needs.
    EXPECT_EQ(q.values,
              (QVariantList{QStringLiteral("2017-01-02 00:00:00"), QStringLiteral("2017-01-03 00:00:00"),
                            QStringLiteral("7"), QStringLiteral("T1")}));
    EXPECT_EQ(records::distinctText(QStringLiteral("tab_line_info"), QStringLiteral("line_name")),
              QStringLiteral("select distinct line_name from tab_line_info"));
}

// The program's own schema and connection: take_date is text on SQLite, the
// view joins the device register and the line table.
TEST(ProgramSchema, QueryAndFiltersThroughTheConnection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("charge.db"));
    {
        QSqlDatabase db = storage::openToolDatabase(path, QStringLiteral("schema-make"), true);
        storage::createSchema(db);
        records::testing::exec(db, "insert into tab_line_info (line_id, line_name) values ('L1', '线路一')");
        records::testing::exec(
            db, "insert into tab_id_name (produ_id, line_id, tow_name, ABC) values ('D1', 'L1', 'T1', 'A')");
        records::testing::exec(db,
                               "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values"
                               " ('D1', 5, '正常', '2017-01-02 00:00:00'), ('D1', 6, '正常', '2017-01-05 08:00:00')");
        db.close();
    }
    // Qt wants no QSqlDatabase object left on a connection when it is removed, which is why the
    // handle lives in the block above.
    QSqlDatabase::removeDatabase(QStringLiteral("schema-make"));

    // Declared before the queries that point to it, so it is destroyed after them.
    storage::TADOConnection connection;
    connection.setConnectionString(storage::buildConnectionString(path));
    TADOQuery query;
    query.setObjectName(QStringLiteral("ADOQuery2"));
    query.setConnection(&connection);
    query.setDateTimeFields(records::dateTimeFields());
    const auto q = records::recordQuery(at("2017-01-02 09:00"), at("2017-01-05 09:00"), QStringLiteral("L1"),
                                        QStringLiteral("T1"));
    query.setSQL(q.sql);
    query.setParameters(q.values);
    query.Open();
    ASSERT_EQ(query.RecordCount(), 2) << "00:00 on the start day and 08:00 on the end day in";
    EXPECT_EQ(query.Fields()[7].kind, FieldKind::DateTime);
    // Open leaves the query on its first record, here the midnight reading of the start day. The
    // text in the file comes back as a UTC date-time.
    EXPECT_EQ(query.FieldValue(QStringLiteral("take_date")).toDateTime(),
              QDateTime(QDate(2017, 1, 2), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(query.Fields()[5].kind, FieldKind::Integer);
    query.Close();

    TADOQuery scratch;
    scratch.setConnection(&connection);
    EXPECT_EQ(records::lineFilterFor(QStringLiteral("线路一"), scratch), QStringLiteral("L1"));
}

}  // namespace
