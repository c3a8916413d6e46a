/*
 * Runs a serial port with one reading and one writing thread per opening and hands received chunks
 * to the owner thread. StartComm configures the device before either thread exists and sets m_fd
 * last; StopComm wakes both threads through the m_wake pipe, joins them and only then closes the
 * descriptors they use. readLoop passes bytes through ChunkCutter, and deliver posts the chunks as
 * queued calls, while WriteCommData feeds writeLoop through m_writeQueue under m_writeMutex.
 * m_generation, raised by each completed stop, lets queued calls of an earlier opening recognise
 * themselves and do nothing.
 */
#include "TComm.h"

#include "ChunkCutter.h"

#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace download {
namespace {

speed_t speedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    // B0 marks an unsupported rate. setLine refuses it, because setting it on a terminal means
    // hanging up the line.
    default: return B0;
    }
}

// Raw 8-bit line with the component's settings; no flow control of any kind,
// so every received byte is data.
bool setLine(int fd, int baud, TByteSize size, TParity parity, bool parityCheck, TStopBits stop)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    const speed_t speed = speedFor(baud);
    if (speed == B0)
        return false;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // The old bits must go before new ones are OR-ed in: cfmakeraw has just set CS8, and CS7 added
    // to that would still mean 8 bits.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    switch (size) {
    case TByteSize::_5: t.c_cflag |= CS5; break;
    case TByteSize::_6: t.c_cflag |= CS6; break;
    case TByteSize::_7: t.c_cflag |= CS7; break;
    case TByteSize::_8: t.c_cflag |= CS8; break;
    }
    switch (parity) {
    case TParity::None: break;
    case TParity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case TParity::Even: t.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant, and PARODD chooses which: set for mark, clear for
    // space.
    case TParity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case TParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    // termios has a single bit for this, so 1.5 and 2 stop bits are requested alike.
    if (stop != TStopBits::_1)
        t.c_cflag |= CSTOPB;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    // With IGNPAR and PARMRK cleared above, a byte that fails the check is read as a zero byte
    // rather than dropped.
    if (parityCheck && parity != TParity::None)
        t.c_iflag |= INPCK;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

TComm::TComm(QObject* parent) : QObject(parent)
{ }

TComm::~TComm()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    StopComm();
}

void TComm::setBaudRate(int baud)
{
    m_baudRate = baud;
    applyLineSettings();
}

void TComm::setParityCheck(bool on)
{
    m_parityCheck = on;
    applyLineSettings();
}

void TComm::setByteSize(TByteSize size)
{
    m_byteSize = size;
    applyLineSettings();
}

void TComm::setParity(TParity parity)
{
    m_parity = parity;
    applyLineSettings();
}

void TComm::setStopBits(TStopBits bits)
{
    m_stopBits = bits;
    applyLineSettings();
}

void TComm::applyLineSettings()
{
    // While open a line setting takes effect at once; the start operation
    // applies them all.
    if (isOpen())
        setLine(m_fd, m_baudRate, m_byteSize, m_parity, m_parityCheck, m_stopBits);
}

void TComm::StartComm()
{
    if (isOpen())
        return;
    const QByteArray path = m_commName.toLocal8Bit();
    int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ECommsError("Error opening serial port");
    if (!::isatty(fd)) {
        closeFd(fd);
        throw ECommsError("File handle is not a comm handle ");
    }
    // For this program alone: refuse a port another holder keeps in exclusive
    // mode or locked, then take both for ourselves.
    int exclusive = 0;
    // The ioctl is asked as well because exclusive mode does not stop a privileged process from
    // opening the device.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)) {
        closeFd(fd);
        throw ECommsError("Error opening serial port");
    }
    ::ioctl(fd, TIOCEXCL);
    if (!setLine(fd, m_baudRate, m_byteSize, m_parity, m_parityCheck, m_stopBits)) {
        closeFd(fd);
        throw ECommsError("Error opening serial port");
    }
    // DTR and RTS on; a device without modem lines (a pseudo-terminal) refuses, which is fine.
    int lines = 0;
    if (DtrControl == TDtrControl::DtrEnable)
        lines |= TIOCM_DTR;
    if (RtsControl == TRtsControl::RtsEnable)
        lines |= TIOCM_RTS;
    if (lines)
        ::ioctl(fd, TIOCMBIS, &lines);
    ::tcflush(fd, TCIOFLUSH);

    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        closeFd(fd);
        throw ECommsError("Unable to create event");
    }
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        // A previous StopComm left this true, and writeLoop would return at once.
        m_stopping = false;
        m_writeQueue.clear();
        m_unwritten = 0;
    }
    const uint64_t generation = m_generation;
    try {
        // The thread gets its descriptors, generation and interval as values, so it does not read
        // members that the owner thread changes.
        m_reader = std::thread(&TComm::readLoop, this, fd, m_wake[0], generation, ReadIntervalTimeout);
    } catch (const std::system_error&) {
        closeFd(fd);
        closeFd(m_wake[0]);
        closeFd(m_wake[1]);
        throw ECommsError("Unable to create read thread");
    }
    try {
        m_writer = std::thread(&TComm::writeLoop, this, fd, m_wake[0]);
    } catch (const std::system_error&) {
        const char b = 1;
        // The reader is already running, so it is woken and joined before its descriptors are
        // closed.
        [[maybe_unused]] ssize_t w = ::write(m_wake[1], &b, 1);
        m_reader.join();
        closeFd(fd);
        closeFd(m_wake[0]);
        closeFd(m_wake[1]);
        throw ECommsError("Unable to create write thread");
    }
    // Until here isOpen() is false, so a throw above leaves the port closed. Chunks the reader has
    // already posted wait in the owner thread's event queue.
    m_fd = fd;
}

