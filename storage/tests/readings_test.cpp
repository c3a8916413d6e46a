// Reading the readings back (streamReadings, and streamRawReadings in
// batches): the same rows and values on either engine, in either order, for
// every scope; on a server, moments read whatever the session's settings, a
// failure while rows are coming, and the connection ready for the next
// statement after it, or after a reader that stopped early.
#include "Readings.h"
#include "TestSupport.h"

#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using storage::Engine;
using storage::ReadOrder;
using storage::RawReading;
using storage::ReadScope;
using storage::StoredReading;
using storage::testing::TestDatabase;

// A reading as given, its texts kept.
struct Row {
    // Equality compares all five members, so one comparison of rows covers the values as well as
    // the ids. The strings are copies, because a raw reading only views bytes it does not own.
    qint64 id = 0;
    std::string product;
    std::optional<qint64> count;
    std::optional<std::string> battery;  // none: NULL
    std::string stamp;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by the type's namespace and prints rows with it when a comparison fails;
// without it the message would show only bytes.
std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << "{" << r.id << ", " << r.product << ", " << (r.count ? std::to_string(*r.count) : "NULL") << ", "
               << r.battery.value_or("NULL") << ", '" << r.stamp << "'}";
}

Row rowOf(const StoredReading& s)
{
    // NULL and an empty text must stay apart: reading 3 has no battery text and reading 6 has an
    // empty one. For the stamp, a view without data may hold a null pointer, so an empty literal
    // is passed to std::string in its place.
    return Row{s.id, s.product.toStdString(), s.count,
               s.battery.isNull() ? std::nullopt : std::optional<std::string>(s.battery.toStdString()),
               std::string(s.stamp.data() ? s.stamp.data() : "", size_t(s.stamp.size()))};
}

std::string textOf(QByteArrayView v)
{
    // Guards against a null pointer as the stamp above does. A null view and an empty one both
    // become an empty string, so a caller that must tell them apart asks isNull() first.
    return std::string(v.data() ? v.data() : "", size_t(v.size()));
}

Row rowOf(const RawReading& r)
{
    return Row{r.id, textOf(r.product), r.count,
               r.battery.isNull() ? std::nullopt : std::optional<std::string>(textOf(r.battery)), textOf(r.stamp)};
}

// An invalid date, an empty line and an id of 0 each mean no limit. Both bounds leave out the
// value itself: readings at the very start of the day given, and the reading with the id given, do
// not come.
ReadScope scope(const QDate& before, const char* lineId, qint64 afterId, ReadOrder order)
{
    return ReadScope{before, QString::fromUtf8(lineId), afterId, order};
}

const ReadScope kAll = scope(QDate(), "", 0, ReadOrder::Time);

std::vector<Row> read(QSqlDatabase& db, const ReadScope& scope)
{
    // Rows are kept in the order the callback receives them, so comparing the result checks the
    // order too.
    std::vector<Row> rows;
    storage::streamReadings(db, scope, [&](const StoredReading& s) { rows.push_back(rowOf(s)); });
    return rows;
}

// The same through the batches of streamRawReadings.
std::vector<Row> readRaw(QSqlDatabase& db, const ReadScope& scope)
{
    std::vector<Row> rows;
    // Each reading is copied into a Row before the callback returns, so nothing refers to the
    // batch afterwards. Returning true asks for the next batch; false would end the reading.
    storage::streamRawReadings(db, scope, [&](std::span<const RawReading> batch) {
        for (const RawReading& r : batch)
            rows.push_back(rowOf(r));
        return true;
    });
    return rows;
}

// Neither sorted nor freed of duplicates, so a row out of order or given twice makes a comparison
// fail.
std::vector<qint64> ids(const std::vector<Row>& rows)
{
    std::vector<qint64> out;
    for (const Row& r : rows)
        out.push_back(r.id);
    return out;
}

// ASSERT_TRUE needs a function returning void. On a failure it leaves this helper only: the test
// is marked failed, but its next statement still runs.
void exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

// Ids follow the rows as inserted; times do not, two share one, one stands
// on the day bound of the cases, NULL and empty texts and counts, products
// and batteries beyond ASCII.
const Row kRows[] = {
    {1, "A1", 5, "正常", "2024-03-02 10:00:00"},           {2, "B2", std::nullopt, "正常", "2024-03-01 08:00:00"},
    {3, "产品甲", 7, std::nullopt, "2024-03-01 08:00:00"}, {4, "A1", 6, "欠压", "2024-02-28 23:59:59"},
    {5, "C3", 0, "正常", "2024-04-01 00:00:00"},           {6, "B2", 2147483647, "", "2023-12-31 12:00:00"},
};

