// The inspection report's analysis: what a technician works out by hand from
// a period's readings (the rise of each counter, the counters that jumped,
// the towers whose three phases disagree, counters that went back, batteries
// to replace, devices nobody read, readings of unregistered devices).
//
// Pure functions over readings: the database side feeds a Tally one reading
// at a time, in time order for each product (products may interleave), so
// memory stays bounded by the register, never by the readings. The Tally's
// finish runs the named steps below, each of which stands on its own.
#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>
#include <optional>

namespace report {

// A moment as the decimal number YYYYMMDDhhmmss: ordered like time, cheap to
// read from the stored text 'YYYY-MM-DD HH:MM:SS', and its month is
// stamp / 100000000 (YYYYMM). 0 means "no moment".
using Stamp = qint64;

Stamp packStamp(const QDate& day, int hour = 0, int minute = 0, int second = 0);
// 'YYYY-MM-DD HH:MM:SS' or 'YYYY-MM-DDTHH:MM:SS...' (anything after the
// seconds is ignored); a date alone is 00:00. Returns 0 when it is not one.
Stamp stampFromText(QStringView text);
Stamp stampFromText(QByteArrayView text);  // the same, from the engine's bytes
QString stampText(Stamp stamp);  // 'YYYY-MM-DD HH:MM:SS'
inline int monthOf(Stamp stamp)
{
    return int(stamp / 100000000);
}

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
enum class FindingKind { Jump, Imbalance, Fallback, Battery, Unread, Unregistered };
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
    QString lastBattery;

    std::optional<qint64> startCount;  // where the rises are counted from
    std::optional<qint64> previous;  // the count before the next reading
    qint64 increase = 0;

    int falls = 0;
    Stamp fallStamp = 0;  // the first fall in the period
    qint64 fallCount = 0;
    qint64 fallPrevious = 0;

    // Feeds the next reading of this device (time order). Returns the rise
    // it adds to the increase (0 before the period, on a fall or no change).
    // Readings without a moment or at or after the period's end take no part.
    qint64 add(const Period& period, const Reading& reading);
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
};

// A reading whose time is not a real calendar moment.
struct UnreadableTime {
    QString product;
    QString text;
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

// The findings of the registered devices, and of the product numbers read in
// the period that the register lacks.
QList<Finding> deviceFindings(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances, qint64 jump);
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
    // product number registered twice counts at its first row).
    Tally(const Period& period, const QList<Line>& lines, const QList<Device>& devices);

    // The readings of each product come in time order (those of different
    // products may interleave); readings at or after the period's end are
    // ignored, readings without a moment (stamp 0) are counted and named only.
    void add(const QString& product, const Reading& reading);

    qint64 readingsSeen() const { return m_seen; }

    Report finish(qint64 jump) const;

private:
    // The registered devices, each product at its first row, with its track.
    QList<DeviceRow> deviceRows(const LineOrder& lines) const;

    Period m_period;
    QList<Line> m_lines;
    QList<Device> m_devices;
    QList<Track> m_tracks;
    QHash<QString, int> m_index;  // product -> device
    QList<UnregisteredProduct> m_unregistered;
    QHash<QString, int> m_unregisteredIndex;
    QHash<QString, QMap<int, qint64>> m_monthly;  // line id -> month -> rises
    qint64 m_unreadable = 0;
    QList<UnreadableTime> m_unreadableNamed;
    qint64 m_seen = 0;
};

}  // namespace report
