// The one home of the readings (the discharge records): the table and its
// columns, the battery words, how a moment is stored on each engine, the one
// way readings are written (ReadingAppender) and the one way they are read in
// time order (streamReadings). The demo, the importer and the collector
// write through it; the report reads through it.
#pragma once

#include "DatabaseError.h"
#include "ReadingText.h"
#include "Schema.h"
#include "SqlText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace storage {

// The readings table and the columns the programs write and read.
QString readingsTable();
RequiredObject readingsObject();

// The battery word of a reading: kBatteryWarning when warning is set,
// kBatteryNormal otherwise.
QString batteryWord(bool warning);

// A reading's moment is stored as text 'YYYY-MM-DD HH:MM:SS' on SQLite and
// as a timestamp on PostgreSQL. The placeholder that stores such a text in
// take_date on the engine, and the text of a value read from take_date.
QString stampParameter(Engine engine);
QString stampTextOf(const QVariant& stored);

// A reading to store. Texts in UTF-8, as the engines take them; a null text
// is NULL.
struct Reading {
    QByteArray product;
    std::optional<qint64> count;
    QByteArray battery;
    QByteArray stamp;  // 'YYYY-MM-DD HH:MM:SS'
};

// A failure of the appender or the stream, with the step it failed in, so
// that a program can word it.
class EReadingsError : public EDatabaseError {
public:
    enum Step { Read, Write, SetIndexesAside, BuildIndexes };
    EReadingsError(Step step, const QString& message) : EDatabaseError(message), m_step(step) { }
    Step step() const { return m_step; }

private:
    Step m_step;
};

// How a ReadingAppender appends (see there).
struct AppendOptions {
    std::optional<qint64> compareUpTo;
    bool setIndexesAside = false;
    // Where the server's prepared statements are kept: the caller's, so
    // that they outlive its transaction (a statement freed inside a
    // transaction that failed is refused by a server). Unset: the
    // appender's own.
    std::function<QSqlQuery&(const QString& sql)> statement;
};

// Appends readings to the readings table, in the caller's transaction (it
// begins and ends none). On PostgreSQL in batches, one statement and one
// round trip each; on SQLite one row a statement through SQLite's own calls,
// stepped by a thread of the appender's own once more than one batch comes,
// while the caller prepares the next readings: from construction to finish
// the caller must not use the connection.
//
// With compareUpTo set, a reading equal to one the table held up to that key
// (same product number, time, count and battery state) counts as present and
// is not stored again; readings appended meanwhile are never compared with,
// so two equal readings given are both kept. With setIndexesAside on SQLite
// (for a table that is empty), the table's indexes are dropped at
// construction and built again from the whole table by finish, in the same
// transaction.
class ReadingAppender {
public:
    // Throws EReadingsError.
    explicit ReadingAppender(QSqlDatabase& db, AppendOptions options = {});
    ~ReadingAppender();  // gives up what is still pending
    ReadingAppender(const ReadingAppender&) = delete;
    ReadingAppender& operator=(const ReadingAppender&) = delete;

    // Throws EReadingsError when storing failed.
    void add(const Reading& reading);
    // Stores what is still pending (and builds the indexes set aside).
    // Throws EReadingsError.
    void finish();

    qint64 taken() const { return m_taken; }
    qint64 present() const { return m_present; }
    // Whether finish builds the table's indexes anew (the longest step).
    bool buildsIndexes() const { return !m_indexes.isEmpty(); }

private:
    struct Sqlite;
    struct Server;
    void compareBatch();  // on a server
    void storeBatch();

    QSqlDatabase& m_db;
    AppendOptions m_options;
    std::unique_ptr<Sqlite> m_sqlite;
    std::unique_ptr<Server> m_server;
    QStringList m_indexes;  // set aside, built again by finish
    qint64 m_taken = 0;
    qint64 m_present = 0;
};

// A reading as read back: valid during the call it is given to.
struct StoredReading {
    qint64 id = 0;  // the row's key: rows appended later have larger ones
    QString product;
    std::optional<qint64> count;
    QString battery;
    QByteArrayView stamp;  // the stored moment as text 'YYYY-MM-DD HH:MM:SS' (UTF-8), or what else is stored
};

// The order readings are given in: by take_date, then by id (the order a
// query of a period lists them); as the table holds them (the engine's
// cheapest read of them all: on SQLite by id; on a server by id, and in
// streamRawReadings of every line without an id to start after, as stored,
// which is no order at all once rows were changed or while another reading
// of the table is under way); or by product number, then in time order (the
// cheapest read of a few products' readings: their index).
enum class ReadOrder { Time, Table, Product };

// Which readings, and in which order.
struct ReadScope {
    QDate before;  // taken before this day begins; null: whenever taken
    QString lineId;  // of the devices registered on this line; empty: all
    qint64 afterId = 0;  // with an id above this only (0: all)
    ReadOrder order = ReadOrder::Time;
};

// Gives `take` every reading of the scope, in its order, a reading at a
// time (never the whole result in memory); `take` must not use the
// connection meanwhile. The connection is ready for the next statement when
// this returns or throws, also when `take` threw.
// Throws EReadingsError(Read).
void streamReadings(QSqlDatabase& db, const ReadScope& scope, const std::function<void(const StoredReading&)>& take);

// A reading as the engine gives it, its texts as stored (UTF-8; a null view:
// NULL): valid during the call it is given to.
struct RawReading {
    qint64 id = 0;
    QByteArrayView product;
    std::optional<qint64> count;
    QByteArrayView battery;
    QByteArrayView stamp;
};

// The same readings as streamReadings, in the same order and with the same
// values (see ReadOrder::Table for a server), given to `take` a batch at a
// time until it returns false. On SQLite, and on PostgreSQL where the
// connection is idle and in UTF-8 (from the server's binary COPY), a thread
// of its own reads the rows and fills the next batch while `take` works:
// from the call to its return the caller must not use the connection.
// Throws EReadingsError(Read).
void streamRawReadings(QSqlDatabase& db, const ReadScope& scope,
                       const std::function<bool(std::span<const RawReading>)>& take);

// streamRawReadings in two steps, so that the reading begins while the caller
// still prepares what takes it: on SQLite, and on PostgreSQL where the
// connection is idle and in UTF-8, a thread of its own starts reading ahead
// at construction (at most a few batches); run gives every batch to `take`
// until it returns false (once). From construction until the stream is gone
// the caller must not use the connection. Throws EReadingsError(Read).
class RawReadingStream {
public:
    RawReadingStream(QSqlDatabase& db, const ReadScope& scope);
    ~RawReadingStream();  // ends the reading: the connection is ready for the next statement
    RawReadingStream(const RawReadingStream&) = delete;
    RawReadingStream& operator=(const RawReadingStream&) = delete;

    void run(const std::function<bool(std::span<const RawReading>)>& take);

private:
    struct State;
    std::unique_ptr<State> m;
};


}  // namespace storage
