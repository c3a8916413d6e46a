// The tables and the view the system relies on, for the database tool, the
// tests and the benchmarks. The program itself never creates or alters a
// schema: it works on any database that holds these objects and columns.
#pragma once

#include "SqlText.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

namespace storage {

namespace detail {
extern const char* const kSchemaSqlite;
extern const char* const kSchemaPostgres;
}  // namespace detail

enum class SchemaPart { TablesAndView, Indexes, All };

// The statements of our schema for an engine, in order.
QStringList schemaStatements(Engine engine, SchemaPart part = SchemaPart::All);

// Runs the statements on db. Throws EDatabaseError with the engine's message.
void createSchema(QSqlDatabase& db, SchemaPart part = SchemaPart::All);

// An object the system reads or writes, and the columns it uses.
struct RequiredObject {
    QString name;
    bool view = false;
    QStringList columns;
};
const QList<RequiredObject>& requiredObjects();

// What the database lacks, one entry a line: "table tab_cust_info",
// "column tab_id_name.ABC". Names match without regard to case. Empty when
// everything is there. Throws EDatabaseError when the catalogue cannot be read.
QStringList missingObjects(QSqlDatabase& db);
// The same for a list of objects of the caller's (a tool that writes more
// than the program does).
QStringList missingObjects(QSqlDatabase& db, const QList<RequiredObject>& objects);

// Opens a database for the tool and the tests (not for the program): an SQLite
// file, created when `create` is set, or a PostgreSQL URI. Throws
// EDatabaseError. Remove the connection with QSqlDatabase::removeDatabase.
QSqlDatabase openToolDatabase(const QString& pathOrUri, const QString& connectionName, bool create);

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
// Throws EDatabaseError.
DemoSummary fillDemo(QSqlDatabase& db, const DemoOptions& options);

}  // namespace storage
