// The inspection report's analysis: what a technician works out by hand from
// a period's readings (the rise of each counter, the counters that jumped,
// the towers whose three phases disagree, counters that went back, counters
// that stood still while their line moved, batteries to replace, devices
// nobody read, readings of unregistered devices).
//
// Pure functions over readings: the database side feeds a Tally one reading
// at a time, in time order for each product (products may interleave), so
// memory stays bounded by the register and the rises in the period (a few
// bytes each), never by the readings. The Tally's finish runs the named steps
// below, each of which stands on its own.
#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace report {

// A moment as the decimal number YYYYMMDDhhmmss: ordered like time, cheap to
// read from the stored text 'YYYY-MM-DD HH:MM:SS', and its month is
// stamp / 100000000 (YYYYMM). 0 means "no moment".
using Stamp = qint64;

Stamp packStamp(const QDate& day, int hour = 0, int minute = 0, int second = 0);
// A stored stamp in the forms storage::parseStampText reads (a date alone is
// 00:00; milliseconds are dropped). Returns 0 when it is not one.
Stamp stampFromText(QStringView text);
Stamp stampFromText(QByteArrayView text);  // the same, from the engine's bytes
QString stampText(Stamp stamp);  // 'YYYY-MM-DD HH:MM:SS'
inline int monthOf(Stamp stamp)
{
    return int(stamp / 100000000);
}
// The same time of day, days earlier.
Stamp daysBefore(Stamp stamp, int days);
// Whole days (24 hours each) from one moment to a later one.
qint64 daysBetween(Stamp from, Stamp to);

// Calendar dates, both whole days included: [from 00:00, the day after to 00:00).
struct Period {
    QDate from;
    QDate to;
    Stamp begin() const { return packStamp(from); }
    Stamp end() const { return packStamp(to.addDays(1)); }
    bool contains(Stamp s) const { return s >= begin() && s < end(); }
    QList<int> months() const;  // YYYYMM of every month the period touches
};

// The findings, in the order a row of one device lists them.
enum class FindingKind { Jump, Imbalance, Fallback, Still, Battery, Unread, Unregistered };
QString kindName(FindingKind kind);  // "放电次数突增", ...

struct Line {
    QString id;
    QString name;
};

struct Device {
    QString product;
    QString lineId;
    QString tower;
    QString phase;
};

struct Reading {
    Stamp stamp = 0;  // 0: its time is not a real calendar moment
    std::optional<qint64> count;  // a reading without a count takes no part in the rises
    QString battery;
    QString timeText{};  // with stamp 0 only: the time as stored, to name it
};

// One device over the period.
struct Track {
    bool hasBaseline = false;  // a reading before the period
    Stamp baselineStamp = 0;
    qint64 baselineCount = 0;

    qint64 readings = 0;  // in the period
    Stamp lastStamp = 0;  // last reading in the period
    std::optional<qint64> lastCount;
    Stamp lastCountStamp = 0;  // last reading in the period with a count
    QString lastBattery;

    std::optional<qint64> startCount;  // where the rises are counted from
    std::optional<qint64> previous;  // the count before the next reading
    qint64 increase = 0;

    int falls = 0;
    Stamp fallStamp = 0;  // the first fall in the period
    qint64 fallCount = 0;
    qint64 fallPrevious = 0;

    Stamp riseBefore = 0;  // the last reading before the period whose count rose

    struct Step {
        qint64 rise = 0;  // what it adds to the increase: 0 before the period, on a fall or no change
        bool rose = false;  // its count is above the one before, in the period or before it
    };
    // Feeds the next reading of this device (time order); readings without a
    // moment or at or after the period's end take no part.
    Step add(const Period& period, const Reading& reading);
};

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

private:
    std::vector<Stamp> m_stamps;  // not a QList: no shared header to visit for every reading
    Stamp m_dropFrom = 0;  // when the first moment can go; 0: not worked out
};

// The rules of the findings, on one device's numbers (for the tests and the report).
bool isJump(qint64 increase, qint64 jump);
// phase's increase against the other two phases of its tower.
bool isImbalanced(qint64 phase, qint64 other1, qint64 other2);

struct Finding {
    QString product;
    QString lineName;
    QString lineId;
    QString tower;
    QString phase;
    FindingKind kind = FindingKind::Jump;
    QString detail;
    Stamp lastStamp = 0;  // 0: none
};

struct DeviceRow {
    Device device;
    QString lineName;
    Track track;
    // The latest reading at least --still-days before the last one in the
    // period with a count, when the count has not risen since; 0: none.
    Stamp stillSince = 0;
};

// A reading whose time is not a real calendar moment.
struct UnreadableTime {
    QString product;
    QString text;
};

// A device's count rose at a moment; device tells the devices of a line apart.
struct Rise {
    Stamp stamp = 0;
    int device = 0;
};

struct SummaryRow {
    QString lineName;  // the line's name, or its id when the line table lacks it
    qint64 registered = 0;
    qint64 read = 0;
    qint64 readings = 0;
    qint64 increase = 0;
    qint64 flagged = 0;
};

struct MonthTotal {
    int month = 0;  // YYYYMM
    qint64 increase = 0;
};

