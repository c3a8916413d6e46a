// The collect service: serves the handheld on one port with the window's download
// exchange and keeps the records of every checked frame in the database.
//
// It differs from the window in one place only: "done" is sent once the
// frame's records are committed (or the frame is recognised as one already
// stored). When storing fails the cause is logged and no "done" goes out, so
// the handheld keeps its readings and sends them again.
#pragma once

#include "DownloadProtocol.h"
#include "ReadingStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace download {
class TComm;
}
namespace storage {
class TADOConnection;
}

namespace collect {

struct CollectServiceHooks {
    // One line of the download log (UTF-8, no line break).
    std::function<void(const std::string& line)> log;
    // The exchange's pauses (1000 ms, 3000 ms) and the 100 ms after opening.
    std::function<void(unsigned milliseconds)> pause;
    // The moment a chunk is received; the local clock when unset.
    std::function<QDateTime()> now;
};

class CollectService : public QObject {
    Q_OBJECT
public:
    CollectService(storage::TADOConnection& connection, download::TComm& comm, CollectServiceHooks hooks,
                   QObject* parent = nullptr);
    ~CollectService() override;

    // Opens the port as the download button does; throws ECommsError.
    void open(const QString& port);

    int framesStored() const { return m_framesStored; }

signals:
    // A frame's records were committed and "done" has been queued.
    void frameStored(int rows);

private:
    void onChunk(const QByteArray& chunk);
    bool onFrame(const std::vector<download::ChargeRecord>& records);

    storage::TADOConnection& m_connection;
    download::TComm& m_comm;
    CollectServiceHooks m_hooks;
    ReadingStore m_store;
    std::unique_ptr<download::DownloadProtocol> m_protocol;
    QDateTime m_receivedAt;
    int m_framesStored = 0;
    int m_storedInChunk = -1;  // rows of a frame stored while handling the current chunk
};

// A log line as velmora-collect writes it: local time to the millisecond, a
// space, the line.
std::string stampedLine(const QDateTime& at, const std::string& line);

}  // namespace collect
