// The report over the last six months of the demo network, on both engines:
// each kind of finding is there, it names exactly the devices the demo
// planted that fault on, and the list stays short.
#include "AdoConnection.h"
#include "ReportSource.h"
#include "Schema.h"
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
    analysis::Tally tally(period, report::loadLines(db, QString()), report::loadRegister(db, QString()));
    report::streamReadings(db, period, QString(), tally);
    const analysis::Report result = tally.finish(10);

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

VELMORA_ON_EACH_ENGINE(DemoReportTest);

}  // namespace
