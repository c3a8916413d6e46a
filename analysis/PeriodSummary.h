// A period's findings as a whole: per line and in total, by month, and the
// devices worth a chart.
#pragma once

#include "Rules.h"
#include "Tracks.h"

#include <QList>
#include <QString>

namespace analysis {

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

// A reading whose time is not a real calendar moment.
struct UnreadableTime {
    QString product;
    QString text;
};

// At most this many devices get a chart of their own.
inline constexpr int kMaxDeviceCharts = 20;
// At most this many unreadable readings are named (all are counted): a table
// full of them must not fill the memory or the workbook.
inline constexpr int kMaxUnreadableNamed = 1000;

struct Report {
    Period period;
    qint64 jump = kDefaultJump;
    int stillDays = kDefaultStillDays;
    QList<SummaryRow> summary;  // one per line, then "未登记设备" (zeros when none)
    SummaryRow total;
    QList<Finding> findings;  // by line, tower, phase
    QList<DeviceRow> devices;  // by line, tower, phase
    QList<LineMonths> monthly;  // one per line of the summary
    QList<int> chartDevices;  // indexes into devices, largest increase first
    qint64 unreadable = 0;  // readings whose time is not a real calendar moment, in the period as text
    QList<UnreadableTime> unreadableNamed;  // the first kMaxUnreadableNamed of them
};

}  // namespace analysis
