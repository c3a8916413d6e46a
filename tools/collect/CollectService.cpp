/*
 * Passes the bytes that arrive on a port to the download protocol and stores the records of each
 * frame it decodes before the handheld is answered. After open, onChunk notes the arrival time and
 * hands the bytes to the protocol, which calls back into onFrame before that call returns.
 * onFrame's bool decides the answer, and m_storedInChunk carries its row count back to onChunk.
 */
#include "CollectService.h"

#include "PortPage.h"
#include "ShownValue.h"
#include "TComm.h"

namespace collect {

std::string stampedLine(const QDateTime& at, const std::string& line)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toStdString() + line;
}

CollectService::CollectService(storage::TADOConnection& connection, download::TComm& comm, CollectServiceHooks hooks,
                               QObject* parent)
    : QObject(parent), m_connection(connection), m_comm(comm), m_hooks(std::move(hooks)), m_store(connection)
{
    // Calling an empty std::function throws, so the default clock must be set before the first
    // chunk arrives.
    if (!m_hooks.now)
        m_hooks.now = [] { return QDateTime::currentDateTime(); };
    m_protocol = std::make_unique<download::DownloadProtocol>(
        download::ProtocolPorts{
            m_hooks.log,
            [this](const uint8_t* b, uint16_t n) { return m_comm.WriteCommData(reinterpret_cast<const char*>(b), n); },
            m_hooks.pause,
            [this] { m_comm.PurgeComm(); },
        },
        [this](const uint8_t*, std::size_t, const std::vector<download::ChargeRecord>& records) {
            return onFrame(records);
        });
}

CollectService::~CollectService() = default;

void CollectService::open(const QString& port)
{
    download::openPort(
        m_comm, port, [this](const QByteArray& chunk) { onChunk(chunk); }, m_hooks.pause);
}

void CollectService::onChunk(const QByteArray& chunk)
{
    m_receivedAt = m_hooks.now();
    // -1 means nothing stored, as 0 is a valid result: a frame without records counts as Stored
    // with 0 rows. A duplicate or a failure leaves -1.
    m_storedInChunk = -1;
    m_protocol->Comm1ReceiveData(reinterpret_cast<const uint8_t*>(chunk.constData()),
                                 static_cast<uint16_t>(chunk.size()));
    // Emitted only once the protocol has returned, so a slot that ends the event loop does not cut
    // the answer short.
    if (m_storedInChunk >= 0) {
        ++m_framesStored;
        emit frameStored(m_storedInChunk);
    }
}

bool CollectService::onFrame(const std::vector<download::ChargeRecord>& records)
{
    const StoreResult r = m_store.store(records, m_receivedAt);
    switch (r.kind) {
    case StoreResult::Stored: {
        m_hooks.log("已保存" + std::to_string(r.rows) + "条记录到数据库");
        // The rows are already committed here, so a failed register lookup is only logged and the
        // frame still counts as stored.
        QString lookupError;
        for (const QString& id : m_store.unregistered(records, lookupError))
            m_hooks.log("设备" + storage::shownValue(id).toStdString() + "未登记：记录照常保存，线路和杆塔为空");
        if (!lookupError.isEmpty())
            m_hooks.log("无法查询设备登记：" + lookupError.toStdString());
        m_storedInChunk = r.rows;
        return true;
    }
    case StoreResult::Duplicate:
        m_hooks.log("重复的数据包：各条记录已于" + r.storedAt.toString(QStringLiteral("HH:mm:ss")).toStdString()
                    + "保存，不再保存");
        return true;
    case StoreResult::Failed: break;
    }
    m_hooks.log("保存失败：" + r.error.toStdString());
    m_hooks.log("不发送'done'：读数留在手持机中，等待手持机重发");
    return false;
}

}  // namespace collect
