// The report's side of the database: the connection made as the window makes
// it (never creating anything), the line chosen by name as on the query page,
// and the readings streamed in time order into the analysis.
#pragma once

#include "Analysis.h"
#include "ReportError.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>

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
QList<Line> loadLines(QSqlDatabase& db, const QString& lineId);

// The device register, of one line when lineId is set.
QList<Device> loadRegister(QSqlDatabase& db, const QString& lineId);

// Feeds every reading up to the period's end (of the chosen line's devices
// when lineId is set) to the tally, in time order.
// progress is called every 100,000 readings with the number read so far.
void streamReadings(QSqlDatabase& db, const Period& period, const QString& lineId, Tally& tally,
                    const std::function<void(qint64)>& progress = {});

struct Point {
    Stamp stamp = 0;
    qint64 count = 0;
};

// A device's counts for its chart: its last reading before the period, when
// there is one, then every reading in the period with a count.
QList<Point> deviceSeries(QSqlDatabase& db, const Period& period, const DeviceRow& device);

}  // namespace report