// Runs each test on the engine given as its parameter, over a new database holding kRows.
class ReadingsTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        // The base decides first whether the engine can be used. A skip there returns only from
        // the base's SetUp, so it has to be asked for again before a database is made.
        OnEachEngine::SetUp();
        if (IsSkipped())
            return;
        fixture = std::make_unique<TestDatabase>(engine());
        fixture->makeFixture(false);
        QSqlDatabase& db = fixture->db();
        // A1 and 产品甲 are on line L1 and B2 on L2. C3 is left without a device, so reading 5
        // belongs to no line and can appear only when no line is asked for.
        exec(db,
             QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values "
                            "('A1', 'L1', 'T1', 'A'), ('产品甲', 'L1', 'T2', 'B'), ('B2', 'L2', 'T1', 'A')"));
        // One insert for each row, in the order of kRows, so that the table numbers them 1 to 6 as
        // kRows does. The tests rely on this when they look up kRows[id - 1].
        for (const Row& r : kRows) {
            QSqlQuery q(db);
            // The ids the table gives, as it would give them to any program.
            ASSERT_TRUE(q.prepare(QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                                                 " values (?, ?, ?, %1)")
                                      .arg(storage::stampParameter(engine()))));
            q.addBindValue(QString::fromStdString(r.product));
            // A missing value is bound as a null of the column's type, which reaches the table as
            // NULL and not as 0 or an empty text.
            q.addBindValue(r.count ? QVariant(*r.count) : QVariant(QMetaType::fromType<qint64>()));
            q.addBindValue(r.battery ? QVariant(QString::fromStdString(*r.battery))
                                     : QVariant(QMetaType::fromType<QString>()));
            q.addBindValue(QString::fromStdString(r.stamp));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }

    // Made in SetUp, where the engine is known; it stays null when the test is skipped.
    std::unique_ptr<TestDatabase> fixture;
};

TEST_P(ReadingsTest, EveryScopeGivesItsRowsInItsOrderWithTheirValues)
{
    struct Case {
        const char* name;
        ReadScope scope;
        std::vector<qint64> ids;
    };
    // Reading 5 stands exactly at midnight of this day, so it shows that the bound is exclusive.
    const QDate april(2024, 4, 1);
    const QDate none;
    const ReadOrder time = ReadOrder::Time;
    const ReadOrder table = ReadOrder::Table;
    // By time the order is 6 (December), 4 (February), 2 and 3 (both 1 March at 08:00, so the
    // lower id comes first), 1 (2 March) and 5 (April). In the last case line L1 has 1, 3 and 4;
    // reading 1 falls to the id bound and also to the date, which leaves 3 and 4.
    const std::vector<Case> cases = {
        {"all by time", scope(none, "", 0, time), {6, 4, 2, 3, 1, 5}},
        {"all as stored", scope(none, "", 0, table), {1, 2, 3, 4, 5, 6}},
        {"before a day, by time", scope(april, "", 0, time), {6, 4, 2, 3, 1}},
        {"before a day, as stored", scope(april, "", 0, table), {1, 2, 3, 4, 6}},
        {"one line", scope(none, "L1", 0, time), {4, 3, 1}},
        {"one line, as stored", scope(none, "L1", 0, table), {1, 3, 4}},
        {"a line without devices", scope(none, "L9", 0, time), {}},
        {"after an id", scope(none, "", 3, time), {6, 4, 5}},
        {"after an id, as stored", scope(none, "", 3, table), {4, 5, 6}},
        {"after the last id", scope(none, "", 6, table), {}},
        {"everything at once", scope(QDate(2024, 3, 2), "L1", 1, table), {3, 4}},
    };
    QSqlDatabase& db = fixture->db();
    for (const Case& c : cases) {
        const std::vector<Row> rows = read(db, c.scope);
        EXPECT_EQ(ids(rows), c.ids) << c.name;
        for (const Row& r : rows)
            EXPECT_EQ(r, kRows[r.id - 1]) << c.name;
        // Measured against the rows just checked, so the batches must match in order and in every
        // value.
        EXPECT_EQ(readRaw(db, c.scope), rows) << c.name << ", in batches";
    }
}

