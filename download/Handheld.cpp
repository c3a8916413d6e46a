/*
 * Plays the handheld's half of the exchange over a non-blocking descriptor and makes input for it.
 * playExchange alternates writeAll and expectReply, so a step starts only once the reply to the
 * one before has matched, and the first failure ends the exchange with its Outcome. openDevice
 * supplies a descriptor set up for this; playExchange leaves it open, so closing it is up to the
 * caller. sampleRecords and parseDeviceId both build dated ids through deviceIdOf.
 */
#include "Handheld.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace download::handheld {
namespace {

void note(const Options& o, const std::string& line)
{
    if (o.note)
        o.note(line);
}

// Goes on after short writes until n bytes are out. A full output buffer (EAGAIN) is waited for in
// steps of 100 ms, with no overall deadline, unlike expectReply.
bool writeAll(int fd, const uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd f{fd, POLLOUT, 0};
            ::poll(&f, 1, 100);
        } else if (!(w < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

std::string hex(const std::string& bytes)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned loop variable keeps the table index in 0..15 for bytes from 0x80 up. 'r' (0x72)
    // gives "72 ".
    for (unsigned char c : bytes) {
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 15];
        out += ' ';
    }
    return out;
}

// Waits for exactly the expected reply; anything else is a mismatch.
Outcome expectReply(int fd, const std::string& expected, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that bytes trickling in or interrupted polls do not extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    while (got.size() < expected.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return {false, "timed out waiting for '" + expected + "' (received: " + hex(got) + ")"};
        pollfd f{fd, POLLIN, 0};
        const int r = ::poll(&f, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return {false, std::string("poll failed: ") + std::strerror(errno)};
        // The time-out is reported at the top of the loop, where the bytes received so far go into
        // the message.
        if (r == 0)
            continue;
        char buf[64];
        // Asks only for the missing bytes, so that later input stays in the line for the next
        // call: with "d" of "done" in hand, at most 3 are read.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, expected.size() - got.size()));
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        else
            return {false, "the line closed while waiting for '" + expected + "'"};
    }
    if (got != expected)
        return {false, "expected '" + expected + "', received " + hex(got)};
    return {true, ""};
}

}  // namespace

int openDevice(const std::string& path, std::string& error)
{
    // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK gives the EAGAIN
    // results that writeAll and expectReply handle with poll.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = path + " is not a serial device";
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

Outcome playExchange(int fd, const std::vector<uint8_t>& frame, const Options& options)
{
    static const uint8_t kReq[] = {'r', 'e', 'q'};
    note(options, "sending 'req'");
    if (!writeAll(fd, kReq, sizeof kReq))
        return {false, "could not send 'req'"};
    Outcome o = expectReply(fd, "run", options.runTimeoutMs);
    if (!o.ok)
        return o;
    note(options, "received 'run'; sending a frame of " + std::to_string(frame.size()) + " bytes");
    if (!writeAll(fd, frame.data(), frame.size()))
        return {false, "could not send the data frame"};
    o = expectReply(fd, "done", options.doneTimeoutMs);
    if (!o.ok)
        return o;
    note(options, "received 'done'");
    return {true, "frame of " + std::to_string(frame.size()) + " bytes acknowledged"};
}

std::vector<ChargeRecord> sampleRecords(int count)
{
    std::vector<ChargeRecord> records;
    for (int i = 0; i < count; ++i) {
        ChargeRecord r;
        // Example: i = 4 gives year 25, month 5, day 5, serial 5, count 148 and the warning flag,
        // which each fifth record carries.
        r.DeviceId = deviceIdOf(24 + i % 3, i % 12 + 1, i % 28 + 1, 1 + i);
        r.DischargeCount = static_cast<uint16_t>((i * 37) % 1000);
        r.BatteryFlag = (i % 5 == 4) ? 1 : 0;
        records.push_back(r);
    }
    return records;
}

bool parseDeviceId(const std::string& text, int32_t& value)
{
    if (text.size() == 12 && text.compare(0, 2, "20") == 0
        && text.find_first_not_of("0123456789") == std::string::npos) {
        const int y = std::stoi(text.substr(2, 2));
        const int m = std::stoi(text.substr(4, 2));
        const int d = std::stoi(text.substr(6, 2));
        const int s = std::stoi(text.substr(8, 4));
        // Refusing here loses no plain number: twelve digits starting with "20" are far above
        // INT32_MAX. "202405170012" gives 24, 5, 17 and serial 12.
        if (m < 1 || m > 12 || d < 1 || d > 31)
            return false;
        value = deviceIdOf(y, m, d, s);
        return true;
    }
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, since strtoll would leave end on the terminator and yield 0.
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace download::handheld