struct LineMonths {
    QString lineName;
    QList<MonthTotal> months;
};

struct Report {
    Period period;
    qint64 jump = 10;
    int stillDays = 365;
    QList<SummaryRow> summary;  // one per line, then "未登记设备" when any
    SummaryRow total;
    QList<Finding> findings;  // by line, tower, phase
    QList<DeviceRow> devices;  // by line, tower, phase
    QList<LineMonths> monthly;  // one per line of the summary
    QList<int> chartDevices;  // indexes into devices, largest increase first
    qint64 unreadable = 0;  // readings whose time is not a real calendar moment
    QList<UnreadableTime> unreadableNamed;  // the first kMaxUnreadableNamed of them
};

// At most this many devices get a chart of their own.
inline constexpr int kMaxDeviceCharts = 20;
// At most this many unreadable readings are named (all are counted): a table
// full of them must not fill the memory or the workbook.
inline constexpr int kMaxUnreadableNamed = 1000;
// How long a counter stands still before it is flagged "长期未动作", in days.
inline constexpr int kDefaultStillDays = 365;

// Text order in which "T2" comes before "T10".
bool naturalLess(const QString& a, const QString& b);

// A product number read but not in the register, over the period.
struct UnregisteredProduct {
    QString product;
    Track track;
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

// The steps of a report, in the order Tally::finish takes them. Devices are
// addressed by their index in the device rows.

// Devices by line name, line id, tower, phase and product ("T2" before "T10").
QList<DeviceRow> sortedDevices(const QList<DeviceRow>& rows);

// The towers whose three phases disagree: only where each of A, B and C has
// exactly one device read in the period, the letters taken without regard to
// case. Each device whose phase stands out, with the tower's three increases
// as its detail.
QHash<int, QString> imbalancedPhases(const QList<DeviceRow>& rows);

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
// rises: for the line of each device with a stillSince, the rises of the
// line's devices that can fall between the two moments, in time order (each
// device's last before the period and all in it).
QHash<int, QString> stillCounters(const QList<DeviceRow>& rows, const QHash<QString, QList<Rise>>& rises);

// The findings of the registered devices, and of the product numbers read in
// the period that the register lacks.
QList<Finding> deviceFindings(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances,
                              const QHash<int, QString>& stills, qint64 jump);
QList<Finding> unregisteredFindings(const QList<UnregisteredProduct>& products);

// Findings in the devices' order, the unregistered last; one device's own in
// the order of FindingKind.
QList<Finding> sortedFindings(const QList<Finding>& findings);

// One row per line of the order, then "未登记设备" when any of those was read
// in the period; a device counts once as flagged however many findings it has.
QList<SummaryRow> summaryRows(const LineOrder& lines, const QList<DeviceRow>& rows, const QList<Finding>& findings,
                              const QList<UnregisteredProduct>& unregistered);
SummaryRow totalRow(const QList<SummaryRow>& rows);

// Per line of the order, its rises in each of the months (YYYYMM).
QList<LineMonths> monthlyIncrease(const LineOrder& lines, const QHash<QString, QMap<int, qint64>>& rises,
                                  const QList<int>& months);

// The devices that get a chart: read, and flagged for a jump or an unbalanced
// phase; the largest increase first, then in the rows' order; at most
// kMaxDeviceCharts.
QList<int> chartedDevices(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances, qint64 jump);

// The report's tally of readings: takes the register, then the readings one
// at a time, and makes the report.
class Tally {
public:
    // lines: the power lines in the table's order; devices: the register (a
    // product number registered twice counts at its first row). stillDays is
    // given here, not to finish: it bounds what the tally keeps while it reads.
    Tally(const Period& period, const QList<Line>& lines, const QList<Device>& devices,
          int stillDays = kDefaultStillDays);

    // The readings of each product come in time order (those of different
    // products may interleave), from any time before the period on; readings
    // at or after the period's end are ignored, readings without a moment
    // (stamp 0) are counted and named only.
    void add(const QString& product, const Reading& reading);

    qint64 readingsSeen() const { return m_seen; }

    Report finish(qint64 jump) const;

private:
    // The registered devices, each product at its first row, with its track.
    QList<DeviceRow> deviceRows() const;
    // The rises stillCounters needs, for the lines of the rows with a stillSince.
    QHash<QString, QList<Rise>> risesOfStillLines(const QList<DeviceRow>& rows) const;

    Period m_period;
    Stamp m_end;  // the period's end, worked out once
    int m_stillDays;
    QList<Device> m_devices;
    LineOrder m_lines;
    QList<int> m_lineOf;  // device -> its line in m_lines
    QList<Track> m_tracks;
    QList<StillRun> m_stillRuns;
    QHash<QString, int> m_index;  // product -> device
    QList<UnregisteredProduct> m_unregistered;
    QHash<QString, int> m_unregisteredIndex;
    QHash<QString, QMap<int, qint64>> m_monthly;  // line id -> month -> rises
    QList<QList<Rise>> m_rises;  // line -> rises in the period (device: its index)
    qint64 m_unreadable = 0;
    QList<UnreadableTime> m_unreadableNamed;
    qint64 m_seen = 0;
};

}  // namespace report
