// The direct SQLite reading of a query result against Qt's driver: for every
// case the result stored through SQLite's own calls must be the result
// stored from the driver's values, field for field and value for value
// (types, texts, NULLs, stamps), however the reading is sliced.
#include "AdoQuery.h"
#include "ResultStore.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <bit>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

using storage::EDatabaseError;
using storage::FieldDef;
using storage::ResultStore;

namespace {

// One query with the data it needs. The fixture makes the program's schema if asked, then runs
// setup in order; both readings then get the same sql, bound values and stamp columns.
struct Case {
    const char* name;
    QStringList setup;  // statements on a fresh file
    QString sql;
    // Bound to the question marks of sql in order.
    QVariantList values;
    // Columns to be read as stamps, handed to openCursor along with the query.
    QStringList dateTimeFields;
    bool programSchema = false;  // the program's schema with its fixture rows first
};

// A number sequence 1..n for statements that make many rows.
QString upTo(int n)
{
    // Only the opening of a statement: the caller appends one that selects from n. The recursion
    // goes on while i is below the limit, so 3 gives 1, 2, 3; the first row comes without a test,
    // so even 0 gives one row.
    return QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) ").arg(n);
}

std::vector<Case> cases()
{
    std::vector<Case> c;
    // The added rows mix known and unknown devices, repeated texts and NULLs. For i = 3 the device
    // is the one with id 4, or 'P3' if there is none, the text is the i % 3 = 0 branch and the
    // stamp is 21 minutes past midnight. i % 3 = 2 has no branch and gives NULL.
    c.push_back({"RecordViewOfTheProgram",
                 {upTo(3000)
                  + "insert into tab_charge (produ_id, charge_time, bett_con, take_date) "
                    "select coalesce((select produ_id from tab_id_name where id = 1 + i % 5), 'P' || i), i,"
                    " case i % 3 when 0 then '正常' when 1 then '欠压' end,"
                    " strftime('%Y-%m-%d %H:%M:%S', '2017-01-01', '+' || (i * 7) || ' minutes') from n"},
                 QStringLiteral("select * from v_charge_info"),
                 {},
                 {QStringLiteral("take_date")},
                 true});
    c.push_back({"BoundDatesLineAndTower",
                 {},
                 QStringLiteral("select * from v_charge_info where take_date >= ? and take_date <= ?"
                                " and line_id = ? and tow_name = ?"),
                 {storage::dateBound(QDate(2017, 1, 2)), storage::dateBound(QDate(2017, 1, 3)), QStringLiteral("L01"),
                  QStringLiteral("001号")},
                 {QStringLiteral("take_date")},
                 true});
    // Parameters have no declared column type, so the fields must be worked out without one. The
    // shifted 1 is 2 to the 40th, too large for 32 bits.
    c.push_back({"BoundNullIntegersAndTexts",
                 {},
                 QStringLiteral("select ? is null, ?, ?, ?, ? || 'x'"),
                 {QVariant(), 7, qlonglong(1) << 40, 2.5, QStringLiteral("线")},
                 {}});
    // An undeclared column keeps each value as it was given, so its type changes from row to row.
    // The list has both ends of the 64-bit range, a repeated text, a negative zero, and an empty
    // text as well as an empty blob.
    c.push_back({"OneColumnOfEveryType",
                 {"create table m (v)",
                  "insert into m values (1), ('a'), (2.5), (null), (x'00ff'), (''), (9223372036854775807),"
                  " (-9223372036854775808), ('a'), (1e300), (-0.0), (x''), ('2017-01-02 00:00:00')"},
                 QStringLiteral("select v from m order by rowid"),
                 {},
                 {}});
    // Columns a to d declare a type, e to h do not. e holds nothing but NULL, f is text until the
    // 4 in the fifth row, g is integer until 'three' in the fourth, and h mixes reals with an
    // integer and a NULL. The direct reading has to follow each change midway.
    c.push_back({"ColumnsThatKeepOrLoseTheirType",
                 {"create table t (a text, b integer, c real, d blob, e, f, g, h)",
                  "insert into t values (null, null, null, null, null, 'x', 1, 1.5)",
                  "insert into t values ('线路一', 5, 0.25, x'01', null, 'y', 2, 2.5)",
                  "insert into t values ('', -5, -0.0, x'', null, 'x', 3, 3.5)",
                  "insert into t values ('线路一', null, 1e-300, null, null, 'z', 'three', 4)",
                  "insert into t values (null, 0, 7, x'0203', null, 4, 5, 4.5)",
                  "insert into t values ('O''Neil线', 1, 2, null, null, 'x', 6, null)"},
                 QStringLiteral("select * from t order by rowid"),
                 {},
                 {}});
    // length(v) adds SQLite's own view of the same texts: it stops at the first zero character, so
    // the three bytes x'610062' count as 1 although the value goes on.
    c.push_back({"TextsThatAreNotPlainUtf8",
                 {"create table u (v text, w text)",
                  // A lone continuation byte, the same code point written two
                  // ways, a non-character, an encoded surrogate, a code point
                  // past Unicode, an embedded zero, a cut sequence.
                  "insert into u values (cast(x'80' as text), 'a'), (cast(x'c280' as text), 'a'),"
                  " (cast(x'c0' as text), 'b'), (cast(x'efbfbf' as text), 'b'), (cast(x'eda080' as text), 'c'),"
                  " (cast(x'f4908080' as text), 'c'), (cast(x'610062' as text), 'a'), (cast(x'e4bf' as text), ''),"
                  " (cast(x'80' as text), '线'), (cast(x'c280' as text), '线'), ('ab', cast(x'610062' as text))"},
                 QStringLiteral("select v, w, length(v) from u order by rowid"),
                 {},
                 {}});
    // take_date and free are asked for as stamps though declared as text, while other is declared
    // datetime and not asked for. Valid dates stand beside ones that do not exist: 1600 had a 29
    // February, 1900 had none, and 30 February and hour 24 look right but are not.
    c.push_back({"StampsInEveryForm",
                 {"create table s (take_date varchar(19), other datetime, free text, n integer)",
                  "insert into s values ('2017-01-02 13:45:07', '2017-01-02', 'not a date', 1),"
                  " ('2017-01-02', '2017-01-02T13:45:07', '2017-02-30 00:00:00', 2),"
                  " ('1970-01-01 00:00:00', '0000-01-01 00:00:00', '2017-01-02 24:00:00', 3),"
                  " ('9999-12-31 23:59:59', '2017-01-02 13:45', ' 2017-01-02 13:45:07.123 ', 4),"
                  " ('1600-02-29 00:00:00', '1900-02-29 00:00:00', '', 5),"
                  " (null, 1700000000, 2.5, 6),"
                  " ('0001-01-01 00:00:00', cast(x'32303137' as text), '２０１７-01-02 00:00:00', 7),"
                  " ('2017-01-02 13:45:07', '2017-01-02T13:45:07.250', '2017-01-02 13:45:07', 8),"
                  " ('2017-1-2 13:45:07', null, null, 9)"},
                 QStringLiteral("select take_date, other, free, n from s order by n"),
                 {},
                 {QStringLiteral("take_date"), QStringLiteral("FREE")}});
    // The fixture's stamps begin with 2017, and as texts none sorts before '2000'. Fields still
    // have to agree when no row arrives.
    c.push_back({"NoRows",
                 {},
                 QStringLiteral("select * from v_charge_info where take_date < '2000'"),
                 {},
                 {QStringLiteral("take_date")},
                 true});
    // Column a repeats after 1300 rows and b after 7. Together they repeat only after 9100, so a
    // || b differs in each of the 6000 rows. Every 500th row has a long text in c: for i = 500 the
    // 401 zero bytes give 802 hex digits, each replaced by a three-byte character.
    c.push_back({"ManyDistinctAndLongTexts",
                 {"create table d (a text, b text, c text)",
                  upTo(6000)
                      + "insert into d select 'v' || (i % 1300), (i % 7) || '号',"
                        " case when i % 500 = 0 then replace(hex(zeroblob(400 + i / 500)), '0', '线')"
                        " else substr('abcdefghijklmnopqrstuvwxyz', 1 + i % 26) end from n"},
                 QStringLiteral("select a, b, c, a || b from d order by rowid"),
                 {},
                 {}});
    // Covers columns that come from no table: a name with a quote in it, aggregates, a constant
    // NULL, and a stamp column that is known only by the text of its expression.
    c.push_back({"ExpressionsWithoutDeclaredTypes",
                 {},
                 QStringLiteral("select 1 as \"a\"\"b\", count(*), max(take_date), min(charge_time) * 1.5,"
                                " group_concat(tow_name), null from v_charge_info group by line_id order by line_id"),
                 {},
                 {QStringLiteral("max(take_date)")},
                 true});
    // The smallest 64-bit integer has no positive counterpart, so abs() fails while the third row
    // is computed. Both readings must keep the two rows before it and give the same message.
    c.push_back({"FailureAtTheThirdRow",
                 {},
                 upTo(5) + "select i, case when i = 3 then abs(-9223372036854775807 - 1) else 'r' || i end from n",
                 {},
                 {}});
    return c;
}