TEST_P(ReadingsTest, ALineIdIsReadAsGivenWhateverItsCharacters)
{
    // The server's raw reading puts the line's id into its statement as a
    // literal: quotes and backslashes must stay the id's own.
    QSqlDatabase& db = fixture->db();
    const QString line = QStringLiteral("L'1\\' or ''='");
    QSqlQuery q(db);
    // C3 is the product SetUp left without a device. Giving it this line makes reading 5 the one
    // reading to expect.
    ASSERT_TRUE(q.prepare(QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) "
                                         "values ('C3', ?, 'T9', 'C')")));
    q.addBindValue(line);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    const ReadScope one = scope(QDate(), "", 0, ReadOrder::Table);
    ReadScope quoted = one;
    quoted.lineId = line;
    EXPECT_EQ(ids(read(db, quoted)), (std::vector<qint64>{5}));
    EXPECT_EQ(ids(readRaw(db, quoted)), (std::vector<qint64>{5}));
    // The start of the id up to its second quote is the line of no device. Finding nothing shows
    // that the id is compared whole and not cut short at a quote or backslash.
    quoted.lineId = QStringLiteral("L'1");
    EXPECT_EQ(readRaw(db, quoted), std::vector<Row>{});
}

TEST_P(ReadingsTest, ARawReaderThatStopsOrThrowsLeavesTheConnectionReady)
{
    // Enough readings for several batches, so that the engine still has rows
    // to give when the reader leaves.
    QSqlDatabase& db = fixture->db();
    // The two statements make the same readings in each engine's own SQL: one a minute after
    // 2025-01-01, over the products M0 to M49. The last, i = 20000, is product M0 at 2025-01-14
    // 21:20:00.
    const QString many = engine() == Engine::Postgres
        ? QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                         " select 'M' || (i % 50), i, '正常', timestamp '2025-01-01' + i * interval '1 minute'"
                         " from generate_series(1, 20000) i")
        : QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000)"
                         " insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                         " select 'M' || (i % 50), i, '正常', strftime('%Y-%m-%d %H:%M:%S', '2025-01-01',"
                         " '+' || i || ' minutes') from n");
    exec(db, many);
    const qint64 total = 6 + 20000;
    const ReadScope all = scope(QDate(), "", 0, ReadOrder::Table);
    // Four rounds: the reader stops or throws, outside a transaction and inside one. Each must
    // leave the table as it found it, as the next counts on the same total.
    for (const bool inTransaction : {false, true}) {
        for (const bool throws : {false, true}) {
            if (inTransaction) {
                ASSERT_TRUE(db.transaction());
            }
            int batches = 0;
            qint64 rows = 0;
            // The batch is counted before the throw, so the checks below hold for both ways of
            // leaving.
            const auto take = [&](std::span<const RawReading> batch) {
                ++batches;
                rows += qint64(batch.size());
                if (throws)
                    throw std::runtime_error("stop");
                return false;
            };
            if (throws)
                EXPECT_THROW(storage::streamRawReadings(db, all, take), std::runtime_error);
            else
                storage::streamRawReadings(db, all, take);
            // One batch shows that the reader was not called again after it left. Fewer rows than
            // the total shows that the engine still had some to give at that moment.
            EXPECT_EQ(batches, 1);
            EXPECT_GT(rows, 0);
            EXPECT_LT(rows, total);
            // Still in the caller's transaction, which nothing failed.
            exec(db,
                 QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                                " values ('D4', 1, '正常', '2026-05-01 00:00:00')"));
            // All 20006 readings and the new D4 one, so the reading broken off before has left
            // nothing behind that shortens this one.
            EXPECT_EQ(qint64(readRaw(db, all).size()), total + 1);
            // The rollback takes D4 away again; outside a transaction it was stored at once and
            // has to be deleted.
            if (inTransaction) {
                ASSERT_TRUE(db.rollback()) << db.lastError().text().toStdString();
            } else {
                exec(db, QStringLiteral("delete from tab_charge where produ_id = 'D4'"));
            }
        }
    }
    // The reading row by row must find the same total after all the rounds.
    EXPECT_EQ(qint64(read(db, all).size()), total);
}

