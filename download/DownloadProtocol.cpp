/*
 * Answers a handheld's transfer as a two-state exchange, doing its logging, sending, waiting and
 * purging through the ports it is given. Comm1ReceiveData treats each chunk as one whole message
 * and joins nothing across calls. In AwaitRequest a "req" is answered with "run" and the state
 * moves to AwaitData; the next chunk must then be a complete data frame, which is checked, decoded
 * and normally answered with "done". buildDataFrame and deviceIdOf work in the opposite direction,
 * producing the frame and the packed id that handleData and deviceIdText take apart.
 */
#include "DownloadProtocol.h"

#include "ReadingText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <stdexcept>
#include <utility>

namespace download {
namespace {

const char kHex[] = "0123456789ABCDEF";

void appendHex(std::string& out, uint8_t b)
{
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
}

// GBK two-byte characters pair a byte in this range with one accepted by isTrail; the trail range
// overlaps ASCII, so a byte can only be classed by scanning from the start.
bool isLead(uint8_t b)
{
    return b >= 0x81 && b <= 0xFE;
}
bool isTrail(uint8_t b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Converts one GBK character (one or two bytes) to UTF-8; an undecodable
// character becomes U+FFFD.
void appendChar(iconv_t cd, const uint8_t* p, std::size_t len, std::string& out)
{
    // ASCII bypasses iconv, so tags such as "req" stay readable in the log even when no converter
    // could be opened.
    if (len == 1 && p[0] < 0x80) {
        out.push_back(static_cast<char>(p[0]));
        return;
    }
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out += kReplacement;
        return;
    }
    char in[2] = {static_cast<char>(p[0]), len > 1 ? static_cast<char>(p[1]) : '\0'};
    char outBuf[16];
    char* inPtr = in;
    std::size_t inLeft = len;
    char* outPtr = outBuf;
    std::size_t outLeft = sizeof outBuf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // A lone lead byte ends here too: iconv reports it as incomplete input.
    if (r == static_cast<std::size_t>(-1) || inLeft != 0)
        out += kReplacement;
    else
        out.append(outBuf, static_cast<std::size_t>(outPtr - outBuf));
}

}  // namespace

DownloadProtocol::DownloadProtocol(ProtocolPorts ports, FrameChecked frameChecked)
    : m_ports(std::move(ports)), m_frameChecked(std::move(frameChecked))
{
    // Checked once here because the handlers call these four without testing them; frameChecked
    // may stay empty.
    if (!m_ports.log || !m_ports.send || !m_ports.pause || !m_ports.purge)
        throw std::invalid_argument("DownloadProtocol: every port operation must be set");
    m_buffer.reserve(kMaxChunk);
}

DownloadProtocol::~DownloadProtocol()
{
    if (m_gbk)
        iconv_close(static_cast<iconv_t>(m_gbk));
}

// Returns the raw bytes of the first maxChars characters, stopping at a NUL or at n. A valid GBK
// pair counts as one character, so four characters may take eight bytes; an unpaired byte counts
// as one. With maxChars 3, "req" followed by CR LF still gives "req".
std::string tagBytes(const uint8_t* buf, std::size_t n, std::size_t maxChars)
{
    std::size_t end = 0;
    while (end < n && buf[end] != 0)
        ++end;
    std::size_t i = 0;
    for (std::size_t chars = 0; chars < maxChars && i < end; ++chars)
        i += (isLead(buf[i]) && i + 1 < end && isTrail(buf[i + 1])) ? 2 : 1;
    return std::string(reinterpret_cast<const char*>(buf), i);
}

void DownloadProtocol::Comm1ReceiveData(const uint8_t* buf, uint16_t n)
{
    // Copied into the member because handleData reads the frame from there again. A null buf
    // becomes an empty chunk, which still ends a wait for data.
    m_buffer.assign(buf, buf + (buf ? n : 0));
    const uint8_t* b = m_buffer.data();
    const std::size_t count = m_buffer.size();

    std::string dump;
    dump.reserve(6 + 3 * count);
    dump = "接收";
    for (std::size_t i = 0; i < count; ++i) {
        appendHex(dump, b[i]);
        dump.push_back(' ');
    }
    m_ports.log(dump);
    m_ports.log(" ");

    const std::size_t maxChars = m_downloadState == AwaitRequest ? 3 : 4;
    const std::string raw = tagBytes(b, count, maxChars);

    // The tag shown in the log: the GBK characters as Unicode text.
    if (!m_gbk) {
        // Opened on the first chunk and kept. A failure is stored as -1, which differs from null,
        // so the open is not retried and appendChar substitutes U+FFFD for non-ASCII characters.
        iconv_t cd = iconv_open("UTF-8", "GBK");
        m_gbk = cd == reinterpret_cast<iconv_t>(-1) ? reinterpret_cast<void*>(-1) : cd;
    }
    std::string shown;
    const auto* t = reinterpret_cast<const uint8_t*>(raw.data());
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t len = (isLead(t[i]) && i + 1 < raw.size() && isTrail(t[i + 1])) ? 2 : 1;
        appendChar(static_cast<iconv_t>(m_gbk), t + i, len, shown);
        i += len;
    }

