// The analysis of a period's readings: what a technician works out by hand
// (the rise of each counter, the counters that jumped, the towers whose three
// phases disagree, counters that went back, counters that stood still while
// their line moved, batteries to replace, devices nobody read, readings of
// unregistered devices).
//
// A Tally takes the register, then the readings one at a time, in time order
// for each product (products may interleave), so memory stays bounded by the
// register and the products read, never by the readings; its finish makes
// the Report.
#pragma once

#include "PeriodSummary.h"
#include "Rules.h"
#include "Tracks.h"

#include <QList>
#include <QString>
#include <memory>

namespace analysis {

class Tally {
public:
    // lines: the power lines in the table's order; devices: the register (a
    // product number registered twice counts at its first row). stillDays is
    // given here, not to finish: it bounds what the tally keeps while it reads.
    Tally(const Period& period, const QList<Line>& lines, const QList<Device>& devices,
          int stillDays = kDefaultStillDays);
    ~Tally();
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    // The readings of each product come in time order (those of different
    // products may interleave), from any time before the period on; readings
    // at or after the period's end are ignored. Readings without a moment
    // (stamp 0) are counted and named only, and only when their timeText falls
    // in the period as text, as a query of the period selects it: at or after
    // 'YYYY-MM-DD 00:00:00' of its first day, before that of the day after its
    // last.
    // Unreadable ones are named in the order of their timeText, then of
    // their id, then as they came.
    void add(const QString& product, const Reading& reading);

    // The same, with the product given by its key: a reader that knows its
    // products by the key saves looking the text up for every reading.
    int keyOf(const QString& product);
    void add(int key, const Reading& reading);

    qint64 readingsSeen() const;

    Report finish(qint64 jump = kDefaultJump) const;

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace analysis