// What one reading gave: the fields, the rows, the failure that ended it.
struct Reading {
    QList<FieldDef> fields;
    std::unique_ptr<ResultStore> store;
    // Empty when the reading reached its end.
    QString error;
};

// The driver's values, one QVariant a value.
Reading throughDriver(const QSqlDatabase& db, const Case& c)
{
    Reading r;
    auto cursor = storage::openCursor(db, c.sql, c.values, c.dateTimeFields);
    r.fields = cursor->fields();
    r.store = std::make_unique<ResultStore>(r.fields);
    // One buffer for all rows; each pass overwrites every element before it is appended.
    std::vector<QVariant> row(std::size_t(r.fields.size()));
    // Only the stepping is guarded: a failure here belongs to the result and is compared, with the
    // rows stored so far kept. A query that cannot be opened is not caught.
    try {
        while (cursor->next()) {
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = cursor->value(int(i));
            r.store->append(row.data());
        }
    } catch (const EDatabaseError& e) {
        r.error = e.message();
    }
    return r;
}

// SQLite's own values, `slice` more rows at each call.
Reading directly(const QSqlDatabase& db, const Case& c, int slice)
{
    Reading r;
    auto cursor = storage::openCursor(db, c.sql, c.values, c.dateTimeFields);
    r.fields = cursor->fields();
    r.store = std::make_unique<ResultStore>(r.fields);
    try {
        for (;;) {
            // readInto takes the total the store should reach, not a number of further rows. The
            // largest slice used is half of int's maximum, which leaves room for this sum.
            const int want = r.store->rowCount() + slice;
            const std::optional<bool> ended = cursor->readInto(*r.store, want, QDeadlineTimer(QDeadlineTimer::Forever));
            // No value means the cursor cannot read this way at all. For SQLite that is a failure,
            // and the loop must end because no later call would get further.
            if (!ended) {
                ADD_FAILURE() << "an SQLite cursor that cannot read into the store";
                break;
            }
            if (*ended)
                break;
            // With no deadline, only the row limit can stop a slice before the end. For 13 rows
            // and a slice of 3 the totals are 3, 6, 9 and 12; the next call asks for 15, reports
            // the end and leaves 13.
            EXPECT_EQ(r.store->rowCount(), want) << "stopped early without the end";
        }
    } catch (const EDatabaseError& e) {
        r.error = e.message();
    }
    return r;
}