TEST_P(ReadingsTest, TheConnectionServesTheNextStatementAfterATakeThatThrows)
{
    QSqlDatabase& db = fixture->db();
    for (const bool inTransaction : {false, true}) {
        if (inTransaction) {
            ASSERT_TRUE(db.transaction());
        }
        int seen = 0;
        EXPECT_THROW(storage::streamReadings(db, kAll,
                                             [&](const StoredReading&) {
                                                 // Thrown at the second of at least six rows, so one
                                                 // has been taken whole and others are still to come.
                                                 if (++seen == 2)
                                                     throw std::runtime_error("stop");
                                             }),
                     std::runtime_error);
        EXPECT_EQ(seen, 2);
        // Still in the caller's transaction, which nothing failed.
        exec(db,
             QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                            " values ('D4', 1, '正常', '2024-05-01 00:00:00')"));
        // Only ids after 6 are read, which are the D4 rows. The first round stores one; the second
        // adds another inside its transaction and sees both.
        EXPECT_EQ(read(db, scope(QDate(), "", 6, ReadOrder::Time)).size(), inTransaction ? 2U : 1U);
        if (inTransaction) {
            // Committed and not rolled back, to show that the exception did not spoil the caller's
            // transaction. With the six readings of the fixture this makes the 8 below.
            ASSERT_TRUE(db.commit()) << db.lastError().text().toStdString();
        }
    }
    EXPECT_EQ(read(db, kAll).size(), 8U);
}

