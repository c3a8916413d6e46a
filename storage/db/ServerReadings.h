// The readings read from a PostgreSQL server through libpq itself, under Qt's
// connection: Qt's driver makes a variant for every value and a QDateTime
// for every moment, which is most of a report's time on a server.
#pragma once

#include "Readings.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>

namespace storage {

// Runs `sql` (placeholders $1, $2, ... for `values`, given as texts) and
// gives `take` each row, read as the columns id, produ_id, charge_time,
// bett_con, take_date: a row at a time, never the whole result in memory.
// A moment comes as 'YYYY-MM-DD HH:MM:SS' (empty when it is no moment of
// the years 1 to 9999, such as infinity), whatever the session's DateStyle
// and time zone. The statement runs in the caller's transaction if there is
// one; the connection is ready for the next statement when this returns or
// throws, also when `take` throws (the rest of the rows are read and
// dropped). `take` must not use the connection.
//
// False, having done nothing, when the connection is no PostgreSQL one of
// Qt's driver, when it is busy with a statement of Qt's, or when it does not
// exchange texts in UTF-8: Qt's own reading serves then. Throws
// EReadingsError(Read) with the server's message.
bool streamServerReadings(QSqlDatabase& db, const QString& sql, const QStringList& values,
                          const std::function<void(const StoredReading&)>& take);

}  // namespace storage