    if (m_downloadState == AwaitRequest) {
        m_ports.log("接收到字符串 ：'" + shown + "'");
        // The handlers compare the raw bytes, so the log conversion cannot affect which tag is
        // recognised.
        handleRequest(raw);
    } else {
        m_ports.log("接收到数据包头：'" + shown + "'");
        handleData(raw);
    }
    m_ports.purge();
}

void DownloadProtocol::handleRequest(const std::string& tag)
{
    if (tag == "req") {
        m_ports.log("表示手持机请求传输数据");
        m_ports.log("延时1秒钟");
        m_ports.pause(1000);
        static const uint8_t kRun[] = {'r', 'u', 'n'};
        m_ports.send(kRun, 3);
        m_ports.log("发送字符串'run'给手持机");
        m_ports.log(" ");
        // Reached only by a correct request; any other tag leaves the state at AwaitRequest, so
        // the handheld can simply ask again.
        m_downloadState = AwaitData;
    } else {
        m_ports.log("错误的手持机请求信息");
        m_ports.log(" ");
    }
}

void DownloadProtocol::handleData(const std::string& tag)
{
    // Whatever happens below, the next chunk is judged as a request.
    m_downloadState = AwaitRequest;
    if (tag != "data") {
        m_ports.log("错误的数据包头");
        m_ports.log(" ");
        m_ports.log(" ");
        return;
    }
    m_ports.log("数据包头正确");

    const uint8_t* b = m_buffer.data();
    const std::size_t n = m_buffer.size();
    if (n < 6) {
        m_ports.log("数据包不完整：至少应有6字节，收到" + std::to_string(n) + "字节");
        return;
    }
    // The payload length is little-endian: bytes 10 00 give L = 16, hence N = 2 records of 8
    // bytes. The checksum then sits at offset 6 + 16 = 22, and needed is max(22, 23) = 23.
    const std::size_t L = static_cast<std::size_t>(b[4]) | (static_cast<std::size_t>(b[5]) << 8);
    const std::size_t N = L / 8;
    m_ports.log("数据包长度：" + std::to_string(L));
    m_ports.log("数据包个数：" + std::to_string(N));

    // The check reads offsets 0 .. L+5 and the byte at 6+8N.
    const std::size_t needed = std::max(L + 6, 6 + 8 * N + 1);
    // When L is no multiple of 8, the other term decides: L = 12 gives N = 1 and max(18, 15) = 18,
    // which keeps the summing loop inside the buffer. Bytes beyond needed are ignored.
    if (n < needed) {
        m_ports.log("数据包不完整：应有" + std::to_string(needed) + "字节，收到" + std::to_string(n) + "字节");
        return;
    }

    std::string content;
    content.reserve(20 + 6 * L);
    content = "数据包内容：";
    unsigned sum = 0;
    for (std::size_t i = 0; i < 6; ++i)
        sum += b[i];
    for (std::size_t i = 6; i < L + 6; ++i) {
        content += "0x";
        appendHex(content, b[i]);
        content += "  ";
        sum += b[i];
    }
    m_ports.log(content);

    // The sum covers tag, length and payload modulo 256. An empty frame, "data" 00 00, sums to
    // 0x19A, so its checksum is 0x9A.
    const uint8_t S = static_cast<uint8_t>(sum & 0xFF);
    const uint8_t R = b[6 + 8 * N];
    std::string line = "计算出的校验和：0x";
    appendHex(line, S);
    m_ports.log(line);
    line = "接收到的校验和：0x";
    appendHex(line, R);
    m_ports.log(line);

    if (S != R) {
        m_ports.log("数据校验错误");
        return;
    }
    m_ports.log("数据校验正确");

    std::vector<ChargeRecord> records;
    records.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
        const uint8_t* r = b + 6 + 8 * i;
        ChargeRecord rec;
        // Assembled little-endian in unsigned arithmetic, since shifting a promoted byte of 0x80
        // or more left by 24 would not fit a signed int.
        rec.DeviceId =
            static_cast<int32_t>(static_cast<uint32_t>(r[0]) | (static_cast<uint32_t>(r[1]) << 8)
                                 | (static_cast<uint32_t>(r[2]) << 16) | (static_cast<uint32_t>(r[3]) << 24));
        rec.DischargeCount = static_cast<uint16_t>(r[4] | (r[5] << 8));
        rec.BatteryFlag = r[6];
        records.push_back(rec);
    }

    // The callback sees the verified frame and its records before the handheld gets its answer.
    // Returning false withholds "done", but the records are still logged; without a callback the
    // answer is always sent.
    const bool answer = !m_frameChecked || m_frameChecked(b, needed, records);
    if (answer) {
        m_ports.log("延时3秒钟");
        m_ports.pause(3000);
        static const uint8_t kDone[] = {'d', 'o', 'n', 'e'};
        m_ports.send(kDone, 4);
        m_ports.log("发送字符串'done'给手持机");
    }
    m_ports.log(" ");
    m_ports.log("解析接收到的数据：");

    for (const std::string& l : recordLogLines(records))
        m_ports.log(l);
}