TEST_P(ReadingsTest, AQueryOfTheCallerStillOpenDoesNotStopTheReading)
{
    // Qt's driver for a server ends such a query when the next statement
    // runs, as it would for any other; the reading must still come whole.
    QSqlDatabase& db = fixture->db();
    QSqlQuery open(db);
    // Forward-only, with one row of six taken, so the query is unfinished when the reading starts.
    open.setForwardOnly(true);
    ASSERT_TRUE(open.exec(QStringLiteral("select id from tab_charge order by id")));
    ASSERT_TRUE(open.next());
    EXPECT_EQ(ids(read(db, scope(QDate(), "", 0, ReadOrder::Table))), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
    // Read a second time, to show that the first reading left the connection usable too.
    EXPECT_EQ(read(db, kAll).size(), 6U);
    // The same in batches: a server's COPY cannot start then, Qt's reading serves.
    QSqlQuery again(db);
    // A new query, because the readings above may already have ended the first one on a server,
    // and the batches need one that is still open.
    again.setForwardOnly(true);
    ASSERT_TRUE(again.exec(QStringLiteral("select id from tab_charge order by id")));
    ASSERT_TRUE(again.next());
    EXPECT_EQ(ids(readRaw(db, scope(QDate(), "", 0, ReadOrder::Table))), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
}

VELMORA_ON_EACH_ENGINE(ReadingsTest);

// On a server only: what a timestamp column and the session bring.
class ServerReadingsTest : public ReadingsTest { };

TEST_P(ServerReadingsTest, MomentsReadTheSameWhateverTheSessionsDateStyleAndZone)
{
    QSqlDatabase& db = fixture->db();
    // Read under the session's first settings, as the measure for what follows.
    const std::vector<Row> plain = read(db, kAll);
    // In this style the server writes the day first, as in 02.03.2024 10:00:00, so a stamp passed
    // on as the session prints it would differ from the plain rows.
    exec(db, QStringLiteral("set datestyle = 'German, DMY'"));
    exec(db, QStringLiteral("set timezone = 'America/New_York'"));
    EXPECT_EQ(read(db, kAll), plain);
    // Reading 4 stands one second before this day begins, so a bound moved back by the session's
    // zone would lose it.
    EXPECT_EQ(ids(read(db, scope(QDate(2024, 3, 1), "", 0, ReadOrder::Time))), (std::vector<qint64>{6, 4}));
    EXPECT_EQ(readRaw(db, kAll), plain);
    EXPECT_EQ(ids(readRaw(db, scope(QDate(2024, 3, 1), "", 0, ReadOrder::Time))), (std::vector<qint64>{6, 4}));
}

TEST_P(ServerReadingsTest, TimestampsOutsideTheCalendarsYearsHaveNoText)
{
    QSqlDatabase& db = fixture->db();
    // The ids are given by hand below, so the fixture's rows with the same ids must go first.
    exec(db, QStringLiteral("delete from tab_charge"));
    exec(db,
         QStringLiteral("insert into tab_charge (id, produ_id, charge_time, bett_con, take_date) values "
                        "(1, 'A1', 1, '正常', '-infinity'), (2, 'A1', 2, '正常', '0044-03-15 12:00:00 BC'),"
                        "(3, 'A1', 3, '正常', '0001-01-01 00:00:00'), (4, 'A1', 4, '正常', '1969-12-31 23:59:59'),"
                        "(5, 'A1', 5, '正常', '2024-02-29 23:59:59'), (6, 'A1', 6, '正常', '9999-12-31 23:59:59'),"
                        "(7, 'A1', 7, '正常', '10000-01-01 00:00:00'), (8, 'A1', 8, '正常', 'infinity')"));
    std::vector<std::string> stamps;
    for (const Row& r : read(db, kAll))
        stamps.push_back(r.stamp);
    // In order of time, which is also the order of the ids. Years 1 and 9999 are the outermost
    // with a text; the rows beyond them on either side still come, with an empty stamp, and none
    // is dropped.
    EXPECT_EQ(stamps,
              (std::vector<std::string>{"", "", "0001-01-01 00:00:00", "1969-12-31 23:59:59", "2024-02-29 23:59:59",
                                        "9999-12-31 23:59:59", "", ""}));
    EXPECT_EQ(readRaw(db, kAll), read(db, kAll));
}

TEST_P(ServerReadingsTest, AFailureWhileRowsComeIsTheServersMessageAndLeavesTheConnectionReady)
{
    QSqlDatabase& db = fixture->db();
    // The third row fails on the server after two were given: read by the
    // key's index, not sorted first.
    exec(db, QStringLiteral("set enable_sort = off"));
    // With a sort the server would work out every row before sending one, and the division would
    // fail with nothing given. Both settings hold for the session, so they serve each reading
    // below.
    exec(db, QStringLiteral("set enable_seqscan = off"));
    // The reading asks for tab_charge by name, so a view under that name takes the table's place
    // without the reading knowing.
    exec(db, QStringLiteral("alter table tab_charge rename to tab_charge_kept"));
    // For id 3 the divisor is 3 - 3 = 0; the other rows give their count unchanged.
    exec(db,
         QStringLiteral("create view tab_charge as select id, produ_id,"
                        " case when id = 3 then charge_time / (id - 3) else charge_time end as charge_time,"
                        " bett_con, take_date from tab_charge_kept"));
    for (const bool inTransaction : {false, true}) {
        if (inTransaction) {
            ASSERT_TRUE(db.transaction());
        }
        std::vector<qint64> given;
        // ADD_FAILURE does not throw, so a reading that wrongly succeeds is noted and the test
        // goes on. An exception of another type passes this catch and fails the test.
        try {
            storage::streamReadings(db, scope(QDate(), "", 0, ReadOrder::Table),
                                    [&](const StoredReading& s) { given.push_back(s.id); });
            ADD_FAILURE() << "no failure";
        } catch (const storage::EReadingsError& e) {
            EXPECT_EQ(e.step(), storage::EReadingsError::Read);
            EXPECT_TRUE(e.message().contains(QStringLiteral("division by zero"))) << e.message().toStdString();
        }
        // The rows given before the failure stay with the caller: the reading does not hold them
        // back until it knows the end is good.
        EXPECT_EQ(given, (std::vector<qint64>{1, 2}));
        if (inTransaction) {
            // After an error PostgreSQL refuses every statement of the transaction until it is
            // rolled back, so this must come before the next reading.
            ASSERT_TRUE(db.rollback()) << db.lastError().text().toStdString();
        }
        // Starting after id 3 leaves out the row that fails, so the same view can be read to its
        // end.
        EXPECT_EQ(ids(read(db, scope(QDate(), "", 3, ReadOrder::Table))), (std::vector<qint64>{4, 5, 6}));
    }
    // A statement the server refuses before any row.
    exec(db, QStringLiteral("drop view tab_charge"));
    // The table still has its other name, so with the view gone there is no tab_charge, and the
    // message must name it.
    try {
        read(db, kAll);
        ADD_FAILURE() << "no failure";
    } catch (const storage::EReadingsError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("tab_charge"))) << e.message().toStdString();
    }
    // Put back, so the last reading runs over the real table and finds the six readings unharmed.
    exec(db, QStringLiteral("alter table tab_charge_kept rename to tab_charge"));
    EXPECT_EQ(read(db, kAll).size(), 6U);
}

