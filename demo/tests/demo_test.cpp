// The demo network on both engines: counters that only rise (but where one
// was replaced), patrol rounds per line, storms that raise a tower's three
// phases together in the thunderstorm months, each planted fault found in the
// data by SQL, the seed deciding everything, and any size giving exactly its
// readings.
#include "Schema.h"
#include "SqlText.h"
#include "DemoTesting.h"
#include "TestSupport.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using storage::Engine;
using storage::testing::engineName;

constexpr qint64 kDay = 86400;

// Joins a list into one string, so that one comparison covers content, order and duplicates and a
// failure prints both lists whole.
QString text(const QStringList& list)
{
    return list.join(u' ');
}

// A stored moment as seconds (SQLite gives text, PostgreSQL a timestamp).
qint64 secondsOf(const QVariant& v)
{
    // The count is built from the date and time fields, not from an epoch conversion, so no time
    // zone or daylight shift enters: 1970-01-02 01:00 gives 1 * 86400 + 3600 = 90000.
    const QDateTime t = v.metaType().id() == QMetaType::QDateTime ? v.toDateTime() : storage::parseStamp(v.toString());
    return QDate(1970, 1, 1).daysTo(t.date()) * kDay + t.time().msecsSinceStartOfDay() / 1000;
}

// The inverse of secondsOf: 90000 splits into day 1 and 3600 seconds, which is 1970-01-02 01:00.
// Division and remainder round toward zero, so it holds for moments from 1970 on.
QString stampOf(qint64 seconds)
{
    const QDate day = QDate(1970, 1, 1).addDays(seconds / kDay);
    return storage::storedDateTime(QDateTime(day, QTime(0, 0).addSecs(int(seconds % kDay))));
}

struct Reading {
    qint64 time;
    int count;
    bool low;
};

// One registered product number with its place in the network. The readings are in time order
// because the loading query sorts them, and the cases below rely on that when they subtract
// neighbours.
struct Device {
    QString line;
    QString tower;
    QString phase;
    std::vector<Reading> readings;
};

// One demo per engine, made once for all the cases.
struct Demo {
    // Stays open as long as the Demo, since the cases run further SQL on it besides using the
    // loaded devices.
    std::unique_ptr<storage::testing::TestDatabase> database;
    demo::DemoSummary summary;
    std::map<QString, Device> devices;  // registered ones, by product number
};

// Holds the demos between cases. A Demo stays at its address until TearDownTestSuite clears the
// map, so the plain pointer each case takes from it remains valid.
std::map<Engine, std::unique_ptr<Demo>>& demos()
{
    static std::map<Engine, std::unique_ptr<Demo>> all;
    return all;
}

const QDateTime kNow = QDateTime(QDate(2026, 12, 1), QTime(12, 0));
// kNow on the scale of secondsOf. The 12 hours repeat the time of day in kNow, so the two must
// change together.
const qint64 kNowSeconds = QDate(1970, 1, 1).daysTo(kNow.date()) * kDay + 12 * 3600;

// The suite setup fills one demo per available engine and loads the registered devices into
// memory. Each case then picks the demo of its engine parameter, and checks either the loaded
// readings or the tables through row() and column(). The cases share the demo, so they must only
// read it.
class DemoTest : public storage::testing::OnEachEngine {
protected:
    static void SetUpTestSuite()
    {
        for (Engine engine : {Engine::Sqlite, Engine::Postgres}) {
            if (engine == Engine::Postgres && !storage::testing::postgresAvailable())
                continue;
            auto demo = std::make_unique<Demo>();
            demo->database = std::make_unique<storage::testing::TestDatabase>(engine);
            ::demo::DemoOptions options;
            options.readings = 20000;
            options.now = kNow;
            demo->summary = ::demo::testing::makeDemo(*demo->database, options);
            QSqlQuery q(demo->database->db());
            q.setForwardOnly(true);
            // Rows without a line are dropped, which keeps product numbers missing from the
            // register out of devices. A failure here returns before the demo is stored, so the
            // engine gets no entry in demos().
            ASSERT_TRUE(q.exec(QStringLiteral("select produ_id, line_id, tow_name, ABC, charge_time, bett_con, "
                                              "take_date from v_charge_info where line_id is not null "
                                              "order by produ_id, take_date")))
                << q.lastError().text().toStdString();
            while (q.next()) {
                // The first row of a product number creates its Device; later rows write the same
                // place again and append a reading.
                Device& d = demo->devices[q.value(0).toString()];
                d.line = q.value(1).toString();
                d.tower = q.value(2).toString();
                d.phase = q.value(3).toString();
                d.readings.push_back({secondsOf(q.value(6)), q.value(4).toInt(), q.value(5).toString() != "正常"});
            }
            demos()[engine] = std::move(demo);
        }
    }
    static void TearDownTestSuite() { demos().clear(); }