// Puts the type and a null mark before and after the text, since two values that differ only in
// these would print alike.
std::string describe(const QVariant& v)
{
    if (!v.isValid())
        return "invalid";
    return std::string(v.typeName()) + " " + v.toString().toStdString() + (v.isNull() ? " (null)" : "");
}

// Same type and value, down to a null text against an empty one, the sign
// of a zero and the time zone a stamp is marked with.
::testing::AssertionResult same(const QVariant& want, const QVariant& got)
{
    // Validity, nullness and type come first, because QVariant's own comparison may convert
    // between types and call an integer and a real equal.
    bool ok = want.isValid() == got.isValid() && want.isNull() == got.isNull() && want.metaType() == got.metaType();
    if (ok && want.isValid()) {
        switch (want.metaType().id()) {
        case QMetaType::QString:
            // A null QString equals an empty one under ==, hence the second comparison; byte
            // arrays below need the same.
            ok = want.toString() == got.toString() && want.toString().isNull() == got.toString().isNull();
            break;
        case QMetaType::QByteArray:
            ok = want.toByteArray() == got.toByteArray() && want.toByteArray().isNull() == got.toByteArray().isNull();
            break;
        case QMetaType::Double:
            // Compared by bits, as -0.0 == 0.0 would hide a lost sign and a NaN would differ from
            // itself.
            ok = std::bit_cast<quint64>(want.toDouble()) == std::bit_cast<quint64>(got.toDouble());
            break;
        case QMetaType::QDateTime:
            // Two QDateTimes are equal when they mean the same moment, even if one is marked UTC
            // and the other local, so the mark is compared too.
            ok = want == got && want.toDateTime().timeSpec() == got.toDateTime().timeSpec();
            break;
        default: ok = want == got; break;
        }
    }
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "driver: " << describe(want) << ", direct: " << describe(got);
}