TEST_P(ServerReadingsTest, AFailureOfTheRawReadingIsTheServersMessageAndLeavesTheConnectionReady)
{
    QSqlDatabase& db = fixture->db();
    // The server's COPY fails after the header and some rows were sent: a
    // value that fails far into the table.
    exec(db,
         QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                        " select 'M', i, '正常', timestamp '2025-01-01' + i * interval '1 minute'"
                        " from generate_series(1, 20000) i"));
    exec(db, QStringLiteral("alter table tab_charge rename to tab_charge_kept"));
    // The same trick as in the test before, with id 15000 as the row that divides by zero, so that
    // many rows precede it.
    exec(db,
         QStringLiteral("create view tab_charge as select id, produ_id,"
                        " case when id = 15000 then charge_time / (id - 15000) else charge_time end as charge_time,"
                        " bett_con, take_date from tab_charge_kept"));
    const ReadScope all = scope(QDate(), "", 0, ReadOrder::Table);
    // Expects the same step, Read, whether the statement breaks off midway, has columns of the
    // wrong types or is refused outright; only the text differs. The rows that arrived before the
    // failure are not looked at.
    const auto failsWith = [&](const QString& text) {
        try {
            readRaw(db, all);
            ADD_FAILURE() << "no failure";
        } catch (const storage::EReadingsError& e) {
            EXPECT_EQ(e.step(), storage::EReadingsError::Read);
            EXPECT_TRUE(e.message().contains(text)) << e.message().toStdString();
        }
    };
    for (const bool inTransaction : {false, true}) {
        if (inTransaction) {
            ASSERT_TRUE(db.transaction());
        }
        failsWith(QStringLiteral("division by zero"));
        if (inTransaction) {
            ASSERT_TRUE(db.rollback()) << db.lastError().text().toStdString();
        }
        // The ids run from 1 to 20006, so after 15000 there are 5006 left, and the failing row is
        // not among them.
        EXPECT_EQ(readRaw(db, scope(QDate(), "", 15000, ReadOrder::Table)).size(), 6U + 20000U - 15000U);
    }
    // Columns of other types, told before anything is read.
    exec(db, QStringLiteral("drop view tab_charge"));
    // This view divides nothing, and only the type of take_date differs, so the failure can come
    // from the column types alone.
    exec(db,
         QStringLiteral("create view tab_charge as select id, produ_id, charge_time, bett_con,"
                        " take_date::text as take_date from tab_charge_kept"));
    failsWith(QStringLiteral("not of the types"));
    // A statement the server refuses before any row.
    exec(db, QStringLiteral("drop view tab_charge"));
    // No tab_charge exists at this point, as the table is renamed back only afterwards.
    failsWith(QStringLiteral("tab_charge"));
    exec(db, QStringLiteral("alter table tab_charge_kept rename to tab_charge"));
    // The six readings of the fixture and the 20000 added here, read on the connection that went
    // through all the failures.
    EXPECT_EQ(readRaw(db, kAll).size(), 6U + 20000U);
}

TEST_P(ServerReadingsTest, AReadOnlySessionReads)
{
    QSqlDatabase& db = fixture->db();
    // This applies to the transactions that start after it, including those of single statements.
    // From here on a reading that tried to store anything would be refused.
    exec(db, QStringLiteral("set session characteristics as transaction read only"));
    // Line L2 has only the device B2, with readings 2 and 6.
    EXPECT_EQ(read(db, scope(QDate(), "L2", 0, ReadOrder::Time)).size(), 2U);
    EXPECT_EQ(readRaw(db, scope(QDate(), "L2", 0, ReadOrder::Time)).size(), 2U);
    // Once more inside the caller's own transaction, where the reading cannot begin one with
    // settings of its own; the commit shows that it is still intact.
    ASSERT_TRUE(db.transaction());
    EXPECT_EQ(read(db, scope(QDate(), "L2", 0, ReadOrder::Time)).size(), 2U);
    EXPECT_EQ(readRaw(db, scope(QDate(), "L2", 0, ReadOrder::Table)).size(), 2U);
    ASSERT_TRUE(db.commit());
}

// GoogleTest ties a parameterised test to the class it is written for, so this runs only the tests
// of ServerReadingsTest; those of ReadingsTest are not repeated.
INSTANTIATE_TEST_SUITE_P(Engines, ServerReadingsTest, ::testing::Values(Engine::Postgres),
                         storage::testing::engineName);

}  // namespace
