// The analysis's rules on tables of readings, without a database.
#include "Ordering.h"
#include "Steps.h"
#include "Tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

namespace {

using analysis::Period;
using analysis::Reading;
using analysis::Stamp;
using analysis::stampFromText;

// Readings from January or February stand for what came before this period and April ones for what
// came after. The last day is included whole, so the period runs up to, but not including,
// 2024-04-01 00:00:00.
const Period kMarch{QDate(2024, 3, 1), QDate(2024, 3, 31)};

// Makes a reading with a moment. A text that stampFromText refuses would silently give stamp 0
// with an empty timeText, which a Tally neither sums nor names, so tests of unreadable times build
// their Reading directly.
Reading at(const char* stamp, std::optional<qint64> count, const char* battery = "正常")
{
    return Reading{stampFromText(QString::fromUtf8(stamp)), count, QString::fromUtf8(battery)};
}

// A stamp packs the moment as decimal digits, year first, so comparing two stamps as numbers
// compares them in time. A refused text gives 0, which the analysis takes as a reading without a
// moment.
TEST(Stamp, ReadsTheStoredFormsAndRefusesOthers)
{
    struct Case {
        const char* text;
        Stamp stamp;
    } cases[] = {
        {"2024-03-01 00:00:00", 20240301000000},
        {"2024-12-31 23:59:59", 20241231235959},
        {"2024-03-01T08:09:10.000", 20240301080910},
        {"2024-03-01", 20240301000000},
        {"2024-02-30 00:00:00", 0},
        {"2024-03-01 24:00:00", 0},
        {"2024/03/01 00:00:00", 0},
        {"2024-03-01 0:00", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stampFromText(QString::fromUtf8(c.text)), c.stamp) << c.text;
        // Several accepted forms share one stamp, but stampText writes a single form, so the way
        // back is checked just for the 19-character texts. The date alone and the form with a T
        // and milliseconds would not come back as they were.
        if (c.stamp != 0 && QByteArray(c.text).size() == 19) {
            EXPECT_EQ(analysis::stampText(c.stamp), QString::fromUtf8(c.text));
        }
    }
}

TEST(PeriodBounds, WholeCalendarDaysBothIncluded)
{
    EXPECT_FALSE(kMarch.contains(stampFromText(u"2024-02-29 23:59:59")));
    EXPECT_TRUE(kMarch.contains(stampFromText(u"2024-03-01 00:00:00")));
    EXPECT_TRUE(kMarch.contains(stampFromText(u"2024-03-31 00:00:00")));
    EXPECT_TRUE(kMarch.contains(stampFromText(u"2024-03-31 23:59:59")));
    EXPECT_FALSE(kMarch.contains(stampFromText(u"2024-04-01 00:00:00")));
    // A month counts even when a single day of it lies in the period: 20 November to 1 February
    // touches four months, across the turn of the year.
    EXPECT_EQ((Period{QDate(2023, 11, 20), QDate(2024, 2, 1)}.months()), (QList<int>{202311, 202312, 202401, 202402}));
}

// One device's readings in time order -> its increase, falls, start and last count.
TEST(Track, IncreaseCountsRisesFromTheLastReadingBeforeThePeriod)
{
    // In the case of two falls the counts go 50, 3, 8, 6, 9: the falls to 3 and to 6 add nothing,
    // the rises 3 to 8 and 6 to 9 add 5 and 3, so the increase is 8. After a fall the next rise is
    // measured from the fallen count, not from the older, higher one.
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        qint64 increase;
        int falls;
        std::optional<qint64> start;
        qint64 readingsInPeriod;
    } cases[] = {
        {"steady", {at("2024-03-02 00:00:00", 5), at("2024-03-09 00:00:00", 5)}, 0, 0, 5, 2},
        {"from the reading before",
         {at("2024-01-02 00:00:00", 1), at("2024-02-20 00:00:00", 10), at("2024-03-02 00:00:00", 14)},
         4,
         0,
         10,
         1},
        {"only inside: from the first", {at("2024-03-02 00:00:00", 10), at("2024-03-09 00:00:00", 13)}, 3, 0, 10, 2},
        {"a fall adds nothing",
         {at("2024-02-20 00:00:00", 50), at("2024-03-02 00:00:00", 3), at("2024-03-09 00:00:00", 8),
          at("2024-03-10 00:00:00", 6), at("2024-03-11 00:00:00", 9)},
         8,
         2,
         50,
         4},
        {"fall from the reading before", {at("2024-02-20 00:00:00", 50), at("2024-03-02 00:00:00", 49)}, 0, 1, 50, 1},
        {"after the period ignored", {at("2024-03-02 00:00:00", 5), at("2024-04-01 00:00:00", 0)}, 0, 0, 5, 1},
        {"no count takes no part",
         {at("2024-03-02 00:00:00", 5), at("2024-03-03 00:00:00", std::nullopt), at("2024-03-04 00:00:00", 7)},
         2,
         0,
         5,
         3},
        {"before only", {at("2024-02-02 00:00:00", 5)}, 0, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        analysis::Track t;
        qint64 rises = 0;
        // Each step's own rise is summed beside the track's increase, since a caller may spread
        // the rises over months and the two sums must agree. A rise before the period, such as 1
        // to 10 in the second case, sets the step's rose flag but gives a rise of 0.
        for (const Reading& r : c.readings)
            rises += t.add(kMarch, r).rise;
        EXPECT_EQ(t.increase, c.increase);
        EXPECT_EQ(rises, c.increase);
        EXPECT_EQ(t.falls, c.falls);
        // The start is the last count before the period when there is one, even if the first
        // reading inside falls below it. Without one it is the first count inside.
        EXPECT_EQ(t.startCount, c.start);
        // Readings without a count are included here although they take no part in the rises, so
        // that case expects 3 readings and an increase of 2.
        EXPECT_EQ(t.readings, c.readingsInPeriod);
    }
}

// The table fits one rule: a phase stands out when it is at least three times the larger of the
// other two, with zero taken as one. So 2 against 0 and 0 fails because 2 is below 3 times 1, and
// 30 against 10 and 11 fails because 30 is below 33.
TEST(Rules, ImbalanceAndJump)
{
    struct Case {
        qint64 phase, other1, other2;
        bool imbalanced;
    } cases[] = {
        {3, 0, 0, true},  // zero counts as one
        {3, 1, 1, true},  {2, 0, 0, false},  // at least 3
        {9, 3, 2, true},  // three times the larger
        {8, 3, 2, false}, {9, 2, 3, true},  {30, 10, 11, false}, {0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analysis::isImbalanced(c.phase, c.other1, c.other2), c.imbalanced)
            << c.phase << " vs " << c.other1 << ", " << c.other2;
    // The threshold itself already counts as a jump.
    EXPECT_TRUE(analysis::isJump(10, 10));
    EXPECT_FALSE(analysis::isJump(9, 10));
}

TEST(NaturalOrder, NumbersInNamesCompareAsNumbers)
{
    EXPECT_TRUE(analysis::naturalLess("T2", "T10"));
    EXPECT_FALSE(analysis::naturalLess("T10", "T2"));
    // Without this tie-break two different names with equal numbers would compare as equivalent,
    // and their order in a sorted report would depend on how they came in.
    EXPECT_TRUE(analysis::naturalLess("T2", "T02"));  // equal numbers: the shorter text first
    EXPECT_TRUE(analysis::naturalLess("001号", "002号"));
    EXPECT_TRUE(analysis::naturalLess("", "A"));
    // A text is not less than itself, which std::sort and its kin require of a comparison.
    EXPECT_FALSE(analysis::naturalLess("A", "A"));
}

TEST(Tally, RegisteredTwiceCountsOnceAndReadingsOfOthersAreUnregistered)
{
    const QList<analysis::Line> lines{{"1", "一号线"}};
    const QList<analysis::Device> devices{{"P1", "1", "T1", "A"}, {"P1", "1", "T9", "B"}, {"P2", "7", "T1", "B"}};
    analysis::Tally c(kMarch, lines, devices);
    c.add("P1", at("2024-03-02 00:00:00", 1));
    c.add("P1", at("2024-03-03 00:00:00", 4));
    c.add("Q9", at("2024-03-03 00:00:00", 4, "欠压"));
    const analysis::Report r = c.finish(10);
    // The size checks that come before an index use ASSERT, which ends the test at once; EXPECT
    // would go on and index past the end of a short list.
    ASSERT_EQ(r.devices.size(), 2);
    // Sorted by line name: "7" before "一号线".
    EXPECT_EQ(r.devices[0].device.product, "P2");
    EXPECT_EQ(r.devices[1].device.tower, "T1");
    EXPECT_EQ(r.devices[1].track.increase, 3);
    // A line id missing from the line table stands by its id.
    ASSERT_EQ(r.summary.size(), 3);
    EXPECT_EQ(r.summary[1].lineName, "7");
    EXPECT_EQ(r.summary[2].lineName, "未登记设备");
    ASSERT_EQ(r.findings.size(), 2);
    // P1 rises by 3, below the threshold of 10, and its tower lacks a phase C to compare. That
    // leaves P2 as unread and Q9 as unregistered; Q9's low battery makes no finding of its own.
    EXPECT_EQ(r.findings[0].kind, analysis::FindingKind::Unread);
    EXPECT_EQ(r.findings[1].kind, analysis::FindingKind::Unregistered);
    // The monthly table has a row for each of the two lines and none for unregistered products.
    // With a period inside March each row holds one month.
    ASSERT_EQ(r.monthly.size(), 2);
    EXPECT_EQ(r.monthly[0].months.size(), 1);
    EXPECT_EQ(r.monthly[0].months[0].increase, 3);
}

}  // namespace

namespace {

// The database hands the readings over in time order, products interleaved.
TEST(Tally, InterleavedProductsGiveTheSameAsGrouped)
{
    const QList<analysis::Device> devices{{"P1", "1", "T1", "A"}, {"P2", "1", "T1", "B"}};
    // The list as a whole is in time order, so picking out one product keeps that product's
    // readings in time order too, as Tally::add requires.
    const std::pair<const char*, Reading> readings[] = {
        {"P1", at("2024-02-01 00:00:00", 10)}, {"P2", at("2024-03-01 00:00:00", 5)},
        {"P1", at("2024-03-02 00:00:00", 12)}, {"Q", at("2024-03-02 00:00:00", 1)},
        {"P2", at("2024-03-03 00:00:00", 4)},  {"P1", at("2024-03-04 00:00:00", 20)},
        {"Q", at("2024-03-05 00:00:00", 2)},   {"P2", at("2024-03-06 00:00:00", 6)},
    };
    analysis::Tally interleaved(kMarch, {}, devices);
    for (const auto& [product, r] : readings)
        interleaved.add(QString::fromUtf8(product), r);
    analysis::Tally grouped(kMarch, {}, devices);
    // Each product in the list above has to be named here, or its readings would be missing from
    // the grouped tally and the two reports would differ for that reason alone.
    for (const char* p : {"P1", "P2", "Q"}) {
        for (const auto& [product, r] : readings) {
            // qstrcmp compares the characters; comparing the pointers with == would depend on
            // whether equal literals share storage.
            if (qstrcmp(product, p) == 0)
                grouped.add(QString::fromUtf8(product), r);
        }
    }
    const analysis::Report a = interleaved.finish(10);
    const analysis::Report b = grouped.finish(10);
    ASSERT_EQ(a.devices.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Comparing the two reports with each other would miss a mistake they share, so the fixed
        // numbers further down pin the values as well.
        EXPECT_EQ(a.devices[i].track.increase, b.devices[i].track.increase);
        EXPECT_EQ(a.devices[i].track.falls, b.devices[i].track.falls);
    }
    EXPECT_EQ(a.devices[0].track.increase, 10);  // 10 -> 12 -> 20
    // P2 has no reading before the period, so its first count of 5 is the start. The fall to 4
    // adds nothing and the rise from 4 to 6 adds 2.
    EXPECT_EQ(a.devices[1].track.increase, 2);  // 5 -> 4 -> 6
    EXPECT_EQ(a.devices[1].track.falls, 1);
    ASSERT_EQ(a.findings.size(), b.findings.size());
    // Q is not in the register, and findings of unregistered products come last in the report.
    EXPECT_EQ(a.findings.last().detail, "期间内 2 条读数，最后计数 2");
}

}  // namespace

// The steps of a report, each on rows made by hand.
namespace {

using analysis::DeviceRow;
using analysis::Finding;
using analysis::FindingKind;

// Makes a row whose increase and number of readings are set directly, without feeding a track. Its
// counts stay unset, its battery stays empty and its stillSince stays 0, so a test that looks at
// findings must set the battery, or a row that was read gets a battery finding too.
DeviceRow deviceRow(const char* product, const char* line, const char* tower, const char* phase, qint64 increase,
                    qint64 readings = 1)
{
    DeviceRow row{{product, line, QString::fromUtf8(tower), phase}, QString::fromUtf8(line), {}};
    row.track.increase = increase;
    row.track.readings = readings;
    return row;
}

TEST(ReportSteps, LineOrderKeepsTheFirstRowOfAnIdThenTheRegistersOwn)
{
    const analysis::LineOrder order({{"2", "二号线"}, {"1", ""}, {"2", "重名"}},
                                    {{"P1", "9", "T1", "A"}, {"P2", "2", "T1", "A"}, {"P3", "9", "T2", "A"}});
    ASSERT_EQ(order.lines().size(), 3);
    EXPECT_EQ(order.indexOf("2"), 0);
    EXPECT_EQ(order.indexOf("9"), 2);
    EXPECT_EQ(order.indexOf("7"), -1);
    EXPECT_EQ(order.nameOf("2"), "二号线");
    EXPECT_EQ(order.nameOf("1"), "1");  // a line without a name stands by its id
    EXPECT_EQ(order.nameOf("9"), "9");
}

TEST(ReportSteps, PhasesAreComparedWithinOneTowerOfOneLine)
{
    const QList<DeviceRow> rows{
        // Line 1, T1: A stands out.
        deviceRow("1A", "1", "T1", "A", 9), deviceRow("1B", "1", "T1", "B", 0), deviceRow("1C", "1", "T1", "C", 2),
        // Line 2, T1 (the same tower name): quiet, and not mixed with line 1's.
        deviceRow("2A", "2", "T1", "A", 1), deviceRow("2B", "2", "T1", "B", 1), deviceRow("2C", "2", "T1", "C", 1),
        // T2: phase B not read in the period: no comparison.
        deviceRow("3A", "1", "T2", "A", 9), deviceRow("3B", "1", "T2", "B", 0, 0), deviceRow("3C", "1", "T2", "C", 0),
        // T3: two devices on phase A: no comparison.
        deviceRow("4A", "1", "T3", "A", 9), deviceRow("4a", "1", "T3", "A", 0), deviceRow("4B", "1", "T3", "B", 0),
        deviceRow("4C", "1", "T3", "C", 0),
        // T4, phases as an import may write them: compared like A, B, C.
        deviceRow("5a", "1", "T4", "a", 0), deviceRow("5B", "1", "T4", "B", 12), deviceRow("5c", "1", "T4", "c", 1),
        // T5: "A" and "a" are one phase with two devices: no comparison.
        deviceRow("6A", "1", "T5", "A", 9), deviceRow("6a", "1", "T5", "a", 0), deviceRow("6B", "1", "T5", "B", 0),
        deviceRow("6C", "1", "T5", "C", 0)};
    // The result is keyed by row index: 0 is 1A and 14 is 5B. Each 9 in T2, T3 and T5 would stand
    // out against the zeros beside it, so their absence shows that these towers were not compared
    // at all. The detail lists the phases as A, B, C whichever one is flagged.
    const QHash<int, QString> imbalances = analysis::imbalancedPhases(rows, analysis::towersOf(rows));
    EXPECT_EQ(imbalances, (QHash<int, QString>{{0, "A相 9，B相 0，C相 2"}, {14, "A相 0，B相 12，C相 1"}}));
}

TEST(ReportSteps, FindingsInTheDevicesOrderKindsInTheirOrderUnregisteredLast)
{
    const auto finding = [](const char* product, const char* line, const char* tower, FindingKind kind) {
        return Finding{product, QString::fromUtf8(line), line, QString::fromUtf8(tower), "A", kind, {}, 0};
    };
    const QList<Finding> sorted = analysis::sortedFindings({
        finding("X1", "", "", FindingKind::Unregistered),
        finding("P10", "1", "T10", FindingKind::Battery),
        finding("P10", "1", "T10", FindingKind::Jump),
        finding("P2", "1", "T2", FindingKind::Fallback),
        finding("Q1", "10", "T1", FindingKind::Unread),
        finding("Q2", "2", "T1", FindingKind::Unread),
    });
    QStringList order;
    for (const Finding& f : sorted)
        order << f.product + "/" + analysis::kindName(f.kind);
    EXPECT_EQ(
        order,
        QStringList({"P2/计数回退", "P10/放电次数突增", "P10/电池预警", "Q2/未巡检", "Q1/未巡检", "X1/未登记设备"}));
}

TEST(ReportSteps, FindingTextsSayTheNumbersAsTheyAre)
{
    // One row for each kind of text: unread, jump, fall, empty battery and a battery state to
    // report. U has an empty battery as well, yet just the unread finding is expected of it.
    QList<DeviceRow> rows{deviceRow("U", "1", "T1", "A", 0, 0), deviceRow("J", "1", "T1", "B", 12),
                          deviceRow("F", "1", "T1", "C", 0), deviceRow("E", "1", "T2", "A", 0),
                          deviceRow("W", "1", "T2", "B", 0)};
    rows[0].track.hasBaseline = true;
    // Negative counts here and in the fall check that the sign reaches the text and that no value
    // is mistaken for a missing count.
    rows[0].track.baselineCount = -3;
    // With startCount unset the text must say there is none rather than show a zero.
    rows[1].track.lastCount = 12;  // counted from nothing before
    rows[2].track.falls = 3;
    rows[2].track.fallStamp = 20240312080000;
    rows[2].track.fallCount = -2;
    rows[2].track.fallPrevious = 80;
    // The battery state is stored data and may hold a placeholder such as %1. It must come out
    // unchanged, which chained calls of QString::arg would break by filling it in with a later
    // value.
    rows[4].track.lastBattery = "欠压%1";
    // J and F get a normal battery so that each gives its one finding; E keeps its empty battery,
    // which is the finding expected of it.
    for (const int i : {1, 2})
        rows[i].track.lastBattery = "正常";
    analysis::UnregisteredProduct other{"X", {}};
    other.track.readings = 2;
    QStringList texts;
    for (const Finding& f : analysis::deviceFindings(rows, {}, {}, 10) + analysis::unregisteredFindings({other}))
        texts << f.product + ": " + f.detail;
    EXPECT_EQ(texts, QStringList({"U: 期间内无读数，上次读数 -3", "J: 增量 12（无 → 12，阈值 10）",
                                  "F: 2024-03-12 08:00:00 读数 -2，前次 80，期间共回退 3 次", "E: 电池状态为空",
                                  "W: 电池状态 欠压%1", "X: 期间内 2 条读数，最后计数 无"}));
}

TEST(ReportSteps, SummaryCountsAFlaggedDeviceOnceAndKeepsTheUnregisteredRowAlways)
{
    const analysis::LineOrder order({{"1", "一号线"}}, {});
    // P1 rises by 12 in one reading, P2 by 1 in two, and P3 was not read. The line's sums below
    // follow from these: 3 readings and an increase of 13.
    QList<DeviceRow> rows{deviceRow("P1", "1", "T1", "A", 12), deviceRow("P2", "1", "T1", "B", 1, 2),
                          deviceRow("P3", "1", "T1", "C", 0, 0)};
    for (DeviceRow& row : rows)
        row.track.lastBattery = "正常";
    rows[0].track.lastBattery = "欠压";  // P1: a jump and a battery warning, P3 unread
    std::vector<bool> flagged;
    const QList<Finding> findings = analysis::deviceFindings(rows, {}, {}, 10, &flagged);
    ASSERT_EQ(findings.size(), 3);
    // Three findings fall on two devices, because P1 has both a jump and a battery warning. The
    // flags are kept per row so that the summary counts 2 and not 3.
    EXPECT_EQ(flagged, (std::vector<bool>{true, false, true}));
    // Each entry is the index of that row's line in the order; all three devices are on its one
    // line.
    const std::vector<int> rowLines{0, 0, 0};
    analysis::UnregisteredProduct before{"X0", {}};  // read before the period only
    analysis::UnregisteredProduct inside{"X1", {}};
    inside.track.readings = 3;
    inside.track.increase = 4;
    QList<analysis::SummaryRow> summary = analysis::summaryRows(order, rows, rowLines, flagged, {before});
    ASSERT_EQ(summary.size(), 2);
    EXPECT_EQ(summary[0].registered, 3);
    EXPECT_EQ(summary[0].read, 2);
    EXPECT_EQ(summary[0].readings, 3);
    EXPECT_EQ(summary[0].increase, 13);
    EXPECT_EQ(summary[0].flagged, 2);
    // None read in the period: the row is there all the same, with zeros.
    EXPECT_EQ(summary[1].lineName, "未登记设备");
    // Five numbers are compared in one go. std::array deduces its type from its elements, so this
    // compiles just while the five fields share one type.
    EXPECT_EQ((std::array{summary[1].registered, summary[1].read, summary[1].readings, summary[1].increase,
                          summary[1].flagged}),
              (std::array<qint64, 5>{}));

    summary = analysis::summaryRows(order, rows, rowLines, flagged, {before, inside});
    ASSERT_EQ(summary.size(), 2);
    EXPECT_EQ(summary[1].lineName, "未登记设备");
    // X0 was read before the period only and stays out, so one product counts as read. Each one
    // read in the period counts as flagged, since being unregistered is itself a finding.
    EXPECT_EQ(summary[1].read, 1);
    EXPECT_EQ(summary[1].flagged, 1);
    // The unregistered row is part of the total: 3 + 3 readings, 13 + 4 of increase and 2 + 1
    // flagged.
    const analysis::SummaryRow total = analysis::totalRow(summary);
    EXPECT_EQ(total.lineName, "合计");
    EXPECT_EQ(total.registered, 3);
    EXPECT_EQ(total.readings, 6);
    EXPECT_EQ(total.increase, 17);
    EXPECT_EQ(total.flagged, 3);
}

TEST(ReportSteps, ChartsForJumpsAndImbalancesLargestFirstAtMostTwenty)
{
    QList<DeviceRow> rows;
    for (int i = 0; i < 30; ++i)
        rows << deviceRow("P", "1", "T", "A", 10 + i % 15);  // increases 10..24, each twice
    // This row and the unread one must stay out: 9 is below the threshold with no imbalance, and
    // 99 belongs to a device without a reading in the period.
    rows << deviceRow("small", "1", "T", "A", 9);  // below the jump
    rows << deviceRow("unbalanced", "1", "T", "A", 3);
    rows << deviceRow("unread", "1", "T", "A", 99, 0);
    // The unbalanced row is the last but one, index 31 of 33. Rows added after it would shift
    // this.
    const int unbalanced = int(rows.size()) - 2;
    const QList<int> charted = analysis::chartedDevices(rows, {{unbalanced, QString()}}, 10);
    // Equal increases keep the rows' order: 14 and 29 both have 24, and 14 comes first. The twenty
    // places end at 15 with rows 5 and 20, so the unbalanced row with its 3 is cut off by the
    // limit.
    EXPECT_EQ(charted, (QList<int>{14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8, 23, 7, 22, 6, 21, 5, 20}));
    // A short list shows that an imbalance qualifies below the threshold. Cutting the first 28
    // rows shifts the indexes, so the key of the imbalance is shifted with them; what remains has
    // the increases 23, 24, 9, 3 and 99.
    const QList<int> few = analysis::chartedDevices(rows.mid(28), {{unbalanced - 28, QString()}}, 10);
    EXPECT_EQ(few, (QList<int>{1, 0, unbalanced - 28}));
}

TEST(ReportSteps, DevicesRisenInASpanAreCountedOnce)
{
    // Stamps as plain numbers: only their order matters here.
    const QList<analysis::Rise> rises{{10, 1}, {20, 2}, {20, 1}, {30, 3}, {40, 1}};
    // Spans are open at the start and closed at the end. In (10, 20] device 1 counts through its
    // rise at 20, not the one at 10, and device 2 through its own at 20, which makes 2.
    struct Case {
        analysis::Stamp after, upTo;
        int devices;
    } cases[] = {
        {0, 40, 3},  {5, 45, 3},  // device 1 rose three times
        {10, 20, 2},  // a rise at the start does not count, one at the end does
        {0, 10, 1},  {20, 30, 1}, {20, 25, 0}, {40, 50, 0}, {0, 5, 0},
    };
    QList<analysis::Span> spans;
    for (const Case& c : cases)
        spans.prepend({c.after, c.upTo});  // in no order
    const QList<int> counts = analysis::devicesRisenIn(rises, spans);
    ASSERT_EQ(counts.size(), spans.size());
    for (int i = 0; i < spans.size(); ++i) {
        // The spans were prepended, so they lie in the reverse of the cases' order, and result i
        // belongs to the case counted from the end. The result must follow the order of the spans
        // given, whatever order they are worked through in.
        const Case& c = cases[spans.size() - 1 - i];
        EXPECT_EQ(counts[i], c.devices) << "(" << c.after << ", " << c.upTo << "]";
    }
    // A line without rises still gets a zero for each span, not an empty list.
    EXPECT_EQ(analysis::devicesRisenIn({}, {{0, 10}}), QList<int>{0});
}

// The rises a device keeps tell every span of at least `days` days, wherever
// it lies, apart as all of its rises would: random rises of a few devices,
// every day of a year, against spans of `days` days and longer.
TEST(ReportSteps, RiseTrailsCountAsEveryRiseForSpansOfTheDaysOrLonger)
{
    const Stamp first = 20240101000000;
    // A negative number of days makes daysBefore go forward. The added 10000 is one hour in a
    // packed stamp, so day(4) is 2024-01-05 01:00:00; the differing hours keep the gaps between
    // rises from all being whole days.
    const auto day = [&](int n) { return analysis::daysBefore(first, -n) + (n % 3) * 10000; };
    // The fixed seed gives the same rises in each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the shift drops the low bits, which are the least random
    // in a generator of this kind.
    quint32 seed = 12345;
    const auto next = [&](quint32 below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (const int days : {1, 7, 30}) {
        SCOPED_TRACE(days);
        QList<analysis::Rise> every;
        QList<analysis::Rise> kept;
        for (int device = 0; device < 5; ++device) {
            analysis::RiseTrail trail;
            int d = 0;
            // Each step is at least one day, so the moments rise as RiseTrail::add requires.
            // Device 0 rises every one to three days, close enough for the trail to drop many; the
            // others may pause for up to twenty.
            while ((d += 1 + int(next(device == 0 ? 3 : 20))) < 365) {
                every << analysis::Rise{day(d), device};
                // With 7 days and rises on days 1, 3, 5, 9 and 11 at the same hour, 5 replaces 3
                // because it is within 7 days of 1, 9 is kept as it is not, and 11 replaces 9
                // because it is within 7 days of 5. Days 1, 5 and 11 remain.
                trail.add(day(d), days);
            }
            for (const Stamp s : trail.stamps())
                kept << analysis::Rise{s, device};
            if (device == 0) {
                // The bound is about two kept rises for each `days` of the year, plus two for the
                // ends. Without it a trail that kept everything would pass the comparison below
                // too.
                EXPECT_LT(trail.stamps().size() * size_t(days), 2 * 365 + 2 * size_t(days)) << "a few per `days`";
            }
        }
        const auto byTime = [](const analysis::Rise& a, const analysis::Rise& b) { return a.stamp < b.stamp; };
        // devicesRisenIn needs its rises in time order, and both lists were filled one device
        // after another.
        std::stable_sort(every.begin(), every.end(), byTime);
        std::stable_sort(kept.begin(), kept.end(), byTime);
        QList<analysis::Span> spans;
        // Spans start before the first rise and run past the last one. None is shorter than
        // `days`, because a shorter span could hold a dropped rise and neither of the kept ones
        // around it.
        for (int from = -3; from < 370; ++from)
            for (const int length : {days, days + 1, 2 * days + 5})
                spans << analysis::Span{day(from), analysis::daysBefore(day(from), -length)};
        EXPECT_EQ(analysis::devicesRisenIn(kept, spans), analysis::devicesRisenIn(every, spans));
    }
}

TEST(ReportSteps, StillRunFindsTheReadingTheJudgementStartsFrom)
{
    const auto stamp = [](const char* text) { return stampFromText(QString::fromUtf8(text)); };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> readings;  // moment, rose
        const char* since;  // null: none
    } cases[] = {
        {"daily, never rose: exactly 30 days back counts", {}, "2024-01-31 09:00:00"},
        {"rose within the 30 days", {{"2024-02-15 09:00:00", true}}, nullptr},
        {"rose at the reading 30 days back", {{"2024-01-31 09:00:00", true}}, "2024-01-31 09:00:00"},
        {"a fall is no rise", {{"2024-02-15 09:00:00", false}}, "2024-01-31 09:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        analysis::StillRun run;
        // A map keyed by stamp lets a case replace the daily reading of the same moment instead of
        // adding a second one, and hands the readings over in time order, as StillRun::add
        // requires.
        QMap<analysis::Stamp, bool> readings;
        for (QDate d(2024, 1, 1); d <= QDate(2024, 3, 1); d = d.addDays(1))
            readings.insert(analysis::packStamp(d, 9), false);
        for (const auto& [at, rose] : c.readings)
            readings.insert(stamp(at), rose);
        // The days given here must be those later asked of since: add drops moments that a
        // judgement over this many days can no longer need, and a longer one might miss them.
        for (auto it = readings.cbegin(); it != readings.cend(); ++it)
            run.add(it.key(), it.value(), 30);
        // Thirty days before 1 March 2024 is 31 January, as February has 29 days. A rise on 15
        // February clears the older moments and leaves none at or before that limit, while a rise
        // on 31 January is itself kept and counts.
        EXPECT_EQ(run.since(stamp("2024-03-01 09:00:00"), 30), c.since ? stamp(c.since) : 0);
    }
    // Its readings go back just 15 days, too short to tell whether the counter stood still, so the
    // answer is 0 although the count did not rise.
    analysis::StillRun young;
    young.add(stamp("2024-02-15 09:00:00"), false, 30);
    young.add(stamp("2024-03-01 09:00:00"), false, 30);
    EXPECT_EQ(young.since(stamp("2024-03-01 09:00:00"), 30), 0);  // not judged
}

TEST(ReportSteps, DaysBackAndBetween)
{
    EXPECT_EQ(analysis::daysBefore(20240301090000, 1), 20240229090000);
    // The span holds 29 February 2024, so 365 days back from 1 February 2025 ends on 2 February
    // and not on the 1st.
    EXPECT_EQ(analysis::daysBefore(20250201090000, 365), 20240202090000);
    // An offset far beyond the calendar must give 0 and not wrap round to some other date.
    EXPECT_EQ(analysis::daysBefore(20250201090000, 2000000000), 0);  // before the calendar: no moment
    EXPECT_EQ(analysis::daysBetween(20231201090000, 20250201090000), 428);
    // Days between are full 24-hour days: one second short of a day is 0, however the dates
    // differ.
    EXPECT_EQ(analysis::daysBetween(20240101100000, 20240102095959), 0);
    EXPECT_EQ(analysis::daysBetween(20240101100000, 20240102100000), 1);
    EXPECT_EQ(analysis::daysBefore(10001231235959, -1), 10010101235959);
    // A stamp is a plain number without leading zeros, so crossing into year 999 leaves it a digit
    // shorter, just as year 10000 makes it a digit longer.
    EXPECT_EQ(analysis::daysBefore(10000101000000, 1), 9991231000000);
    EXPECT_EQ(analysis::daysBefore(101000000, 1), 0);  // year 0 is no year
    EXPECT_EQ(analysis::daysBefore(10102000000, 31), 0);  // nor the days before 0001-01-01
    EXPECT_EQ(analysis::daysBefore(99991231120000, -1), 100000101120000);
    EXPECT_EQ(analysis::daysBefore(20230229090000, 1), 0);  // no such date: no moment
}

TEST(ReportSteps, DaysBackAndBetweenAgreeWithTheCalendar)
{
    // Across leap years, century years and the year 2000, back and forth by
    // the spans a judgement of stillness uses.
    const int offsets[] = {-366, -365, -60, -1, 0, 1, 28, 29, 30, 59, 60, 365, 366, 730, 1461, 36524, 146097};
    for (QDate day(1599, 12, 1); day <= QDate(2101, 3, 31); day = day.addDays(7)) {
        // A time of day other than midnight shows that moving by days leaves the hour, minute and
        // second alone.
        const Stamp stamp = analysis::packStamp(day, 13, 5, 9);
        for (const int days : offsets) {
            SCOPED_TRACE(day.toString(Qt::ISODate).toStdString() + " " + std::to_string(days));
            const QDate back = day.addDays(-days);
            // QDate serves as the reference. ASSERT stops at the first mismatch, where EXPECT
            // could report many thousands of them.
            ASSERT_EQ(analysis::daysBefore(stamp, days), analysis::packStamp(back, 13, 5, 9));
            if (back < day) {
                // Starting one second later in the day than the end leaves the last day
                // incomplete, hence one day fewer. Starting at midnight adds about 13 hours, which
                // do not make another day.
                ASSERT_EQ(analysis::daysBetween(analysis::packStamp(back, 13, 5, 10), stamp), days - 1);
                ASSERT_EQ(analysis::daysBetween(analysis::packStamp(back), stamp), days);
            }
        }
    }
}

TEST(Tally, ReadingsWithoutAMomentAreCountedNamedAndLeftOut)
{
    analysis::Tally tally(kMarch, {}, {{"P1", "1", "T1", "A"}});
    tally.add("P1", at("2024-03-02 00:00:00", 0));
    // Five more than can be named, so the total and the list of names must part: the first goes on
    // counting, the second stops at its limit.
    for (int i = 0; i < analysis::kMaxUnreadableNamed + 5; ++i)
        tally.add("P1", Reading{0, 150, "正常", "2024-03-31 10:00:00"});
    tally.add("P1", at("2024-03-10 00:00:00", 100));
    const analysis::Report r = tally.finish(10);
    EXPECT_EQ(r.unreadable, analysis::kMaxUnreadableNamed + 5);
    ASSERT_EQ(r.unreadableNamed.size(), analysis::kMaxUnreadableNamed);
    EXPECT_EQ(r.unreadableNamed[0].product, "P1");
    EXPECT_EQ(r.unreadableNamed[0].text, "2024-03-31 10:00:00");
    EXPECT_EQ(r.devices[0].track.startCount, 0);
    EXPECT_EQ(r.devices[0].track.increase, 100);
    EXPECT_EQ(r.devices[0].track.readings, 2);
}

// Unreadable times are named in the order of their text, then of their id,
// then as they came, whatever order they came in: the first of them kept
// while more than can be named go by.
TEST(Tally, UnreadableTimesNamedInTheOrderOfTheirTextAndId)
{
    const int n = 3 * analysis::kMaxUnreadableNamed + 7;
    analysis::Tally tally(kMarch, {}, {{"P1", "1", "T1", "A"}});
    QStringList expected;
    for (int i = n - 1; i >= 0; --i) {
        // Texts from the last day back, five readings of each text with ids
        // that fall; every seventh without an id, after those with one.
        const QString text = QStringLiteral("2024-03-%1 10:00:00").arg(30 - i / 5 % 25, 2, 10, QChar(u'0'));
        // The product differs for each reading, so its name alone tells which reading was kept.
        // Most of them are not in the register, which does not keep them from being named.
        const QString product = QStringLiteral("P%1").arg(i);
        Reading r{0, 1, "正常", text};
        // The ids other than 0 are positive, so among readings of the same text those with id 0
        // come first in the expected order.
        r.id = i % 7 == 0 ? 0 : 10 * n - i;
        tally.add(product, r);
    }
    struct Named {
        QString text;
        qint64 id;
        int came;
        QString product;
    };
    std::vector<Named> all;
    // Text, id and product repeat the formulas of the feeding loop, and came counts in the same
    // direction, so a change to one loop has to be made in the other.
    for (int i = n - 1, came = 0; i >= 0; --i, ++came)
        all.push_back({QStringLiteral("2024-03-%1 10:00:00").arg(30 - i / 5 % 25, 2, 10, QChar(u'0')),
                       i % 7 == 0 ? 0 : 10 * n - i, came, QStringLiteral("P%1").arg(i)});
    // std::tie compares the text first, then the id, then the arrival, which settles readings of
    // the same text that both have id 0.
    std::sort(all.begin(), all.end(), [](const Named& a, const Named& b) {
        return std::tie(a.text, a.id, a.came) < std::tie(b.text, b.id, b.came);
    });
    const analysis::Report r = tally.finish();
    EXPECT_EQ(r.unreadable, n);
    ASSERT_EQ(r.unreadableNamed.size(), analysis::kMaxUnreadableNamed);
    for (int k = 0; k < analysis::kMaxUnreadableNamed; ++k) {
        ASSERT_EQ(r.unreadableNamed[k].product, all[size_t(k)].product) << k;
        ASSERT_EQ(r.unreadableNamed[k].text, all[size_t(k)].text) << k;
    }
}

// Like the period's query, a time that is not a moment is compared as stored
// text with the first day's 'YYYY-MM-DD 00:00:00' and the day after the last's:
// only those within are counted and named, however long before the period
// the others were taken.
TEST(Tally, ReadingsWithoutAMomentNamedOnlyWhenTheirTextFallsInThePeriod)
{
    // The text is compared character by character, not read as a date, so impossible days and
    // hours can fall inside. The empty text sorts before the first day, and the last text after
    // the end, as its characters come after the digits.
    struct Case {
        const char* text;
        bool named;
    } cases[] = {
        {"2019-02-30 08:00:00", false},  // years before
        {"2024-02-30 08:00:00", false},  // the month before
        {"2024-03-01 ", false},  // sorts before 00:00:00 of the first day
        {"2024-03-01 24:00:00", true},
        {"2024-03-01 0:00", true},
        {"2024-03-31 25:00:00", true},
        {"2024-03-32 00:00:00", true},  // still before '2024-04-01 00:00:00'
        {"2024-04-01 24:00:00", false},
        {"2024/03/15 10:00:00", false},  // '/' sorts after '-': after the period
        {"", false},
        {"三月", false},
    };
    for (const Case& c : cases) {
        // A new tally for each case keeps the counts from adding up across cases.
        analysis::Tally tally(kMarch, {}, {{"P1", "1", "T1", "A"}});
        tally.add("P1", at("2024-03-02 00:00:00", 7));
        tally.add("P1", Reading{0, 150, "正常", QString::fromUtf8(c.text)});
        const analysis::Report r = tally.finish(10);
        EXPECT_EQ(r.unreadable, c.named ? 1 : 0) << c.text;
        ASSERT_EQ(r.unreadableNamed.size(), c.named ? 1 : 0) << c.text;
        if (c.named) {
            EXPECT_EQ(r.unreadableNamed[0].text, QString::fromUtf8(c.text));
        }
        EXPECT_EQ(r.devices[0].track.readings, 1) << c.text;  // never a reading of the period's sums
    }
}

// A counter stuck since January while two others of its line rose before its
// last reading, and a third after it: the same whether the readings come in
// time order or one product after another.
TEST(Tally, StillCounterJudgedAlikeInterleavedOrGrouped)
{
    const QList<analysis::Device> devices{
        {"S", "1", "T1", "A"}, {"M1", "1", "T2", "A"}, {"M2", "1", "T3", "A"}, {"M3", "1", "T4", "A"}};
    // S has the same count of 5 on 1 January and 10 March. Between the two M3 rises on 15 January
    // and M2 on 2 March, which makes 2 devices; M1 rises on 20 March, too late to count.
    const std::pair<const char*, Reading> readings[] = {
        {"M3", at("2023-12-01 00:00:00", 1)}, {"S", at("2024-01-01 00:00:00", 5)},
        {"M3", at("2024-01-15 00:00:00", 3)},  // rose before the period
        {"M2", at("2024-02-01 00:00:00", 1)}, {"M2", at("2024-03-02 00:00:00", 2)},  // in it
        {"M1", at("2024-03-05 00:00:00", 1)}, {"S", at("2024-03-10 00:00:00", 5)},
        {"M1", at("2024-03-20 00:00:00", 2)},  // after S's last reading
    };
    analysis::Tally interleaved(kMarch, {}, devices, 30);
    for (const auto& [product, r] : readings)
        interleaved.add(QString::fromUtf8(product), r);
    analysis::Tally grouped(kMarch, {}, devices, 30);
    // S comes first here, before any rise of its line has been read, so this order fails if
    // stillness is judged while reading instead of at the finish.
    for (const char* p : {"S", "M1", "M2", "M3"}) {
        for (const auto& [product, r] : readings) {
            if (qstrcmp(product, p) == 0)
                grouped.add(QString::fromUtf8(product), r);
        }
    }
    for (const analysis::Tally* tally : {&interleaved, &grouped}) {
        QStringList still;
        // The loop takes a member of the returned Report directly, which keeps the whole Report
        // alive until the loop ends. Going through a function that returns a reference into it
        // would not.
        for (const Finding& f : tally->finish(10).findings) {
            if (f.kind == FindingKind::Still)
                still << f.product + ": " + f.detail;
        }
        // From 1 January to 10 March 2024 are 30 days to 31 January, 30 more to 1 March and 9
        // more, 69 in all.
        EXPECT_EQ(still, QStringList{"S: 自 2024-01-01 起 69 天未动作，计数 5，同线路 2 台设备期间有动作"});
    }
}

}  // namespace