    void SetUp() override
    {
        OnEachEngine::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before the demo is looked up.
        if (IsSkipped())
            return;
        // Looking up an engine that has no demo inserts a null pointer, which the next check turns
        // into a failure.
        m_demo = demos()[GetParam()].get();
        ASSERT_NE(m_demo, nullptr);
    }

    QSqlDatabase& db() { return m_demo->database->db(); }
    // A moment bound as a parameter, compared with take_date on either engine.
    QString at() const
    {
        return GetParam() == Engine::Postgres ? QStringLiteral("cast(? as timestamp)") : QStringLiteral("?");
    }

    // Runs one prepared statement and returns its first row, or an empty list when there is none,
    // so callers check the size before indexing. Values bind by position and must follow the order
    // of the question marks in the joined SQL, including those that come from at().
    QVariantList row(const QString& sql, const QVariantList& values)
    {
        QSqlQuery q(db());
        EXPECT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
        for (const QVariant& v : values)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        QVariantList out;
        if (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                out << q.value(i);
        }
        return out;
    }
    QStringList column(const QString& sql)
    {
        QSqlQuery q(db());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

    // Every product number that carries a planted fault.
    QStringList planted() const
    {
        // The unregistered numbers are left out: they are not in the register, so they never
        // appear among the loaded devices.
        const demo::DemoFaults& f = m_demo->summary.faults;
        return f.jumps + f.lonePhases + f.stuck + f.replaced + f.batteries + f.unread;
    }

    // Borrowed from demos(), not owned.
    Demo* m_demo = nullptr;
};

TEST_P(DemoTest, CountsOnlyRiseButWhereACounterWasReplaced)
{
    // The first reading of a counter has a null previous count, so the comparison drops it. A fall
    // from 14 to 1 yields the product number followed by ":1". The query reads tab_charge
    // directly, so unregistered counters are held to the same rule.
    const QStringList falls =
        column(QStringLiteral("select produ_id || ':' || charge_time from (select produ_id, charge_time, "
                              "lag(charge_time) over (partition by produ_id order by take_date) as previous "
                              "from tab_charge) t where charge_time < previous order by produ_id"));
    QStringList expected;
    for (const QString& p : m_demo->summary.faults.replaced)
        expected << p;
    QStringList fallen;
    for (const QString& f : falls) {
        fallen << f.section(u':', 0, 0);
        EXPECT_LE(f.section(u':', 1).toInt(), 2) << "the new counter reads near zero: " << f.toStdString();
    }
    // A counter that fell twice would appear twice in fallen and fail here. The equality also
    // requires the list of replaced counters to be in product number order.
    EXPECT_EQ(text(fallen), text(expected));
    // Each counter starts small.
    const QVariantList first =
        row(QStringLiteral("select max(charge_time) from tab_charge c where take_date = "
                           "(select min(take_date) from tab_charge where produ_id = c.produ_id)"),
            {});
    ASSERT_FALSE(first.isEmpty());
    EXPECT_LE(first[0].toInt(), 12);
}

TEST_P(DemoTest, EachLineIsReadInRounds)
{
    std::map<QString, std::vector<std::pair<qint64, QString>>> byLine;
    std::map<QString, int> devicesOfLine;
    for (const auto& [product, device] : m_demo->devices) {
        ++devicesOfLine[device.line];
        for (const Reading& r : device.readings)
            byLine[device.line].push_back({r.time, product});
    }
    ASSERT_EQ(byLine.size(), 12u);
    for (auto& [line, readings] : byLine) {
        SCOPED_TRACE(line.toStdString());
        // The devices were walked in product number order, so the readings of a line must be put
        // in time order before they can be cut into rounds.
        std::sort(readings.begin(), readings.end());
        // Rounds: readings less than three days apart.
        std::vector<std::vector<std::pair<qint64, QString>>> rounds(1);
        for (const auto& r : readings) {
            // The distance is taken from the previous reading, not from the start of the round.
            // Readings on days 0, 1 and 60 give two rounds, because 60 - 1 is over 3.
            if (!rounds.back().empty() && r.first - rounds.back().back().first > 3 * kDay)
                rounds.emplace_back();
            rounds.back().push_back(r);
        }
        ASSERT_GE(rounds.size(), 8u) << "two years of rounds every one to three months";
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            const auto& round = rounds[i];
            EXPECT_LE(round.back().first - round.front().first, 36 * 3600) << "a round within a day or two";
            if (i > 0) {
                // Measured from start to start, so the length of a round does not count. The
                // limits are one and three months with a little slack.
                const qint64 gap = round.front().first - rounds[i - 1].front().first;
                EXPECT_GE(gap, 29 * kDay) << stampOf(round.front().first).toStdString();
                EXPECT_LE(gap, 91 * kDay) << stampOf(round.front().first).toStdString();
                // The earliest round may be cut by the number of readings.
                std::vector<QString> read;
                for (const auto& r : round)
                    read.push_back(r.second);
                // unique drops only neighbouring duplicates, so the product numbers are sorted
                // first.
                std::sort(read.begin(), read.end());
                const auto distinct = std::unique(read.begin(), read.end()) - read.begin();
                // Four fifths in whole numbers: a line of 50 devices needs at least 40 in the
                // round. The slack leaves room for towers that the rounds leave out.
                EXPECT_GE(distinct * 10, devicesOfLine[line] * 8) << "most devices of the line in each round";
            }
        }
        EXPECT_LE(kNowSeconds - rounds.back().back().first, 31 * kDay) << "the last round a month ago at most";
    }
}

