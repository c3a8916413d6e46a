// Keeping the handheld's readings: every record of a checked frame becomes a
// row of the readings table (tab_charge), the table behind v_charge_info, so
// the record page and the export list it.
//
// A frame is stored whole or not at all (one transaction), and the caller
// answers the handheld only after the commit: a handheld that hears no "done"
// keeps its readings and sends the same frame again. Such a repeat, byte for
// byte the frame stored within the last ten minutes, is recognised and not
// stored twice.
#pragma once

#include "DownloadProtocol.h"
#include "Schema.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace storage {
class TADOConnection;
}

namespace collect {

// The table the readings go to and the columns written.
inline constexpr const char* kReadingsTable = "tab_charge";

// What velmora-collect writes and reads: the readings table with the columns it
// fills, and the product number of the register (to name unregistered devices).
const QList<storage::RequiredObject>& requiredObjects();

// The battery state as stored, the text the download log shows after
// "电池状态：": "正常" for flag 0, "预警" for any other.
QString batteryText(uint8_t flag);

// Frames stored lately, to recognise a handheld's repeat of a frame whose
// "done" it did not hear.
class RecentFrames {
public:
    static constexpr qint64 kWindowSeconds = 10 * 60;

    // When the same bytes were stored within the window before `now`: that
    // moment; otherwise an invalid QDateTime. Forgets older frames.
    QDateTime storedAt(const QByteArray& frame, const QDateTime& now);
    void remember(const QByteArray& frame, const QDateTime& at);

private:
    struct Entry {
        QByteArray frame;
        QDateTime at;
    };
    void forget(const QDateTime& now);
    std::vector<Entry> m_entries;
};

struct StoreResult {
    enum Kind { Stored, Duplicate, Failed };
    Kind kind = Failed;
    int rows = 0;  // rows written (Stored)
    QDateTime firstStoredAt;  // Duplicate: when the same frame was stored
    QString error;  // Failed: the engine's own message
};

class ReadingStore {
public:
    explicit ReadingStore(storage::TADOConnection& connection);

    // Stores the records of one checked frame, stamped receivedAt, in one
    // transaction; or recognises a repeat. On failure nothing is kept, the
    // transaction is rolled back and the connection is closed, so that the
    // next frame connects afresh (a server that restarted, a file put back).
    StoreResult store(const QByteArray& frame, const std::vector<download::ChargeRecord>& records,
                      const QDateTime& receivedAt);

    // The product numbers of these records that the register lacks, once
    // each, in frame order; empty with `error` set when it cannot be asked.
    QStringList unregistered(const std::vector<download::ChargeRecord>& records, QString& error);

private:
    QString insertFrame(const std::vector<download::ChargeRecord>& records, const QDateTime& receivedAt);

    storage::TADOConnection& m_connection;
    RecentFrames m_recent;
};

}  // namespace collect
