// The report over the last six months of the demo network, on both engines:
// each kind of finding is there, it names exactly the devices the demo
// planted that fault on, and the list stays short.
#include "AdoConnection.h"
#include "ReportSource.h"
#include "Schema.h"
#include "Readings.h"
#include "Tally.h"
#include "DemoTesting.h"
#include "TestSupport.h"

#include <QSet>
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <map>

namespace {

using storage::Engine;

using DemoReportTest = storage::testing::OnEachEngine;

QString sorted(const QSet<QString>& products)
{
    QStringList list(products.begin(), products.end());
    list.sort();
    return list.join(u' ');
}

QString sorted(const QStringList& products)
{
    return sorted(QSet<QString>(products.begin(), products.end()));
}

// Runs the report over the six months before the demo's now and checks its
// findings against what the demo planted.
void expectThePlantedFaults(storage::testing::TestDatabase& database, const demo::DemoOptions& options)
{
    const demo::DemoSummary demo = demo::testing::makeDemo(database, options);
    storage::TADOConnection connection;
    report::openDatabase(connection, database.where());
    QSqlDatabase& db = connection.database();
    const QDate today = options.now.date();
    const analysis::Period period{today.addMonths(-6), today};
    const analysis::Report result = report::PeriodTally(db, period, QString()).finish(10);

    std::map<analysis::FindingKind, QSet<QString>> found;
    QSet<QString> flagged;
    for (const analysis::Finding& f : result.findings) {
        found[f.kind].insert(f.product);
        if (f.kind != analysis::FindingKind::Unregistered)
            flagged.insert(f.product);
    }
    const demo::DemoFaults& planted = demo.faults;
    EXPECT_EQ(sorted(found[analysis::FindingKind::Jump]), sorted(planted.jumps));
    // A jump on one phase stands out among its tower's phases too, unless the
    // storms raised the others by a third of it.
    const QSet<QString> imbalanced = found[analysis::FindingKind::Imbalance];
    EXPECT_TRUE(imbalanced.contains(QSet<QString>(planted.lonePhases.begin(), planted.lonePhases.end())));
    EXPECT_TRUE(QSet<QString>(planted.lonePhases.begin(), planted.lonePhases.end())
                    .unite(QSet<QString>(planted.jumps.begin(), planted.jumps.end()))
                    .contains(imbalanced))
        << sorted(imbalanced).toStdString();
    EXPECT_EQ(sorted(found[analysis::FindingKind::Fallback]), sorted(planted.replaced));
    // A replaced counter may also have stood still for a year before it (a fall
    // is no rise), and is then flagged for both.
    const QSet<QString> still = found[analysis::FindingKind::Still];
    EXPECT_TRUE(still.contains(QSet<QString>(planted.stuck.begin(), planted.stuck.end())));
    EXPECT_TRUE(QSet<QString>(planted.stuck.begin(), planted.stuck.end())
                    .unite(QSet<QString>(planted.replaced.begin(), planted.replaced.end()))
                    .contains(still))
        << sorted(still).toStdString();
    EXPECT_EQ(sorted(found[analysis::FindingKind::Battery]), sorted(planted.batteries));
    EXPECT_EQ(sorted(found[analysis::FindingKind::Unread]), sorted(planted.unread));
    EXPECT_EQ(sorted(found[analysis::FindingKind::Unregistered]), sorted(planted.unregistered));
    for (auto kind : {analysis::FindingKind::Jump, analysis::FindingKind::Imbalance, analysis::FindingKind::Fallback,
                      analysis::FindingKind::Still, analysis::FindingKind::Battery, analysis::FindingKind::Unread,
                      analysis::FindingKind::Unregistered})
        EXPECT_FALSE(found[kind].isEmpty()) << analysis::kindName(kind).toStdString();
    EXPECT_GT(flagged.size() * 100, demo.devices) << "some";
    EXPECT_LT(flagged.size() * 100, demo.devices * 4) << "a few percent of the devices";
}

TEST_P(DemoReportTest, TheLastSixMonthsFlagAFewDevicesWithEveryKindOfFinding)
{
    storage::testing::TestDatabase database(GetParam());
    demo::DemoOptions options;
    options.readings = 30000;
    options.now = demo::testing::demoNow();
    expectThePlantedFaults(database, options);
}

// The last six months hold a whole storm season, half of one, or none.
TEST(DemoReport, AnyTimeOfTheYearAndAnySeed)
{
    const struct {
        QDate now;
        quint32 seed;
    } cases[] = {
        {QDate(2026, 4, 10), 1},
        {QDate(2026, 7, 20), 2},
        {QDate(2026, 9, 25), 3},
        {QDate(2027, 1, 15), 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.now.toString(Qt::ISODate).toStdString());
        storage::testing::TestDatabase database(Engine::Sqlite);
        demo::DemoOptions options;
        options.readings = 30000;
        options.seed = k.seed;
        options.now = QDateTime(k.now, QTime(10, 0));
        expectThePlantedFaults(database, options);
    }
}

// What a reader shows of a report: every finding with its words, the rows
// of the summary and the months, the unreadable times.
QStringList shown(const analysis::Report& r)
{
    QStringList out;
    for (const analysis::Finding& f : r.findings)
        out << QStringLiteral("%1 %2 %3 %4 %5").arg(f.product, f.lineName, analysis::kindName(f.kind), f.detail,
                                                    analysis::stampText(f.lastStamp));
    for (const analysis::SummaryRow& s : r.summary + QList<analysis::SummaryRow>{r.total})
        out << QStringLiteral("%1 %2 %3 %4 %5 %6")
                   .arg(s.lineName)
                   .arg(s.registered)
                   .arg(s.read)
                   .arg(s.readings)
                   .arg(s.increase)
                   .arg(s.flagged);
    for (const analysis::LineMonths& l : r.monthly)
        for (const analysis::MonthTotal& m : l.months)
            out << QStringLiteral("%1 %2 %3").arg(l.lineName).arg(m.month).arg(m.increase);
    for (const analysis::DeviceRow& d : r.devices)
        out << QStringLiteral("%1 %2 %3 %4").arg(d.device.product).arg(d.track.readings).arg(d.track.increase).arg(
                   d.stillSince);
    out << QString::number(r.unreadable);
    for (const analysis::UnreadableTime& u : r.unreadableNamed)
        out << u.product + u' ' + u.text;
    return out;
}

void append(QSqlDatabase& db, const QList<storage::Reading>& readings)
{
    ASSERT_TRUE(db.transaction());
    storage::ReadingAppender appender(db);
    for (const storage::Reading& r : readings)
        appender.add(r);
    appender.finish();
    ASSERT_TRUE(db.commit());
}

// Makes a demo of `readings` readings up to the demo's now in database and
// opens it on connection, as the report does.
demo::DemoOptions openDemo(storage::testing::TestDatabase& database, storage::TADOConnection& connection,
                           int readings)
{
    demo::DemoOptions options;
    options.readings = readings;
    options.now = demo::testing::demoNow();
    demo::testing::makeDemo(database, options);
    report::openDatabase(connection, database.where());
    return options;
}

// A tally brought up to date from appended readings finds what one worked out
// anew finds; a reading older than one already taken makes it refuse and stay
// as it was.
TEST_P(DemoReportTest, ATallyCaughtUpFindsWhatOneWorkedOutAnewFinds)
{
    storage::testing::TestDatabase database(GetParam());
    storage::TADOConnection connection;
    const demo::DemoOptions options = openDemo(database, connection, 20000);
    QSqlDatabase& db = connection.database();
    const QDate today = options.now.date();
    const analysis::Period period{today.addMonths(-6), today.addDays(1)};
    report::PeriodTally tally(db, period, QString());
    const qint64 before = tally.readingsSeen();
    EXPECT_TRUE(tally.catchUp(db)) << "nothing appended";
    EXPECT_EQ(tally.readingsSeen(), before);

    // A jump on a registered device, a fall on another, an unregistered
    // product, and a reading after the period's end that takes no part.
    const analysis::Report first = tally.finish();
    const QByteArray a = first.devices[0].device.product.toUtf8();
    const QByteArray b = first.devices[1].device.product.toUtf8();
    const QByteArray later = options.now.addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    const QByteArray muchLater =
        options.now.addDays(3).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    append(database.db(), {{a, first.devices[0].track.lastCount.value_or(0) + 50, "正常", later},
                {b, 0, "预警", later},
                {"209901019999", 7, "正常", later},
                {a, 1, "正常", muchLater}});
    ASSERT_TRUE(tally.catchUp(db));
    EXPECT_EQ(tally.readingsSeen(), before + 3);
    EXPECT_EQ(shown(tally.finish()), shown(report::PeriodTally(db, period, QString()).finish()));
    EXPECT_NE(shown(tally.finish()), shown(first));

    // Older than what was taken of device a: the period must be worked out anew.
    const QStringList caughtUp = shown(tally.finish());
    const qint64 lastId = tally.lastId();
    append(database.db(), {{b, 3, "正常", later}, {a, 2, "正常", options.now.addDays(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()}});
    EXPECT_FALSE(tally.catchUp(db));
    EXPECT_EQ(shown(tally.finish()), caughtUp);
    EXPECT_EQ(tally.lastId(), lastId);
}

// The report as the readings make it taken in time order, one at a time.
analysis::Report inTimeOrder(QSqlDatabase& db, const analysis::Period& period, const QString& lineId)
{
    analysis::Tally tally(period, report::loadLines(db, lineId), report::loadRegister(db, lineId));
    storage::streamReadings(db, storage::ReadScope{.before = period.to.addDays(1), .lineId = lineId},
                            [&](const storage::StoredReading& r) {
                                analysis::Reading reading{analysis::stampFromText(r.stamp), r.count, r.battery};
                                if (reading.stamp == 0)
                                    reading.timeText = QString::fromUtf8(r.stamp);
                                tally.add(r.product, reading);
                            });
    return tally.finish();
}

void run(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " " << sql.toStdString();
}

// The readings as stored, then removed: to be appended again.
QList<storage::Reading> takeAllReadings(QSqlDatabase& db)
{
    QList<storage::Reading> all;
    storage::ReadScope scope;
    scope.order = storage::ReadOrder::Table;
    storage::streamReadings(db, scope,
                            [&](const storage::StoredReading& r) {
                                all << storage::Reading{r.product.toUtf8(), r.count,
                                                        r.battery.isNull() ? QByteArray() : r.battery.toUtf8(),
                                                        r.stamp.toByteArray()};
                            });
    run(db, QStringLiteral("delete from tab_charge"));
    return all;
}

// However the table holds the readings (the table's order is read first,
// time order when a product's readings were not appended in it), the report
// is the one time order makes, by every line and by one.
TEST_P(DemoReportTest, TheTablesOrderChangesNoFinding)
{
    const auto shuffled = [](QSqlDatabase& db) {
        QList<storage::Reading> all = takeAllReadings(db);
        quint32 seed = 7;
        for (qsizetype i = all.size() - 1; i > 0; --i) {
            seed = seed * 1103515245u + 12345u;
            all.swapItemsAt(i, qsizetype((seed >> 8) % quint32(i + 1)));
        }
        append(db, all);
    };
    // Each product's readings in time order, those of the same moment in
    // another order than the table's (their ids tell them apart).
    const auto tiesInOrder = [](QSqlDatabase& db) {
        QList<storage::Reading> all = takeAllReadings(db);
        QList<storage::Reading> twins;
        for (qsizetype i = 0; i < all.size(); i += 9)
            twins << storage::Reading{all[i].product, all[i].count.value_or(0) + 40, all[i].battery, all[i].stamp};
        QList<storage::Reading> merged;
        for (qsizetype i = 0, t = 0; i < all.size(); ++i) {
            merged << all[i];
            if (i % 9 == 0)
                merged << twins[t++];
        }
        append(db, merged);
    };
    // A reading of the same moment as one long taken of its product, appended last.
    const auto lateTwin = [](QSqlDatabase& db) {
        QList<storage::Reading> all = takeAllReadings(db);
        const storage::Reading& r = all[all.size() / 3];
        all << storage::Reading{r.product, r.count.value_or(0) + 40, r.battery, r.stamp};
        append(db, all);
    };
    // Rows rewritten as they were: a server stores their new versions after
    // the others, so that its own order is no longer the ids'.
    const auto rewritten = [](QSqlDatabase& db) {
        run(db, QStringLiteral("update tab_charge set charge_time = charge_time where id % 7 = 3"));
    };
    // More times that are not moments than the report names, in the period as
    // text, many of the same text, their ids in no order of their texts.
    const auto unreadable = [](QSqlDatabase& db) {
        run(db, QStringLiteral("update tab_charge set take_date = '2026-' || (case id % 3 when 0 then '11' "
                               "when 1 then '09' else '06' end) || '-31 ' || substr(take_date, 12) "
                               "where id % 4 = 1 or id % 23 = 0"));
    };
    const struct {
        const char* name;
        std::function<void(QSqlDatabase&)> change;
        bool sqliteOnly;
    } cases[] = {
        {"as made", [](QSqlDatabase&) { }, false},
        {"shuffled", shuffled, false},
        {"ties of a moment in order", tiesInOrder, false},
        {"a late twin of an old reading", lateTwin, false},
        {"rows rewritten in place", rewritten, false},
        {"unreadable times", unreadable, true},
    };
    for (const auto& c : cases) {
        if (c.sqliteOnly && GetParam() != Engine::Sqlite)
            continue;  // a server stores only moments
        SCOPED_TRACE(c.name);
        storage::testing::TestDatabase database(GetParam());
        storage::TADOConnection connection;
        const demo::DemoOptions options = openDemo(database, connection, 6000);
        QSqlDatabase& db = connection.database();
        c.change(database.db());  // as another program writes it
        const QDate today = options.now.date();
        const analysis::Period period{today.addMonths(-6), today};
        const QString line = report::loadLines(db, QString()).first().id;
        for (const QString& lineId : {QString(), line}) {
            const QStringList expected = shown(inTimeOrder(db, period, lineId));
            EXPECT_EQ(shown(report::PeriodTally(db, period, lineId).finish()), expected);
            if (QString(c.name) == "unreadable times" && lineId.isEmpty()) {
                EXPECT_GT(inTimeOrder(db, period, lineId).unreadable, analysis::kMaxUnreadableNamed);
            }
        }
    }
}

VELMORA_ON_EACH_ENGINE(DemoReportTest);

}  // namespace