TEST_P(DemoTest, StormsRaiseATowersPhasesTogetherInTheThunderstormMonths)
{
    const QStringList faulty = planted();
    std::map<QString, std::vector<const Device*>> towers;
    for (const auto& [product, device] : m_demo->devices) {
        // Dropping a faulty device leaves its tower with fewer than three phases, and the loop
        // below then passes over the whole tower.
        if (!faulty.contains(product))
            towers[device.line + device.tower].push_back(&device);
    }
    // Tells whether a day between two readings falls in May to September. The steps keep the time
    // of day of from, hence the extra day at the end: from 30 April 20:00 to 1 May 08:00 the
    // second step is 1 May 20:00, which would otherwise lie past the end and miss May.
    auto stormMonths = [](qint64 from, qint64 to) {
        for (qint64 t = from; t < to + kDay; t += kDay) {
            const int month = QDate(1970, 1, 1).addDays(t / kDay).month();
            if (month >= 5 && month <= 9)
                return true;
        }
        return false;
    };
    int towersSeen = 0;
    for (const auto& [name, phases] : towers) {
        SCOPED_TRACE(name.toStdString());
        if (phases.size() < 3)
            continue;  // a phase of the tower has a fault of its own
        ++towersSeen;
        // The earliest reading of a tower may be cut by the number of readings.
        std::size_t n = phases[0]->readings.size();
        // The shortest history sets the common length. With 12, 13 and 13 readings n is 12, and
        // the longer two lose their earliest one.
        for (const Device* phase : phases)
            n = std::min(n, phase->readings.size());
        // The histories are aligned at their ends, so index i means the same round for each phase.
        // This first phase is the measure for the others.
        const std::vector<Reading> a(phases[0]->readings.end() - qint64(n), phases[0]->readings.end());
        for (const Device* phase : phases) {
            const std::vector<Reading> r(phase->readings.end() - qint64(n), phase->readings.end());
            ASSERT_GE(phase->readings.size(), n);
            ASSERT_LE(phase->readings.size(), n + 1);
            // Stays -1 while no reading is old enough, as in a history shorter than a year.
            qint64 yearBefore = -1;
            for (std::size_t i = 1; i < r.size(); ++i) {
                const int rise = r[i].count - r[i - 1].count;
                EXPECT_LE(std::abs(r[i].time - a[i].time), 3600) << "the phases of a tower are read together";
                EXPECT_EQ(rise, a[i].count - a[i - 1].count) << stampOf(r[i].time).toStdString();
                if (!stormMonths(r[i - 1].time, r[i].time)) {
                    EXPECT_EQ(rise, 0) << "quiet outside May to September: " << stampOf(r[i].time).toStdString();
                }
                // Times ascend, so the last assignment wins: the index ends at the latest reading
                // that is at least a year older than the final one.
                if (r[i].time <= r.back().time - 365 * kDay)
                    yearBefore = qint64(i);
                // Compares each reading with all earlier ones, since a jump may build up over
                // several rounds. A rise of 9 within 273 days passes and 10 fails.
                for (std::size_t j = 0; j < i; ++j) {
                    if (r[i].time - r[j].time <= 273 * kDay) {
                        EXPECT_LT(r[i].count - r[j].count, 10) << "no jump in any nine months";
                    }
                }
            }
            if (yearBefore >= 0) {
                EXPECT_GT(r.back().count, r[std::size_t(yearBefore)].count) << "every tower rises within a year";
            }
        }
    }
    // Towers with a faulty phase are skipped above; without a floor the case could pass with
    // hardly a tower checked.
    EXPECT_GT(towersSeen, 500);
}