// Each test pairs a case with a slice size and works on its own file in a temporary directory.
// Both readings use the one connection db, so they see the same data and the same settings.
class SameAsDriver : public ::testing::TestWithParam<std::tuple<Case, int>> {
protected:
    void SetUp() override
    {
        storage::testing::ensureApp();
        ASSERT_TRUE(dir.isValid());
        const Case& c = std::get<0>(GetParam());
        const QString path = dir.filePath(QStringLiteral("reader.db"));
        // The program's tables must exist before the setup statements, which insert into them.
        if (c.programSchema)
            storage::testing::makeSqliteFixture(path);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        for (const QString& s : c.setup) {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(s)) << q.lastError().text().toStdString() << " in " << s.toStdString();
        }
    }
    void TearDown() override
    {
        // The order is needed: removeDatabase complains and leaves queries unusable while a
        // QSqlDatabase still refers to the connection, so the member is closed and emptied first.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    }

    QTemporaryDir dir{storage::testing::scratchTemplate()};
    QSqlDatabase db;
};

void expectSame(const Reading& want, const Reading& got)
{
    // Asserted because the loop below indexes both lists by the size of the first; the row count
    // is asserted for the same reason.
    ASSERT_EQ(want.fields.size(), got.fields.size());
    for (int i = 0; i < want.fields.size(); ++i) {
        EXPECT_EQ(want.fields[i].name, got.fields[i].name);
        EXPECT_EQ(want.fields[i].kind, got.fields[i].kind) << want.fields[i].name.toStdString();
        EXPECT_EQ(want.fields[i].size, got.fields[i].size) << want.fields[i].name.toStdString();
    }
    EXPECT_EQ(want.error, got.error);
    ASSERT_EQ(want.store->rowCount(), got.store->rowCount());
    // Stops at the first difference, so that one fault in a result of thousands of rows does not
    // flood the output.
    for (int r = 0; r < want.store->rowCount(); ++r)
        for (int c = 0; c < want.fields.size(); ++c)
            ASSERT_TRUE(same(want.store->value(r, c), got.store->value(r, c))) << "row " << r << ", column " << c;
}

TEST_P(SameAsDriver, StoresWhatTheDriversValuesStore)
{
    const auto& [c, slice] = GetParam();
    const Reading want = throughDriver(db, c);
    const Reading got = directly(db, c, slice);
    expectSame(want, got);
    // The same again, as a reading that was squeezed at its end.
    got.store->squeeze();
    expectSame(want, got);
}

// Test names may hold only letters, digits and underscores and must be unique, so the huge slice
// gets a word and the others their number, as in NoRows_By64.
std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, int>>& info)
{
    const int slice = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) + "_"
        + (slice == std::numeric_limits<int>::max() / 2 ? std::string("AtOnce") : "By" + std::to_string(slice));
}

// Every case runs with four slices: a stop after each row, stops at 3 and 64 rows that fall within
// the longer results, and a single call that reaches the end.
INSTANTIATE_TEST_SUITE_P(Cases, SameAsDriver,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values(1, 3, 64, std::numeric_limits<int>::max() / 2)),
                         caseName);

// A database that keeps its texts as UTF-16: texts are found by their UTF-16
// bytes, stamps read from UTF-16.
TEST(SqliteResultReader, ReadsADatabaseThatKeepsItsTextsAsUtf16)
{
    storage::testing::ensureApp();
    QTemporaryDir dir(storage::testing::scratchTemplate());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("utf16"));
        db.setDatabaseName(dir.filePath(QStringLiteral("utf16.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* s : {"pragma encoding = 'UTF-16le'", "create table w (name text, take_date varchar(19))",
                              "insert into w values ('线路一', '2017-01-02 13:45:07'), ('线路二', '2017-01-02'),"
                              " ('线路一', 'soon'), (cast(x'80' as text), null), ('', '2017-02-30 00:00:00')"}) {
            ASSERT_TRUE(q.exec(QString::fromUtf8(s))) << q.lastError().text().toStdString();
        }
        ASSERT_TRUE(q.exec(QStringLiteral("pragma encoding")) && q.next());
        ASSERT_TRUE(q.value(0).toString().startsWith(QLatin1String("UTF-16")));
        q.finish();
        Case c{"utf16",
               {},
               QStringLiteral("select name, take_date, name || take_date from w order by rowid"),
               {},
               {QStringLiteral("take_date")}};
        // One row at a time, and 100 to take the five rows in one call.
        for (int slice : {1, 100})
            expectSame(throughDriver(db, c), directly(db, c, slice));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("utf16"));
}

