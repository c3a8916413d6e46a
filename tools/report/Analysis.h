// The inspection report's analysis: what a technician works out by hand from
// a period's readings (the rise of each counter, the counters that jumped,
// the towers whose three phases disagree, counters that went back, batteries
// to replace, devices nobody read, readings of unregistered devices).
//
// Pure functions over readings: the database side feeds a Collector one
// reading at a time, in time order for each product (products may
// interleave), so memory stays bounded by the register, never by the readings.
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
// A stored stamp in the forms storage::parseStampText reads (a date alone is
// 00:00; milliseconds are dropped). Returns 0 when it is not one.
Stamp stampFromText(QStringView text);
Stamp stampFromText(QByteArrayView text);  // the same, from the engine's bytes
QString stampText(Stamp stamp);  // 'YYYY-MM-DD HH:MM:SS'
inline int monthOf(Stamp stamp)
{
    return int(stamp / 100000000);
}
inline QDate dateOf(Stamp stamp)
{
    return QDate(int(stamp / 10000000000), int(stamp / 100000000 % 100), int(stamp / 1000000 % 100));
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
    Stamp stamp = 0;
    std::optional<qint64> count;  // a reading without a count takes no part in the rises
    QString battery;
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
};

// At most this many devices get a chart of their own.
inline constexpr int MaxDeviceCharts = 20;

// Text order in which "T2" comes before "T10".
bool naturalLess(const QString& a, const QString& b);

// Takes the register and the readings and makes the report.
class Collector {
public:
    // lines: the power lines in the table's order; devices: the register (a
    // product number registered twice counts at its first row).
    Collector(const Period& period, const QList<Line>& lines, const QList<Device>& devices);

    // The readings of each product come in time order (those of different
    // products may interleave); readings at or after the period's end are
    // ignored.
    void add(const QString& product, const Reading& reading);

    qint64 readingsSeen() const { return m_seen; }

    Report finish(qint64 jump) const;

private:
    struct Unregistered {
        QString product;
        Track track;
    };

    Period m_period;
    QList<Line> m_lines;
    QList<Device> m_devices;
    QList<Track> m_tracks;
    QHash<QString, int> m_index;  // product -> device
    QList<Unregistered> m_unregistered;
    QHash<QString, int> m_unregisteredIndex;
    QHash<QString, QMap<int, qint64>> m_monthly;  // line id -> month -> rises
    qint64 m_seen = 0;
};

}  // namespace report
