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

// A tally brought up to date from appended readings finds what one worked out
// anew finds; a reading older than one already taken makes it refuse and stay
// as it was.
TEST_P(DemoReportTest, ATallyCaughtUpFindsWhatOneWorkedOutAnewFinds)
{
    storage::testing::TestDatabase database(GetParam());
    demo::DemoOptions options;
    options.readings = 20000;
    options.now = demo::testing::demoNow();
    demo::testing::makeDemo(database, options);
    storage::TADOConnection connection;
    report::openDatabase(connection, database.where());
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
    append(db, {{a, first.devices[0].track.lastCount.value_or(0) + 50, "正常", later},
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
    append(db, {{b, 3, "正常", later}, {a, 2, "正常", options.now.addDays(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()}});
    EXPECT_FALSE(tally.catchUp(db));
    EXPECT_EQ(shown(tally.finish()), caughtUp);
    EXPECT_EQ(tally.lastId(), lastId);
}

VELMORA_ON_EACH_ENGINE(DemoReportTest);

}  // namespace
