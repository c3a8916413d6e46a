/*
 * Runs the download protocol over a port and lets the outcome of storing a frame decide whether
 * the handheld gets its answer. The constructor ties the protocol to the port, the hooks and
 * onFrame; open then starts the flow of chunks into onChunk. Within one chunk, receivedAt_ goes
 * down to the store and storedInChunk_ comes back up, so both are set before the protocol sees the
 * bytes.
 */
#include "Collector.h"

#include "PortPage.h"
#include "TComm.h"

namespace collect {

std::string stampedLine(const QDateTime& at, const std::string& line)
{
    // The format ends in a space that parts stamp and text: "x" logged at 05:06:07.089 on 4 March
    // 2026 gives "2026-03-04 05:06:07.089 x".
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toStdString() + line;
}

Collector::Collector(storage::TADOConnection& connection, download::TComm& comm, CollectorHooks hooks, QObject* parent)
    : QObject(parent), connection_(connection), comm_(comm), hooks_(std::move(hooks)), store_(connection)
{
    if (!hooks_.now)
        hooks_.now = [] { return QDateTime::currentDateTime(); };
    // The callbacks capture this, so the protocol must not outlive the collector, which owns it.
    protocol_ = std::make_unique<download::DownloadProtocol>(
        download::ProtocolPorts{
            hooks_.log,
            [this](const uint8_t* b, uint16_t n) { return comm_.WriteCommData(reinterpret_cast<const char*>(b), n); },
            hooks_.pause,
            [this] { comm_.PurgeComm(); },
        },
        [this](const uint8_t* frame, std::size_t size, const std::vector<download::ChargeRecord>& records) {
            return onFrame(frame, size, records);
        });
}

Collector::~Collector() = default;

void Collector::open(const QString& port)
{
    download::openPort(
        comm_, port, [this](const QByteArray& chunk) { onChunk(chunk); }, hooks_.pause);
}

void Collector::onChunk(const QByteArray& chunk)
{
    receivedAt_ = hooks_.now();
    storedInChunk_ = -1;
    protocol_->Comm1ReceiveData(reinterpret_cast<const uint8_t*>(chunk.constData()),
                                static_cast<uint16_t>(chunk.size()));
    if (storedInChunk_ >= 0) {
        ++framesStored_;
        emit frameStored(storedInChunk_);
    }
}

bool Collector::onFrame(const uint8_t* frame, std::size_t size, const std::vector<download::ChargeRecord>& records)
{
    // The store gets the raw bytes of the frame as well as the decoded records; QByteArray copies
    // them here.
    const StoreResult r = store_.store(QByteArray(reinterpret_cast<const char*>(frame), static_cast<qsizetype>(size)),
                                       records, receivedAt_);
    switch (r.kind) {
    case StoreResult::Stored: {
        hooks_.log("已保存" + std::to_string(r.rows) + "条记录到数据库");
        QString lookupError;
        for (const QString& id : store_.unregistered(records, lookupError))
            hooks_.log("设备" + id.toStdString() + "未登记：记录照常保存，线路和杆塔为空");
        if (!lookupError.isEmpty())
            hooks_.log("无法查询设备登记：" + lookupError.toStdString());
        storedInChunk_ = r.rows;
        return true;
    }
    case StoreResult::Duplicate:
        // A repeat returns true like a stored frame but leaves storedInChunk_ at -1, so
        // framesStored_ does not grow and no signal goes out.
        hooks_.log("重复的数据包：与" + r.firstStoredAt.toString(QStringLiteral("HH:mm:ss")).toStdString()
                   + "已保存的数据包完全相同，不再保存");
        return true;
    case StoreResult::Failed: break;
    }
    hooks_.log("保存失败：" + r.error.toStdString());
    hooks_.log("不发送'done'：读数留在手持机中，等待手持机重发");
    return false;
}

}  // namespace collect