TEST_P(DemoTest, EachPlantedFaultShowsInTheReadings)
{
    const demo::DemoFaults& f = m_demo->summary.faults;
    const int devices = m_demo->summary.devices;
    for (const QStringList* list : {&f.jumps, &f.lonePhases, &f.stuck, &f.replaced, &f.batteries, &f.unread}) {
        EXPECT_FALSE(list->isEmpty());
        // At most one device in a hundred per fault: 1600 devices allow 16. The unregistered
        // numbers are no devices of the register and are checked at the end.
        EXPECT_LE(list->size() * 100, devices) << "each fault on a few devices";
    }
    const QString fiveMonths = stampOf(kNowSeconds - 150 * kDay);
    const QString halfYear = storage::dateBound(kNow.date().addMonths(-6));

    for (const QString& p : f.jumps) {
        // The date filter stands outside the subquery, so lag still sees the reading before the
        // window. Filtered inside, the first reading of the window would have no previous count,
        // and a jump at that reading would be lost.
        const QVariantList r = row("select max(charge_time - previous) from (select charge_time, take_date, "
                                   "lag(charge_time) over (order by take_date) as previous from tab_charge "
                                   "where produ_id = ?) t where take_date >= "
                                       + at(),
                                   {p, fiveMonths});
        ASSERT_FALSE(r.isEmpty());
        EXPECT_GE(r[0].toInt(), 12) << "jump " << p.toStdString();
    }

    // The rise of the last half-year, from the last reading before it.
    auto halfYearRise = [&](const QString& product) {
        // The select has no table of its own, so it returns a row even when a part is missing. A
        // device without a reading before the bound gives null, which toInt turns into 0.
        const QVariantList r = row("select (select charge_time from tab_charge where produ_id = ? order by take_date "
                                   "desc limit 1) - (select charge_time from tab_charge where produ_id = ? and "
                                   "take_date < "
                                       + at() + " order by take_date desc limit 1)",
                                   {product, product, halfYear});
        return r.isEmpty() ? -1 : r[0].toInt();
    };
    for (const QString& p : f.lonePhases) {
        const QVariantList tower = row("select line_id, tow_name from tab_id_name where produ_id = ?", {p});
        ASSERT_EQ(tower.size(), 2);
        QSqlQuery q(db());
        q.prepare("select produ_id from tab_id_name where line_id = ? and tow_name = ? and produ_id <> ?");
        q.addBindValue(tower[0]);
        q.addBindValue(tower[1]);
        q.addBindValue(p);
        ASSERT_TRUE(q.exec());
        const int own = halfYearRise(p);
        EXPECT_GE(own, 3) << p.toStdString();
        int others = 0;
        while (q.next()) {
            ++others;
            // The max keeps the bar above zero beside quiet neighbours: with a rise of 0 next to
            // it the phase must rise by 3, with 2 by 6.
            EXPECT_GE(own, 3 * std::max(1, halfYearRise(q.value(0).toString())))
                << p.toStdString() << " rose alone on its tower";
        }
        EXPECT_EQ(others, 2);
    }

    for (const QString& p : f.stuck) {
        SCOPED_TRACE(p.toStdString());
        const QVariantList last = row(
            "select take_date, charge_time from tab_charge where produ_id = ? order by take_date desc limit 1", {p});
        ASSERT_EQ(last.size(), 2);
        // The latest reading at least 365 days older than the last one. Equal counts at both ends
        // mean no rise between them, as long as the counter never falls.
        const QVariantList before = row("select take_date, charge_time from tab_charge where produ_id = ? and "
                                        "take_date <= "
                                            + at() + " order by take_date desc limit 1",
                                        {p, stampOf(secondsOf(last[0]) - 365 * kDay)});
        ASSERT_EQ(before.size(), 2) << "a reading a year or more before the last";
        EXPECT_EQ(before[1].toInt(), last[1].toInt()) << "stood still since " << before[0].toString().toStdString();
        // while other devices of its line rose between the same two moments
        const QString countAt = "(select c.charge_time from tab_charge c where c.produ_id = d.produ_id and "
                                "c.take_date <= "
            + at() + " order by c.take_date desc limit 1)";
        // countAt carries one question mark and is used twice, so the later moment is bound before
        // the earlier one. A neighbour with no reading by the earlier moment compares with null
        // and is not counted.
        const QVariantList moved =
            row("select count(*) from tab_id_name d where d.produ_id <> ? and d.line_id = (select line_id from "
                "tab_id_name where produ_id = ?) and "
                    + countAt + " > " + countAt,
                {p, p, stampOf(secondsOf(last[0])), stampOf(secondsOf(before[0]))});
        ASSERT_FALSE(moved.isEmpty());
        EXPECT_GT(moved[0].toInt(), 0);
    }

    for (const QString& p : f.replaced) {
        // Takes the earliest fall, so any later one lies in the window as well.
        const QVariantList r = row("select min(take_date) from (select take_date, charge_time, lag(charge_time) over "
                                   "(order by take_date) as previous from tab_charge where produ_id = ?) t "
                                   "where charge_time < previous",
                                   {p});
        ASSERT_FALSE(r.isEmpty());
        EXPECT_GE(secondsOf(r[0]), kNowSeconds - 150 * kDay) << "replaced lately: " << p.toStdString();
    }

    // Works in both directions: a listed device without a warning fails, and so does a warning on
    // a device that is not listed.
    EXPECT_EQ(text(column("select distinct produ_id from tab_charge where bett_con <> '正常' order by produ_id")),
              text(f.batteries));
    for (const QString& p : f.batteries) {
        // The third value is the device's rank by age, since product numbers begin with the day of
        // manufacture. With 1600 devices at most 403 may come before it.
        const QVariantList r = row(
            "select (select bett_con from tab_charge where produ_id = ? order by take_date limit 1), (select bett_con "
            "from tab_charge where produ_id = ? order by take_date desc limit 1), (select count(*) from tab_id_name "
            "where produ_id < ?)",
            {p, p, p});
        ASSERT_EQ(r.size(), 3);
        EXPECT_EQ(r[0].toString(), QStringLiteral("正常"));
        EXPECT_EQ(r[1].toString(), QStringLiteral("预警"));
        EXPECT_LE(r[2].toInt(), devices / 4 + 3) << p.toStdString() << " is among the oldest devices";
    }

    EXPECT_EQ(f.unread.size() % 3, 0) << "whole towers";
    for (const QString& p : f.unread) {
        // Both halves matter: the device must still be registered once, or having no recent
        // reading would prove nothing about the rounds.
        const QVariantList r = row("select (select count(*) from tab_id_name where produ_id = ?), (select count(*) "
                                   "from tab_charge where produ_id = ? and take_date >= "
                                       + at() + ")",
                                   {p, p, halfYear});
        ASSERT_EQ(r.size(), 2);
        EXPECT_EQ(r[0].toInt(), 1);
        EXPECT_EQ(r[1].toInt(), 0) << p.toStdString();
    }

    EXPECT_EQ(f.unregistered.size(), 3);
    EXPECT_EQ(text(column("select distinct produ_id from tab_charge where produ_id not in "
                          "(select produ_id from tab_id_name) order by produ_id")),
              text(f.unregistered));
    for (const QString& p : f.unregistered) {
        const QVariantList r =
            row("select count(*) from tab_charge where produ_id = ? and take_date >= " + at(), {p, halfYear});
        // A recent reading shows that the number is still met in the rounds and is no leftover of
        // a device gone long ago.
        ASSERT_FALSE(r.isEmpty());
        EXPECT_GT(r[0].toInt(), 0) << p.toStdString();
    }
}