void TComm::StopComm()
{
    if (!isOpen())
        return;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        // Set under the mutex so that writeLoop cannot test its condition, miss the change and
        // then sleep through the notification.
        m_stopping = true;
        m_writeQueue.clear();
        m_unwritten = 0;
    }
    m_writeReady.notify_all();
    m_written.notify_all();
    const char b = 1;
    // Neither loop reads this byte, so the pipe stays readable and one byte wakes both threads.
    [[maybe_unused]] ssize_t w = ::write(m_wake[1], &b, 1);
    // The joins mean StopComm must not run on either of these threads. They also come before the
    // closes, as a closed descriptor number could be reused while a thread still holds it.
    if (m_reader.joinable())
        m_reader.join();
    if (m_writer.joinable())
        m_writer.join();
    ::ioctl(m_fd, TIOCNXCL);  // the mode would outlive us while others hold the device
    closeFd(m_fd);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    ++m_generation;  // chunks of this opening still in the queue are dropped
}

bool TComm::WriteCommData(const char* bytes, uint16_t count)
{
    if (!isOpen() || count == 0 || !bytes)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_writeQueue.emplace_back(bytes, count);
        // Counts the block being written too, which has already left m_writeQueue; an empty queue
        // alone would not show that the work is done.
        ++m_unwritten;
    }
    m_writeReady.notify_one();
    return true;
}

void TComm::readLoop(int fd, int wakeFd, uint64_t generation, int intervalMs)
{
    using Clock = ChunkCutter::Clock;
    ChunkCutter cutter(std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 1));
    std::vector<char> buf(ChunkCutter::kMaxChunkBytes);

    for (;;) {
        // No total time-out: with nothing pending, wait as long as it takes for a first byte.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, cutter.waitMs(Clock::now()));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            return;  // stopped: what is not delivered yet is discarded
        // Input is read before a hang-up is considered, so bytes that arrived ahead of it are
        // drained first. The hang-up test below is reached only when no input is pending.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0) {
                for (const QByteArray& chunk : cutter.add(buf.data(), static_cast<std::size_t>(n), Clock::now()))
                    deliver(chunk, generation);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            break;  // end of file or a read error: the device is gone
        }
        if (const QByteArray chunk = cutter.takeExpired(Clock::now()); !chunk.isEmpty()) {
            deliver(chunk, generation);
            continue;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            break;
    }
    // Reached when the device fails, not on a stop, which returns above. The rest is posted before
    // lost(), so the handler gets it before StopComm raises the generation.
    if (const QByteArray rest = cutter.takeAll(); !rest.isEmpty())
        deliver(rest, generation);
    lost(generation);
}

void TComm::writeLoop(int fd, int wakeFd)
{
    for (;;) {
        QByteArray block;
        {
            std::unique_lock<std::mutex> lock(m_writeMutex);
            m_writeReady.wait(lock, [this] { return m_stopping || !m_writeQueue.empty(); });
            if (m_stopping)
                return;
            // The block is taken out under the lock but written without it, so WriteCommData need
            // not wait for a slow device.
            block = std::move(m_writeQueue.front());
            m_writeQueue.pop_front();
        }
        qsizetype off = 0;
        while (off < block.size()) {
            const ssize_t n = ::write(fd, block.constData() + off, static_cast<std::size_t>(block.size() - off));
            if (n > 0) {
                off += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                // There is no time limit on waiting for output space; polling the wake pipe as
                // well is what lets StopComm end the wait.
                pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    return;
                if (fds[1].revents)
                    return;
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                    break;  // device gone: the reading thread reports it
                continue;
            }
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_writeMutex);
            // StopComm may have zeroed the count while this block was being written; without the
            // test it would drop to -1.
            if (m_unwritten > 0)
                --m_unwritten;
        }
        m_written.notify_all();
    }
}

bool TComm::WaitWritten(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_writeMutex);
    // The condition is tested before the first wait, so a time of 0 or less just asks whether
    // blocks are left.
    return m_written.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), [this] {
        return m_unwritten == 0 || m_stopping;
    }) && m_unwritten == 0;
}

void TComm::deliver(const QByteArray& chunk, uint64_t generation)
{
    QMetaObject::invokeMethod(
        this,
        [this, chunk, generation] {
            // A chunk posted in generation 3 is dropped once StopComm has made it 4, even if the
            // port is open again by then.
            if (generation != m_generation || !isOpen())
                return;
            if (OnReceiveData)
                OnReceiveData(chunk);
            emit ReceiveData(chunk);
        },
        Qt::QueuedConnection);
}

void TComm::lost(uint64_t generation)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != m_generation)
                return;
            // Done in a queued call because StopComm joins the reading thread, which cannot join
            // itself. The port is closed before PortLost is emitted, so a receiver may call
            // StartComm.
            StopComm();
            emit PortLost();
        },
        Qt::QueuedConnection);
}

}  // namespace download
