// The database an import writes to: the tables it reads to compare with and
// writes into, and the one transaction around everything it writes. The
// readings go in through a batching writer that can tell a reading already
// stored (same product number, time, count and battery state) from a new one.
#pragma once

#include "SqlText.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

struct sqlite3_stmt;

namespace importer {

// Texts as the tables hold them: a null QString is NULL.
struct LineRow {
    QString lineId;
    QString name;
};

struct DeviceRow {
    QString product;
    QString lineId;
    QString tower;
    QString phase;

    bool samePlace(const DeviceRow& other) const
    {
        return lineId == other.lineId && tower == other.tower && phase == other.phase;
    }
};

struct CustomerRow {
    QString name;
    QString address;
    QString phone;

    bool operator==(const CustomerRow&) const = default;
};

// Texts in UTF-8, as SQLite takes them; a null text is NULL.
struct Reading {
    QByteArray product;
    std::optional<qint64> count;
    QByteArray battery;
    QByteArray stamp;  // 'YYYY-MM-DD HH:MM:SS'
};

class Target {
public:
    // Checks that the database holds the tables and columns an import writes.
    // Throws cli::EExitError(ExitDatabase).
    explicit Target(QSqlDatabase& db);

    QSqlDatabase& db() { return m_db; }
    storage::Engine engine() const { return m_engine; }

    // The defined length of a text column of the target, 0 when it has none.
    int textSize(const QString& table, const QString& column) const;

    // One transaction around the whole import; on SQLite it takes the write
    // lock at once, so that another program's lock is waited for (up to the
    // connection's busy time) before anything is read.
    void begin();
    void commit();
    void rollback();  // harmless when no transaction is open

    QList<LineRow> lines();
    QList<DeviceRow> devices();
    QList<CustomerRow> customers();
    // The largest key of the readings table, 0 when it is empty.
    qint64 lastReadingKey();

    void insertLine(const LineRow& line);
    void insertDevice(const DeviceRow& device);
    // Every row of the product number moves to the device's place.
    void moveDevice(const DeviceRow& device);
    void insertCustomer(const CustomerRow& customer);

    // SQLite only: drops the indexes of a table within the transaction and
    // gives the statements that build them again, for createIndexes.
    QStringList dropIndexes(const QString& table);
    void createIndexes(const QStringList& definitions);

    // A prepared statement of this text, kept until the target goes: a
    // statement freed inside a transaction that failed is refused by a server.
    QSqlQuery& statement(const QString& sql);

private:
    // A prepared write of texts (a null text as NULL).
    void write(const QString& sql, const QStringList& texts, const QString& what);

    QSqlDatabase& m_db;
    storage::Engine m_engine;
    QHash<QString, int> m_sizes;  // "table.column" (lower case) -> size
    QHash<QString, QSqlQuery> m_statements;
    bool m_open = false;
};

// Stores readings in batches, each batch one statement. With `compare` set,
// a reading equal to one the table held before the import (a key up to
// `lastKey`) counts as present and is not stored again; readings taken by
// this import are never compared with, so two equal readings of the source
// are both kept, as the source keeps them. Without `compare` on SQLite (the
// table is empty), the table's indexes are set aside until finish.
//
// On SQLite the readings are stored by a thread of the writer's own while the
// caller reads the next ones: from construction to finish, the caller must not
// use the target's connection.
class ReadingWriter {
public:
    ReadingWriter(Target& target, bool compare, qint64 lastKey);
    ~ReadingWriter();  // gives up what is still pending
    ReadingWriter(const ReadingWriter&) = delete;
    ReadingWriter& operator=(const ReadingWriter&) = delete;
    // Throws cli::EExitError(ExitDatabase) when storing failed.
    void add(const Reading& reading);
    // Stores what is still pending. Throws cli::EExitError(ExitDatabase).
    void finish();
    qint64 taken() const { return m_taken; }
    // Whether finish builds the table's indexes anew (the longest step).
    bool buildsIndexes() const { return !m_indexes.isEmpty(); }
    qint64 present() const { return m_present; }

private:
    // On SQLite, on the worker thread: one reading at a time through
    // SQLite's statements.
    struct BatchRow;
    struct Batch;
    struct Worker;
    void work();
    void storeOne(const Batch& batch, const BatchRow& reading);
    bool storedBefore(const Batch& batch, const BatchRow& reading);
    void handOver();  // m_batch to the worker
    void endWorker();  // once every batch is stored
    // On a server: a batch at a time, one round trip each.
    void compare();
    void store();
    QString stampValue() const;

    Target& m_target;
    bool m_compare;
    qint64 m_lastKey;
    QList<Reading> m_pending;  // to be compared with the table
    QList<Reading> m_fresh;  // to be stored
    sqlite3_stmt* m_insert = nullptr;  // SQLite only
    sqlite3_stmt* m_lookup = nullptr;
    QStringList m_indexes;  // dropped for the import, built again by finish
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<Batch> m_batch;  // for the worker
    qint64 m_taken = 0;
    qint64 m_present = 0;
};

}  // namespace importer