VELMORA_ON_EACH_ENGINE(DemoTest);

// Everything of a demo, rows in order, as one text.
QString contents(storage::testing::TestDatabase& database)
{
    QSqlQuery q(database.db());
    QString all;
    // Ordering by id makes the order of insertion part of the comparison. Both queries must return
    // four columns, as the loop below reads exactly four.
    for (const char* sql : {"select produ_id, line_id, tow_name, ABC from tab_id_name order by id",
                            "select produ_id, charge_time, bett_con, take_date from tab_charge order by id"}) {
        EXPECT_TRUE(q.exec(QString::fromLatin1(sql)));
        while (q.next()) {
            for (int i = 0; i < 4; ++i)
                all += q.value(i).toString() + u'|';
        }
    }
    return all;
}

TEST(Demo, TheSeedDecidesEverything)
{
    // Hands the database back to the caller, because its contents are compared only after all
    // three demos are made.
    auto make = [](quint32 seed, demo::DemoSummary* summary) {
        auto database = std::make_unique<storage::testing::TestDatabase>(Engine::Sqlite);
        demo::DemoOptions options;
        options.readings = 3000;
        options.seed = seed;
        options.now = kNow;
        *summary = demo::testing::makeDemo(*database, options);
        return database;
    };
    demo::DemoSummary s1, s2, s3;
    auto a = make(7, &s1);
    auto b = make(7, &s2);
    auto c = make(8, &s3);
    EXPECT_EQ(contents(*a), contents(*b));
    EXPECT_EQ(text(s1.faults.jumps + s1.faults.stuck), text(s2.faults.jumps + s2.faults.stuck));
    // Without this a demo that ignored the seed would pass the comparisons above.
    EXPECT_NE(contents(*a), contents(*c));
}