std::vector<std::string> recordLogLines(const std::vector<ChargeRecord>& records)
{
    std::vector<std::string> lines;
    lines.reserve(records.size() * 5);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ChargeRecord& r = records[i];
        lines.emplace_back(" ");
        lines.push_back("数据包序号：" + std::to_string(i));
        lines.push_back("设备ID:" + deviceIdText(r.DeviceId));
        lines.push_back("放电次数:" + std::to_string(r.DischargeCount));
        lines.emplace_back(r.BatteryFlag == 0 ? "电池状态：正常" : "电池状态：预警");
    }
    return lines;
}

// Unpacks ((month - 1) * 31 + day - 1) * 1000000 + year * 10000 + serial, with a two-digit year.
// For 1190001 the serial is 1, the year 119 % 100 = 19, and the leading 1 gives month 1, day 2.
std::string deviceIdText(int32_t v)
{
    const int32_t year = (v / 10000) % 100;
    const int32_t month = ((v / 1000000) / 31) % 12 + 1;
    const int32_t day = (v / 1000000) % 31 + 1;
    const int32_t serial = v % 10000;
    return storage::productNumberText(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                                      static_cast<int>(serial));
}

// Does no range checks: a serial above 9999 would carry into the year. The largest regular value,
// 371999999, fits int32_t.
int32_t deviceIdOf(int year, int month, int day, int serial)
{
    return static_cast<int32_t>((((month - 1) * 31 + (day - 1)) * 100 + year) * 10000 + serial);
}

// Lays out tag, length, records and checksum as handleData expects them. 255 records make 2047
// bytes, just under the 2048 at which ChunkCutter would cut the frame.
std::vector<uint8_t> buildDataFrame(const std::vector<ChargeRecord>& records)
{
    if (records.size() > kMaxRecordsPerFrame)
        throw std::invalid_argument("a data frame holds at most 255 records");
    const std::size_t L = records.size() * 8;
    std::vector<uint8_t> f = {'d', 'a', 't', 'a', static_cast<uint8_t>(L & 0xFF), static_cast<uint8_t>(L >> 8)};
    for (const ChargeRecord& r : records) {
        const auto v = static_cast<uint32_t>(r.DeviceId);
        f.insert(f.end(),
                 {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(r.DischargeCount),
                  static_cast<uint8_t>(r.DischargeCount >> 8), r.BatteryFlag, r.Spare});
    }
    unsigned sum = 0;
    for (uint8_t b : f)
        sum += b;
    f.push_back(static_cast<uint8_t>(sum & 0xFF));
    return f;
}

}  // namespace download
