// The desk's side of the handheld collector's download exchange.
//
// The handheld asks with "req", is given leave with "run", sends one data
// frame, and a frame that passes its checksum is acknowledged with "done".
// DownloadProtocol is fed the port's byte chunks one at a time and writes the
// step-by-step download log; it reaches outward only through the operations
// in ProtocolPorts, so it runs without a port, a window or a clock.
//
// Frame layout (offsets from the start of the chunk):
//   0  4  "data"
//   4  2  L, payload length, little-endian
//   6  L  N = L / 8 records of 8 bytes; L % 8 stray bytes (none when well formed)
//   6+8N 1  checksum: sum of bytes 0 .. L+5, modulo 256
// Record: DeviceId int32 LE, DischargeCount uint16 LE, BatteryFlag uint8, one unused byte.
//
// @note A chunk holds at most 2048 bytes in practice, so a frame with whole
//       records carries at most 255 records (L up to 2040).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace download {

enum DownloadState : int { AwaitRequest = 0, AwaitData = 1 };

// The operations the exchange uses; every one must be set.
struct ProtocolPorts {
    // Appends one line (UTF-8, no line break) at the end of the log.
    std::function<void(const std::string& line)> log;
    // Queues bytes for the port; the result is not looked at.
    std::function<bool(const uint8_t* bytes, uint16_t count)> send;
    // Blocks the calling thread for the given number of milliseconds.
    std::function<void(unsigned milliseconds)> pause;
    // The purge request made on the port after every chunk; clears nothing.
    std::function<void()> purge;
};

struct ChargeRecord {
    int32_t DeviceId = 0;
    uint16_t DischargeCount = 0;
    uint8_t BatteryFlag = 0;  // 0 = normal, else warning
    uint8_t Spare = 0;  // carried, never read
};

// Optional: told of every frame that passed its check, right after
// "数据校验正确" is logged and before the reply, with the frame's bytes (every
// byte the check read, from the tag to the checksum) and its decoded records. It may
// log lines of its own. Returns whether "done" is sent: a program that keeps
// the readings answers only once they are kept, so that the handheld, not
// hearing "done", keeps them and sends them again. When it returns false the
// pause, the reply and its log line are left out; the records are still
// decoded into the log. Unset, every good frame is answered.
using FrameChecked =
    std::function<bool(const uint8_t* frame, std::size_t size, const std::vector<ChargeRecord>& records)>;

// The largest frame that fits one chunk: 255 records, 2047 bytes.
inline constexpr std::size_t kMaxChunk = 2048;
inline constexpr std::size_t kMaxRecordsPerFrame = 255;

class DownloadProtocol {
public:
    explicit DownloadProtocol(ProtocolPorts ports, FrameChecked frameChecked = {});
    ~DownloadProtocol();
    DownloadProtocol(const DownloadProtocol&) = delete;
    DownloadProtocol& operator=(const DownloadProtocol&) = delete;

    // Handles one received chunk: logs it, answers the handheld when the
    // exchange calls for it and decodes a good frame. Never reads beyond
    // buf[n - 1]; buf may be null when n is 0.
    void Comm1ReceiveData(const uint8_t* buf, uint16_t n);

    DownloadState downloadState() const { return m_downloadState; }
    // For tests and start-up only; the exchange changes it by itself.
    void setDownloadState(DownloadState s) { m_downloadState = s; }

private:
    void handleRequest(const std::string& tag);
    void handleData(const std::string& tag);

    ProtocolPorts m_ports;
    FrameChecked m_frameChecked;
    DownloadState m_downloadState = AwaitRequest;
    std::vector<uint8_t> m_buffer;  // the copy of the chunk in hand
    void* m_gbk = nullptr;  // iconv descriptor GBK -> UTF-8, opened lazily
};

// The bytes of the tag: the first maxChars GBK characters of the bytes up to
// the first zero byte (or the end). A lead byte 0x81..0xFE followed by a
// trail byte 0x40..0x7E / 0x80..0xFE is one character; any other byte is one.
std::string tagBytes(const uint8_t* buf, std::size_t n, std::size_t maxChars);

// The DeviceId as the log shows it: "20%.2d%.2d%.2d%.4d" of year, month, day,
// serial with C division (truncating), so FF FF FF FF gives "20000101-0001".
std::string deviceIdText(int32_t v);

// The value a device of the given date and serial carries.
int32_t deviceIdOf(int year, int month, int day, int serial);

// A well-formed data frame holding the given records (at most 255).
std::vector<uint8_t> buildDataFrame(const std::vector<ChargeRecord>& records);

// The log lines a good frame with these records produces after
// "解析接收到的数据：" (shared by the tools that check a download).
std::vector<std::string> recordLogLines(const std::vector<ChargeRecord>& records);

}  // namespace download