// Sizes far from the default: no devices, few readings for many devices,
// many readings for few (rounds every few days, or running on day and night).
TEST(Demo, AnySizeGivesExactlyItsReadingsInTimeOrder)
{
    struct Case {
        const char* name;
        int readings;
        // Unset leaves the number to demoDeviceCount, while 0 asks for a demo without devices,
        // which then holds no readings whatever number was asked for.
        std::optional<int> devices;
    } cases[] = {
        {"no readings", 0, std::nullopt}, {"the window tests' demo", 200, 30},
        {"a small demo", 50, 20},         {"one tower", 5000, 3},
        {"two devices", 300, 2},          {"no devices", 100, 0},
        {"weekly rounds", 30000, 300},    {"rounds all day", 20000, 36},
        {"few per device", 1000, 3000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        storage::testing::TestDatabase database(Engine::Sqlite);
        demo::DemoOptions options;
        options.readings = k.readings;
        options.devices = k.devices;
        options.now = kNow;
        const demo::DemoSummary summary = demo::testing::makeDemo(database, options);
        const int devices = demo::demoDeviceCount(options);
        EXPECT_EQ(summary.devices, devices);
        QSqlQuery q(database.db());
        // The last value pairs each reading with the one of the next id and counts pairs that run
        // backwards in time; equal moments are allowed. It relies on ids without gaps, as a gap
        // would leave a pair unchecked.
        ASSERT_TRUE(q.exec(QStringLiteral("select (select count(*) from tab_id_name), (select count(*) from "
                                          "tab_charge), (select max(take_date) from tab_charge), (select count(*) "
                                          "from tab_charge a join tab_charge b on b.id = a.id + 1 where b.take_date "
                                          "< a.take_date)")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), devices);
        EXPECT_EQ(q.value(1).toInt(), devices > 0 ? k.readings : 0);
        EXPECT_EQ(summary.readings, q.value(1).toInt());
        // The maximum over an empty table is null, so there is no moment to compare. Otherwise the
        // stored text is compared, which works because its order is the order in time.
        if (q.value(1).toInt() > 0) {
            EXPECT_LE(q.value(2).toString(), storage::storedDateTime(kNow));
        }
        EXPECT_EQ(q.value(3).toInt(), 0) << "stored in time order";
        // distinct lists a counter once however often it fell, so this checks which counters fell
        // and not how many times.
        ASSERT_TRUE(q.exec(QStringLiteral("select distinct produ_id from (select produ_id, charge_time, "
                                          "lag(charge_time) over (partition by produ_id order by take_date) as "
                                          "previous from tab_charge) t where charge_time < previous "
                                          "order by produ_id")));
        QStringList fallen;
        while (q.next())
            fallen << q.value(0).toString();
        // In a demo too small to show a replacement both sides are empty, so a fall that is not
        // reported fails here too.
        EXPECT_EQ(text(fallen), text(summary.faults.replaced));
    }
}

}  // namespace
