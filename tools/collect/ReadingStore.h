// Keeping the handheld's readings: every record of a checked frame becomes a
// row of the readings table (tab_charge), the table behind v_charge_info, so
// the record page and the export list it.
//
// A frame is stored whole or not at all (one transaction), and the caller
// answers the handheld only after the commit: a handheld that hears no "done"
// keeps its readings and sends the same frame again. Such a repeat is
// recognised from the table itself, so also by a collector started again
// after a crash between the commit and "done", and is not stored twice.
#pragma once

#include "DownloadProtocol.h"
#include "Schema.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace storage {
class TADOConnection;
}

namespace collect {

// What velmora-collect writes and reads: the readings table with the columns it
// fills, and the product number of the register (to name unregistered devices).
const QList<storage::RequiredObject>& requiredObjects();

// The battery state as stored, the word the download log shows after
// "电池状态：": storage::batteryWord of a flag other than 0.
QString batteryText(uint8_t flag);

// How long after a frame was stored its repeat is recognised: a handheld
// that heard no "done" sends the frame again within seconds, or after the
// collector was started again; the same readings sent later are new ones.
inline constexpr qint64 kRepeatWindowSeconds = 10 * 60;

struct StoreResult {
    enum Kind { Stored, Duplicate, Failed };
    Kind kind = Failed;
    int rows = 0;  // rows written (Stored)
    QDateTime storedAt;  // Duplicate: when its records were stored (the stamp's fields, marked UTC)
    QString error;  // Failed: the engine's own message
};

class ReadingStore {
public:
    explicit ReadingStore(storage::TADOConnection& connection);

    // Stores the records of one checked frame, stamped receivedAt, in one
    // transaction; or recognises a repeat: a frame each of whose records
    // (product number, count, battery state) the table already holds as
    // often, stamped within kRepeatWindowSeconds up to receivedAt. The look
    // and the insert are one transaction that no other collector enters
    // meanwhile. On failure nothing is kept, the transaction is rolled back
    // and the connection is closed, so that the next frame connects afresh
    // (a server that restarted, a file put back).
    //
    // @note The window is read on the collector's own clock, the one that
    // stamps the rows: neither the server's clock nor a time zone takes part.
    // A clock set back leaves the rows stamped "later" out of the window.
    StoreResult store(const std::vector<download::ChargeRecord>& records, const QDateTime& receivedAt);

    // The product numbers of these records that the register lacks, once
    // each, in frame order; empty with `error` set when it cannot be asked.
    QStringList unregistered(const std::vector<download::ChargeRecord>& records, QString& error);

private:
    StoreResult storeFrame(const std::vector<download::ChargeRecord>& records, const QDateTime& receivedAt);

    storage::TADOConnection& m_connection;
};

}  // namespace collect