// A slice stops at its deadline and the next one goes on from there; the
// statement ends with the last row, and another connection can write.
TEST(SqliteResultReader, StopsAtTheDeadlineAndEndsTheStatementWithTheLastRow)
{
    storage::testing::ensureApp();
    QTemporaryDir dir(storage::testing::scratchTemplate());
    const QString path = dir.filePath(QStringLiteral("slices.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("slices"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("create table r (v text)")));
        ASSERT_TRUE(q.exec(upTo(5000) + QStringLiteral("insert into r select 'v' || (i % 10) from n")));
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("slices-other"));
        other.setDatabaseName(path);
        // Without this the driver would wait for the lock for some seconds before the write below
        // is refused.
        other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        ASSERT_TRUE(other.open());

        auto cursor = storage::openCursor(db, QStringLiteral("select v from r"), {});
        ResultStore store(cursor->fields());
        // The deadline has already passed, yet the call must store some rows: otherwise a caller
        // with a short time limit would make no progress. It must also notice the deadline before
        // row 5000.
        const std::optional<bool> first = cursor->readInto(store, 5000, QDeadlineTimer(0));
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(*first);
        EXPECT_GT(store.rowCount(), 0);
        EXPECT_LT(store.rowCount(), 5000);
        QSqlQuery write(other);
        EXPECT_FALSE(write.exec(QStringLiteral("insert into r values ('w')"))) << "the reading holds the lock";

        // The row limit is out of reach, so only the last row can end this call.
        EXPECT_EQ(cursor->readInto(store, std::numeric_limits<int>::max(), QDeadlineTimer(QDeadlineTimer::Forever)),
                  std::optional<bool>(true));
        EXPECT_EQ(store.rowCount(), 5000);
        // Row index 4999 comes from i = 5000, and 5000 % 10 is 0. It shows that the second call
        // went on where the first stopped.
        EXPECT_EQ(store.value(4999, 0).toString(), QStringLiteral("v0"));
        // The cursor still exists here, so the lock went with the last row and not with the
        // cursor's destruction.
        EXPECT_TRUE(write.exec(QStringLiteral("insert into r values ('w')"))) << write.lastError().text().toStdString();
        // Read to its end, it stays there.
        EXPECT_EQ(cursor->readInto(store, std::numeric_limits<int>::max(), QDeadlineTimer(QDeadlineTimer::Forever)),
                  std::optional<bool>(true));
        // The table now has 5001 rows. A statement started again would have added to the store.
        EXPECT_EQ(store.rowCount(), 5000);
        // Cursor, query and handle are let go before the block ends, so that both connections can
        // be removed by name after it.
        cursor.reset();
        write = QSqlQuery();
        other.close();
        other = QSqlDatabase();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("slices-other"));
    QSqlDatabase::removeDatabase(QStringLiteral("slices"));
}

// The connection closed under a reading: the driver's statement is gone, and
// the reading fails as the driver's does instead of touching it.
TEST(SqliteResultReader, FailsLikeTheDriverWhenTheConnectionClosesUnderIt)
{
    storage::testing::ensureApp();
    QTemporaryDir dir(storage::testing::scratchTemplate());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("closing"));
        db.setDatabaseName(dir.filePath(QStringLiteral("closing.db")));
        ASSERT_TRUE(db.open());
        const QString sql = upTo(100) + QStringLiteral("select i from n");
        // Two cursors over the same query on one connection, one for each way of reading, so that
        // a single close hits both.
        auto viaDriver = storage::openCursor(db, sql, {});
        auto direct = storage::openCursor(db, sql, {});
        ResultStore store(direct->fields());
        ASSERT_TRUE(viaDriver->next());
        // One row each, so both statements are under way when the connection closes.
        ASSERT_EQ(direct->readInto(store, 1, QDeadlineTimer(QDeadlineTimer::Forever)), std::optional<bool>(false));
        db.close();
        QString driverMessage, directMessage;
        try {
            viaDriver->next();
        } catch (const EDatabaseError& e) {
            driverMessage = e.message();
        }
        try {
            direct->readInto(store, 100, QDeadlineTimer(QDeadlineTimer::Forever));
        } catch (const EDatabaseError& e) {
            directMessage = e.message();
        }
        // Had neither reading thrown, both messages would be empty and equal; this rules that out
        // before they are compared.
        EXPECT_FALSE(driverMessage.isEmpty());
        EXPECT_EQ(directMessage, driverMessage);
        // The row read before the close stays, and the failed call adds nothing.
        EXPECT_EQ(store.rowCount(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("closing"));
}

}  // namespace
