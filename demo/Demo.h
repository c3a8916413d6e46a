// The demo network of the database tool: a dozen power lines, their devices
// and years of readings that look like a real network's, with a few faults
// planted where the inspection report should find them, so that the record
// page, the export and the report show what they would show in the field.
#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QStringList>
#include <optional>

namespace demo {

struct DemoOptions {
    int readings = 100000;
    // Unset: as many devices as the readings cover in rounds every two months
    // over two years (demoDeviceCount).
    std::optional<int> devices;
    quint32 seed = 20170102;
    QDateTime now = QDateTime::currentDateTime();
};

// The faults planted in a demo, each a list of product numbers. A fault is
// listed only when the readings show it (a demo too small or too short to
// show one leaves its list empty).
struct DemoFaults {
    QStringList jumps;  // a rise of 12 to 30 at one reading of the last five months
    QStringList lonePhases;  // one phase of a tower rising alone over the last five months
    // A counter that stopped over 18 months ago and still stands at its last
    // reading, a year or more after an earlier one, while its line rose.
    QStringList stuck;
    QStringList replaced;  // a counter replaced in the last five months: back to 0, 1 or 2
    QStringList batteries;  // a battery warning from a moment of the last five months on
    QStringList unread;  // the three phases of towers left out of the rounds for over half a year
    QStringList unregistered;  // read in a line's rounds, but not in the register
};

struct DemoSummary {
    int devices = 0;
    int readings = 0;
    DemoFaults faults;
};

// The number of devices a demo registers: options.devices, or when unset
// three per tower, about one for every 35 readings, at least one tower a line.
int demoDeviceCount(const DemoOptions& options);

// Fills an empty database that has our schema's tables with a demo network:
// a dozen power lines, devices with 12-digit product numbers 20YYMMDDSSSS
// (the day of manufacture and a serial), three phases to a tower, one
// customer, and exactly `readings` discharge readings up to `now`, in time
// order, as patrols take them:
// - each line is read in rounds, tower after tower within a day or two,
//   every one to three months (more often when the readings outnumber what
//   two years of such rounds give; a shorter, recent time when they are
//   fewer);
// - counters only rise: in the thunderstorm months storm days raise most
//   towers of a line by one to three (the three phases alike), twice in May
//   to early July and twice in August and September, so that every tower
//   rises within any 343 days and no tower by ten or more within any nine
//   months; the rest of the year is quiet;
// - the faults of DemoFaults are planted on a few devices each (0.4 %).
// The same options give the same data. Indexes are built after the load.
// Writes the readings through storage::ReadingAppender. Throws
// storage::EDatabaseError.
DemoSummary fillDemo(QSqlDatabase& db, const DemoOptions& options);

}  // namespace demo
