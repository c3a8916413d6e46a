// The analysis's own pieces: what the tally keeps while it reads, and the
// steps of a report in the order Tally::finish takes them, each of which
// stands on its own (and is tested so). Devices are addressed by their index
// in the device rows.
#pragma once

#include "PeriodSummary.h"
#include "Rules.h"
#include "Tracks.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <vector>

namespace analysis {

// A counter's readings with a count since it last rose, kept only as far back
// as a judgement of stillness over `days` days can reach: the latest one at
// least `days` before the newest, and those after it. So a counter read every
// day keeps about `days` moments, one that rises keeps one.
class StillRun {
public:
    // The next reading with a count, in time order; rose: its count is above
    // the one before.
    void add(Stamp stamp, bool rose, int days);
    // The latest reading at least `days` before `last` (the newest), when the
    // count has not risen after it; 0 when there is none.
    Stamp since(Stamp last, int days) const;
    // The same, with the moment `days` before the newest worked out by the
    // caller: the latest reading at or before limit.
    Stamp latestUpTo(Stamp limit) const;
    bool empty() const { return m_stamps.empty(); }

private:
    std::vector<Stamp> m_stamps;  // not a QList: no shared header to visit for every reading
    Stamp m_dropFrom = 0;  // when the first moment can go; 0: not worked out
};

// A device's rises in the period as far as the still-counter rule can tell
// them apart: that rule asks whether a device rose within a span of at least
// `days` days, and a span that holds a rise lying between two kept ones at
// most `days` apart holds one of those two. So each new rise takes the place
// of the last one kept while the one before that is that near, and a device
// keeps about two rises for each `days` of the period however often it rose.
class RiseTrail {
public:
    // The next rise, in time order.
    void add(Stamp stamp, int days);
    const std::vector<Stamp>& stamps() const { return m_stamps; }

private:
    std::vector<Stamp> m_stamps;
    Stamp m_reach = 0;  // `days` after the last kept but one; 0: not worked out
};

// A product number read but not in the register, over the period.
struct UnregisteredProduct {
    QString product;
    Track track;
};

// A device's count rose at a moment; device, a small number from 0 up, tells
// the devices of a line apart.
struct Rise {
    Stamp stamp = 0;
    int device = 0;
};

// The lines in the order the report lists them: the line table's rows (the
// first row of an id wins), then the ids the register uses that the table
// lacks.
class LineOrder {
public:
    LineOrder(const QList<Line>& table, const QList<Device>& devices);
    const QList<Line>& lines() const { return m_lines; }
    int indexOf(const QString& id) const { return m_index.value(id, -1); }
    // The line's name, or its id when it has none.
    QString nameOf(const QString& id) const;

private:
    QList<Line> m_lines;
    QHash<QString, int> m_index;
};

// The devices listed (indexes into devices; lineNames[k]: the name of
// listed[k]'s line) by line name, line id, tower, phase and product ("T2"
// before "T10"), as positions in listed: the first, then the second, ...
// (the order depends on the register alone, not on the readings, so a tally
// works it out once).
QList<int> deviceOrder(const QList<Device>& devices, const QList<int>& listed, const QStringList& lineNames);

// A tower (a line's id and a tower's name) with its devices of phases A, B
// and C, the letters taken without regard to case, as indexes into the rows;
// devices of other phases play no part. The grouping depends on the register
// alone, so a tally makes it once.
struct TowerPhases {
    std::vector<int> phase[3];
};
std::vector<TowerPhases> towersOf(const QList<DeviceRow>& rows);
// The same of the devices listed (indexes into devices), the rows in that order.
std::vector<TowerPhases> towersOf(const QList<Device>& devices, const QList<int>& listed);

// The towers whose three phases disagree: only where each of A, B and C has
// exactly one device read in the period. Each device whose phase stands out,
// with the tower's three increases as its detail. towers: towersOf(rows).
QHash<int, QString> imbalancedPhases(const QList<DeviceRow>& rows, const std::vector<TowerPhases>& towers);

// For each span (after, upTo], how many devices have a rise in it.
// rises: in time order.
struct Span {
    Stamp after = 0;
    Stamp upTo = 0;
};
QList<int> devicesRisenIn(const QList<Rise>& rises, const QList<Span>& spans);

// The counters that stood still while their line moved: a device read in the
// period whose count has not risen from its stillSince to its last reading
// with a count, while at least one other device of its line rose between the
// two moments. Each, with the date since when, the days, its count and how
// many devices of the line rose meanwhile as its detail.
// rowLines: the line of each row, an index into rises; rises: for each line
// with a device with a stillSince, the rises of the line's devices that can
// fall between the two moments, in time order (each device's last before the
// period and all in it).
QHash<int, QString> stillCounters(const QList<DeviceRow>& rows, const std::vector<int>& rowLines,
                                  const std::vector<QList<Rise>>& rises);

// The findings of the registered devices, in the rows' order and one
// device's own in the order of FindingKind (so, when the rows are in the
// devices' order, already as sortedFindings puts them); flagged, when given:
// for each row, whether it has one. And those of the product numbers read in
// the period that the register lacks.
QList<Finding> deviceFindings(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances,
                              const QHash<int, QString>& stills, qint64 jump, std::vector<bool>* flagged = nullptr);
QList<Finding> unregisteredFindings(const QList<UnregisteredProduct>& products);

// Findings in the devices' order, the unregistered last; one device's own in
// the order of FindingKind.
QList<Finding> sortedFindings(const QList<Finding>& findings);

// One row per line of the order, then "未登记设备" (zeros when none of those
// was read in the period, so the rows never move). rowLines: each row's line,
// an index into the order; flagged: whether each row has a finding (a device
// counts once however many it has).
QList<SummaryRow> summaryRows(const LineOrder& lines, const QList<DeviceRow>& rows, const std::vector<int>& rowLines,
                              const std::vector<bool>& flagged, const QList<UnregisteredProduct>& unregistered);
SummaryRow totalRow(const QList<SummaryRow>& rows);

// Per line of the order, its rises in each of the months (YYYYMM).
QList<LineMonths> monthlyIncrease(const LineOrder& lines, const QHash<QString, QMap<int, qint64>>& rises,
                                  const QList<int>& months);

// The devices that get a chart: read, and flagged for a jump or an unbalanced
// phase; the largest increase first, then in the rows' order; at most
// kMaxDeviceCharts.
QList<int> chartedDevices(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances, qint64 jump);

}  // namespace analysis
