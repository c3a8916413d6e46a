// The readings read from a PostgreSQL server through libpq itself, under Qt's
// connection: Qt's driver makes a variant for every value and a QDateTime
// for every moment, which is most of a report's time on a server.
#pragma once

#include "Readings.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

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

// The rows of a statement read from the server's binary COPY of them: the
// bytes libpq receives, each row in one buffer, no result of libpq's and no
// text of Qt's for every row. From start to destruction the connection is
// this reader's, on whichever thread calls it, one at a time.
class ServerCopyRows {
public:
    // Null, having done nothing, where streamServerReadings would give false.
    static std::unique_ptr<ServerCopyRows> open(QSqlDatabase& db);
    // Reads what is left of the rows and drops it, so that the connection is
    // ready for the next statement, in the caller's transaction if there is
    // one, also when the reading ended early.
    ~ServerCopyRows();
    ServerCopyRows(const ServerCopyRows&) = delete;
    ServerCopyRows& operator=(const ServerCopyRows&) = delete;

    // `value` as a literal of the statement, quoted by libpq (COPY takes no
    // bound values).
    QString literal(const QString& value) const;
    // Checks that `select` gives the columns id, produ_id, charge_time,
    // bett_con, take_date of the types they are read as, then sends it as
    // a COPY. Throws EReadingsError(Read) with the server's message.
    void start(const QString& select);
    // The next row, its texts valid until the next call (a moment as
    // streamServerReadings gives it); false after the last. Throws
    // EReadingsError(Read) with the server's message.
    bool next(RawReading& r);

private:
    struct Conn;
    explicit ServerCopyRows(std::unique_ptr<Conn> conn);
    void release();
    [[noreturn]] void fail(const QString& message);

    std::unique_ptr<Conn> m;
};

}  // namespace storage
