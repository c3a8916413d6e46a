// What the analysis knows of the register and of one device over a period:
// the lines and devices as registered, a reading as it comes, and the track
// the readings of one device leave.
#pragma once

#include "Stamps.h"

#include <QString>
#include <optional>

namespace analysis {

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
    qint64 id = 0;  // the row's key: with stamp 0, orders the readings of the same timeText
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
    // The same, with the period's bounds worked out once by the caller.
    Step add(Stamp begin, Stamp end, const Reading& reading);
};

// A registered device with its track.
struct DeviceRow {
    Device device;
    QString lineName;
    Track track;
    // The latest reading at least --still-days before the last one in the
    // period with a count, when the count has not risen since; 0: none.
    Stamp stillSince = 0;
};

}  // namespace analysis

// Their members move in memory as bytes: the lists of them grow by moving
// their memory rather than copying each one, which for a register of tens
// of thousands is a good part of loading it.
Q_DECLARE_TYPEINFO(analysis::Line, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(analysis::Device, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(analysis::DeviceRow, Q_RELOCATABLE_TYPE);
