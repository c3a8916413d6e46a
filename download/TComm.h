// The serial-port component the download page uses (instance Comm1).
//
// It stores the port's settings as properties, opens the device for this
// program alone, and runs two threads of its own while open:
//  - the reading thread cuts received bytes into chunks (ChunkCutter): a
//    chunk ends after 100 ms without a further byte, or when 2048 bytes have
//    been collected; it is never empty. Each chunk is posted through the owner thread's event
//    queue and delivered there, in order, to OnReceiveData and the signal
//    ReceiveData.
//  - the writing thread writes each queued block completely, in order.
// A device that goes away (read error, hang-up) ends the reading thread and
// the port is closed on the owner thread; StartComm opens it again.
//
// @note Received bytes reach the handler exactly as sent: no software flow
//       control is applied on input or output, so 0x11 and 0x13 inside a
//       frame are data. The XON/XOFF properties are stored only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace download {

// A failure of the port's start operation; what() is the message shown.
class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TByteSize { _5, _6, _7, _8 };
enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };
enum class TDtrControl { DtrDisable, DtrEnable, DtrHandshake };
enum class TRtsControl { RtsDisable, RtsEnable, RtsHandshake, RtsTransmissionAvailable };

class TComm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString CommName READ CommName WRITE setCommName)
    Q_PROPERTY(int BaudRate READ BaudRate WRITE setBaudRate)
    Q_PROPERTY(bool ParityCheck READ ParityCheck WRITE setParityCheck)
public:
    explicit TComm(QObject* parent = nullptr);
    ~TComm() override;

    // ---- published properties (design values as the window sets them)
    QString CommName() const { return m_commName; }
    void setCommName(const QString& name) { m_commName = name; }  // takes effect at the next start
    int BaudRate() const { return m_baudRate; }
    void setBaudRate(int baud);
    bool ParityCheck() const { return m_parityCheck; }
    void setParityCheck(bool on);
    TByteSize ByteSize() const { return m_byteSize; }
    void setByteSize(TByteSize size);
    TParity Parity() const { return m_parity; }
    void setParity(TParity parity);
    TStopBits StopBits() const { return m_stopBits; }
    void setStopBits(TStopBits bits);

    bool Outx_CtsFlow = false;
    bool Outx_DsrFlow = false;
    TDtrControl DtrControl = TDtrControl::DtrEnable;
    bool DsrSensitivity = false;
    bool TxContinueOnXoff = true;
    bool Outx_XonXoffFlow = true;  // stored; not applied (see the note above)
    bool Inx_XonXoffFlow = true;  // stored; not applied
    bool ReplaceWhenParityError = false;
    bool IgnoreNullChar = false;
    TRtsControl RtsControl = TRtsControl::RtsEnable;
    int XonLimit = 500;
    int XoffLimit = 500;
    uint8_t XonChar = 17;
    uint8_t XoffChar = 19;
    uint8_t ReplacedChar = 0;
    int ReadIntervalTimeout = 100;  // ms of silence that ends a chunk
    int ReadTotalTimeoutMultiplier = 0;
    int ReadTotalTimeoutConstant = 0;
    int WriteTotalTimeoutMultiplier = 0;
    int WriteTotalTimeoutConstant = 0;

    // The receive handler, called on the owner thread once per chunk. It must
    // not let an exception escape (the window runs it through its guard).
    std::function<void(const QByteArray& chunk)> OnReceiveData;

    // Opens CommName and starts the threads; throws ECommsError and leaves
    // the port closed on failure. Call StopComm first when it is open.
    void StartComm();
    // Ends both threads, discards received chunks not yet delivered and bytes
    // not yet written, and closes the port; does nothing when closed.
    void StopComm();
    // Copies the bytes and queues them for the writing thread; false (nothing
    // sent) when the port is closed or count is 0.
    bool WriteCommData(const char* bytes, uint16_t count);
    // Waits until every block queued so far has gone to the device, or the
    // time runs out; true when nothing is left. For a program that closes
    // the port right after a reply, which StopComm would otherwise discard.
    bool WaitWritten(int timeoutMs);
    // The purge request made after every chunk; it names no action and so
    // clears nothing.
    bool PurgeComm() { return isOpen(); }

    bool isOpen() const { return m_fd >= 0; }

signals:
    // Emitted on the owner thread for each chunk, after OnReceiveData.
    void ReceiveData(const QByteArray& chunk);
    // Emitted on the owner thread when the device went away and the port was closed.
    void PortLost();

private:
    void applyLineSettings();
    void readLoop(int fd, int wakeFd, uint64_t generation, int intervalMs);
    void writeLoop(int fd, int wakeFd);
    void deliver(const QByteArray& chunk, uint64_t generation);
    void lost(uint64_t generation);

    QString m_commName = QStringLiteral("COM2");
    int m_baudRate = 115200;
    bool m_parityCheck = false;
    TByteSize m_byteSize = TByteSize::_8;
    TParity m_parity = TParity::None;
    TStopBits m_stopBits = TStopBits::_1;

    int m_fd = -1;
    int m_wake[2] = {-1, -1};  // written to on stop; both threads poll it
    uint64_t m_generation = 0;  // owner thread only; chunks of an older opening are dropped
    std::thread m_reader;
    std::thread m_writer;
    std::mutex m_writeMutex;
    std::condition_variable m_writeReady;
    std::deque<QByteArray> m_writeQueue;
    std::condition_variable m_written;
    int m_unwritten = 0;  // blocks queued and not yet written; guarded by m_writeMutex
    bool m_stopping = false;  // guarded by m_writeMutex
};

}  // namespace download
