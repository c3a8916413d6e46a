// The report's side of the database: the connection made as the window makes
// it (never creating anything), the line chosen by name as on the query page,
// and the readings streamed into the analysis, each product's in time order.
#pragma once

#include "ReportError.h"
#include "Tally.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>

namespace storage {
class TADOConnection;
}

namespace report {

// Connects to pathOrUri, or, when it is empty, to the path in the first line
// of startupFile (as the program reads sys.txt). Throws cli::EExitError(ExitDatabase).
void openDatabase(storage::TADOConnection& connection, const QString& pathOrUri,
                  const QString& startupFile = QStringLiteral("sys.txt"));

// The line id of a line name (the first row of that name), or an empty text
// for "所有" (every line). Throws cli::EExitError(ExitUnknownLine) when no line
// has that name.
QString lineIdFor(QSqlDatabase& db, const QString& lineName);

// The power lines in the table's order; only the chosen one when lineId is set.
QList<analysis::Line> loadLines(QSqlDatabase& db, const QString& lineId);

// The device register, of one line when lineId is set.
QList<analysis::Device> loadRegister(QSqlDatabase& db, const QString& lineId);

// A period's findings as the database's readings make them: worked out once,
// then brought up to date from the readings appended since (the collectors
// only append), which is what a long-running reader asks again and again.
class PeriodTally {
public:
    // Reads the lines and the register (of lineId's line when set) and every
    // reading up to the period's end. progress is called every 100,000
    // readings with the number read so far.
    // Throws cli::EExitError(ExitDatabase).
    PeriodTally(QSqlDatabase& db, const analysis::Period& period, const QString& lineId,
                int stillDays = analysis::kDefaultStillDays, const std::function<void(qint64)>& progress = {});
    ~PeriodTally();
    PeriodTally(const PeriodTally&) = delete;
    PeriodTally& operator=(const PeriodTally&) = delete;

    // Feeds the readings appended since (an id above every one read so far).
    // False when they cannot be added to what was worked out: one of them
    // comes before a reading already taken of its device, so the period
    // must be worked out anew; the tally is then left as it was. Rows
    // changed or removed are not seen here: the caller finds those out.
    // Throws cli::EExitError(ExitDatabase).
    bool catchUp(QSqlDatabase& db);

    analysis::Report finish(qint64 jump = analysis::kDefaultJump) const;
    qint64 readingsSeen() const;
    qint64 lastId() const;  // the largest id read; 0: none

private:
    struct State;
    std::unique_ptr<State> m;
};

struct Point {
    analysis::Stamp stamp = 0;
    qint64 count = 0;
};

// A device's counts for its chart: its last reading before the period, when
// there is one, then every reading in the period with a count.
QList<Point> deviceSeries(QSqlDatabase& db, const analysis::Period& period, const analysis::DeviceRow& device);

}  // namespace report
