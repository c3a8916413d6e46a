// The download exchange fed with chunks: exact logs, replies and their timing
// relative to the log, the state table, and chunks that end too early.
#include "DownloadProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace download;

namespace {

using Bytes = std::vector<uint8_t>;

// Goes through std::string, so a literal handed in stops at its first zero byte. Chunks that hold
// 0x00 are therefore written as byte lists in the cases below.
Bytes bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Everything the exchange does to the outside, in order.
struct Recorder {
    std::vector<std::string> events;  // "log:<line>", "send:<bytes>", "pause:<ms>", "purge"
    // The callbacks stand in the order log, send, pause, purge, and they append to one list, so a
    // test can check a reply's place among the log lines and pauses. They capture this, so a
    // copied Recorder would go on writing to the events of the one it was copied from.
    DownloadProtocol protocol{ProtocolPorts{
        [this](const std::string& line) { events.push_back("log:" + line); },
        [this](const uint8_t* b, uint16_t n) {
            events.push_back("send:" + std::string(reinterpret_cast<const char*>(b), n));
            return false;  // the result must not matter
        },
        [this](unsigned ms) { events.push_back("pause:" + std::to_string(ms)); },
        [this] { events.push_back("purge"); },
    }};

    // Hands over an exact-size heap copy so that a read past the end is caught.
    void feed(const Bytes& chunk)
    {
        // Events cover one chunk at a time, while the protocol keeps its state from one feed() to
        // the next. A test of a whole exchange has to look at the results of a chunk before it
        // feeds the next.
        events.clear();
        // An empty chunk goes in as a null pointer with length 0. The copy is then skipped,
        // because memcpy must not be given a null pointer even for zero bytes.
        std::unique_ptr<uint8_t[]> copy(chunk.empty() ? nullptr : new uint8_t[chunk.size()]);
        if (!chunk.empty())
            std::memcpy(copy.get(), chunk.data(), chunk.size());
        // The length is passed in 16 bits, so a chunk must stay within 65535 bytes. The largest
        // one fed here has 2047.
        protocol.Comm1ReceiveData(copy.get(), static_cast<uint16_t>(chunk.size()));
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("log:", 0) == 0)
                out.push_back(e.substr(4));
        return out;
    }

    std::vector<std::string> sends() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("send:", 0) == 0)
                out.push_back(e.substr(5));
        return out;
    }
};

// Cuts "a\nb\n" into "a" and "b". The text must end in a newline, because the next start is end +
// 1 and moves forward only when a newline was found. An empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "data", the length 0x0010 with its low byte first, two records of 8 bytes, and the checksum. The
// first record holds E7 87 0E 08 = 135170023 as device number, 23 00 = 35 discharges and the flag
// 0. Bytes 0 to 21 add up to 0x49B, whose low byte is the final 0x9B.
const Bytes kWorkedExample = {0x64, 0x61, 0x74, 0x61, 0x10, 0x00, 0xE7, 0x87, 0x0E, 0x08, 0x23, 0x00,
                              0x00, 0x00, 0xA2, 0x57, 0x37, 0x14, 0x04, 0x01, 0x01, 0x00, 0x9B};

// 24 lines: 14 for the frame, then 5 for each of the two records. Tests take the last 10 as the
// record part, so a change in the lines per record must be carried over there. Spaces at line ends
// count: one after each dumped byte, two after each byte of the content line.
const char kWorkedExampleLog[] =
    "接收64 61 74 61 10 00 E7 87 0E 08 23 00 00 00 A2 57 37 14 04 01 01 00 9B \n"
    " \n"
    "接收到数据包头：'data'\n"
    "数据包头正确\n"
    "数据包长度：16\n"
    "数据包个数：2\n"
    "数据包内容：0xE7  0x87  0x0E  0x08  0x23  0x00  0x00  0x00  0xA2  0x57  0x37  0x14  0x04  0x01  0x01  0x00  \n"
    "计算出的校验和：0x9B\n"
    "接收到的校验和：0x9B\n"
    "数据校验正确\n"
    "延时3秒钟\n"
    "发送字符串'done'给手持机\n"
    " \n"
    "解析接收到的数据：\n"
    " \n"
    "数据包序号：0\n"
    "设备ID:201705120023\n"
    "放电次数:35\n"
    "电池状态：正常\n"
    " \n"
    "数据包序号：1\n"
    "设备ID:201711301234\n"
    "放电次数:260\n"
    "电池状态：预警\n";

}  // namespace

// The events are compared as one list, so "run" must go out after the pause and before the line
// that reports it, with the purge last. The recorder's send returns false, and the state still
// moves on to AwaitData.
TEST(DownloadRequest, ReqIsAnsweredWithRunAfterOneSecond)
{
    Recorder r;
    ASSERT_EQ(r.protocol.downloadState(), AwaitRequest);
    r.feed(bytes("req"));
    const std::vector<std::string> expected = {
        "log:接收72 65 71 ",
        "log: ",
        "log:接收到字符串 ：'req'",
        "log:表示手持机请求传输数据",
        "log:延时1秒钟",
        "pause:1000",
        "send:run",
        "log:发送字符串'run'给手持机",
        "log: ",
        "purge",
    };
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(r.protocol.downloadState(), AwaitData);
}

TEST(DownloadRequest, OtherChunksAreRefused)
{
    struct Case {
        const char* name;
        Bytes chunk;
        std::string shownTag;
    };
    // The tag is the first three characters, not bytes: C4 E3 is one double-byte character, so C4
    // E3 72 65 71 shows as 你re and the q is left out. A zero byte ends the tag. A lead byte
    // without its second byte, or a byte that stands for no character, shows as U+FFFD, while 0x80
    // alone shows as €.
    const std::vector<Case> cases = {
        {"upper case", bytes("REQ"), "REQ"},
        {"mixed case", bytes("rEq"), "rEq"},
        {"too short", bytes("re"), "re"},
        {"zero first", {0x00, 'r', 'e', 'q'}, ""},
        {"zero inside", {'r', 'e', 0x00, 'q'}, "re"},
        {"double-byte third char", {'r', 'e', 0xC4, 0xE3, 'q'}, "re你"},
        {"double-byte first", {0xC4, 0xE3, 'r', 'e', 'q'}, "你re"},
        {"stray high bytes", {0x80, 0xFF, 0x81}, "€\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lead byte at the end", {'r', 'e', 0xC4}, "re\xEF\xBF\xBD"},
        {"run", bytes("run"), "run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.feed(c.chunk);
        const auto lines = r.logLines();
        // Stops the test here on a wrong count, since the checks below index up to lines[4].
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[1], " ");
        EXPECT_EQ(lines[2], "接收到字符串 ：'" + c.shownTag + "'");
        EXPECT_EQ(lines[3], "错误的手持机请求信息");
        EXPECT_EQ(lines[4], " ");
        EXPECT_TRUE(r.sends().empty());
        EXPECT_EQ(r.events.back(), "purge");
        EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);
    }
}

// Only the first three characters decide. A zero after them does no harm, whereas the zero inside
// "re\0q" in the test above cuts the tag short and the chunk is refused.
TEST(DownloadRequest, ReqFollowedByAnythingMatches)
{
    for (const Bytes& chunk : {bytes("reqq"), Bytes{'r', 'e', 'q', 0x00, 0xFF}, bytes("req and more")}) {
        Recorder r;
        r.feed(chunk);
        EXPECT_EQ(r.logLines()[2], "接收到字符串 ：'req'");
        EXPECT_EQ(r.sends(), std::vector<std::string>{"run"});
        EXPECT_EQ(r.protocol.downloadState(), AwaitData);
    }
}

// An empty chunk is handled like a wrong one, not skipped: the dump line is the bare prefix and
// the tag is empty. While data is awaited it also drops the state back to AwaitRequest. A wrong
// header logs two blank lines at the end, a wrong request one.
TEST(DownloadRequest, EmptyChunk)
{
    Recorder r;
    r.feed({});
    EXPECT_EQ(r.logLines(), (std::vector<std::string>{"接收", " ", "接收到字符串 ：''", "错误的手持机请求信息", " "}));
    EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);

    r.protocol.setDownloadState(AwaitData);
    r.feed({});
    EXPECT_EQ(r.logLines(), (std::vector<std::string>{"接收", " ", "接收到数据包头：''", "错误的数据包头", " ", " "}));
    EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);
}

TEST(DownloadFrame, WorkedExampleLogAndReplyTiming)
{
    Recorder r;
    r.protocol.setDownloadState(AwaitData);
    r.feed(kWorkedExample);
    EXPECT_EQ(r.logLines(), splitLines(kWorkedExampleLog));
    EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);

    // "done" goes out after the pause that follows 延时3秒钟 and before the next line.
    const auto at = [&](const std::string& e) {
        for (std::size_t i = 0; i < r.events.size(); ++i)
            if (r.events[i] == e)
                return i;
        ADD_FAILURE() << "missing " << e;
        return r.events.size();
    };
    const std::size_t delay = at("log:延时3秒钟");
    EXPECT_EQ(r.events[delay + 1], "pause:3000");
    EXPECT_EQ(r.events[delay + 2], "send:done");
    EXPECT_EQ(r.events[delay + 3], "log:发送字符串'done'给手持机");
    EXPECT_EQ(r.sends(), std::vector<std::string>{"done"});
    EXPECT_EQ(r.events.back(), "purge");
}

// A second round with the same object shows that nothing left from the first exchange disturbs the
// next, as the accepted frame returns the state to AwaitRequest.
TEST(DownloadFrame, WholeExchangeThenAgain)
{
    Recorder r;
    for (int round = 0; round < 2; ++round) {
        r.feed(bytes("req"));
        EXPECT_EQ(r.sends(), std::vector<std::string>{"run"});
        r.feed(kWorkedExample);
        EXPECT_EQ(r.sends(), std::vector<std::string>{"done"});
        EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);
    }
}

TEST(DownloadFrame, BuiltFrameIsTheWorkedExample)
{
    const std::vector<ChargeRecord> records = {
        {deviceIdOf(17, 5, 12, 23), 35, 0, 0},
        {deviceIdOf(17, 11, 30, 1234), 260, 1, 0},
    };
    EXPECT_EQ(buildDataFrame(records), kWorkedExample);
    const auto lines = recordLogLines(records);
    const auto all = splitLines(kWorkedExampleLog);
    // The last 10 lines are the two records at 5 lines each, so the log helper is held to the same
    // text as the exchange.
    EXPECT_EQ(lines, std::vector<std::string>(all.end() - 10, all.end()));
    // 255 records is the most a frame takes and gives 6 + 255 * 8 + 1 = 2047 bytes. With 256 it
    // would have 2055, more than the 2048 bytes at which the port ends a chunk.
    EXPECT_THROW(buildDataFrame(std::vector<ChargeRecord>(256)), std::invalid_argument);
}

// With both length bytes zero the sum is that of "data" alone: 0x64 + 0x61 + 0x74 + 0x61 = 0x19A,
// low byte 0x9A. A frame without records is still valid and answered with "done"; the log then
// ends at the heading for the records.
TEST(DownloadFrame, EmptyPayload)
{
    Recorder r;
    r.protocol.setDownloadState(AwaitData);
    r.feed({0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x9A});
    const auto lines = r.logLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"数据包头正确", "数据包长度：0", "数据包个数：0", "数据包内容：",
                                        "计算出的校验和：0x9A", "接收到的校验和：0x9A", "数据校验正确", "延时3秒钟",
                                        "发送字符串'done'给手持机", " ", "解析接收到的数据："}));
    EXPECT_EQ(r.sends(), std::vector<std::string>{"done"});
    EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);
}

// The received checksum is read after the whole records, at 6 + 8 * 1 = 14, while the sum runs
// over all 9 payload bytes and so includes it. 0x5D is chosen so that 0x19A + 0x09 + 0x5D = 0x200
// leaves nothing in the low byte; the sum then equals whatever stands at offset 14.
TEST(DownloadFrame, LengthNotAMultipleOfEight)
{
    // L = 9, N = 1: the sum covers offsets 0..14 and the received checksum is
    // the byte at offset 14, itself in the sum; bytes 0..13 add up to 0 mod 256.
    Bytes frame = {0x64, 0x61, 0x74, 0x61, 0x09, 0x00, 0x5D, 0, 0, 0, 0, 0, 0, 0, 0x42};
    Recorder r;
    r.protocol.setDownloadState(AwaitData);
    r.feed(frame);
    const auto lines = r.logLines();
    EXPECT_EQ(lines[4], "数据包长度：9");
    EXPECT_EQ(lines[5], "数据包个数：1");
    EXPECT_EQ(lines[6], "数据包内容：0x5D  0x00  0x00  0x00  0x00  0x00  0x00  0x00  0x42  ");
    EXPECT_EQ(lines[7], "计算出的校验和：0x42");
    EXPECT_EQ(lines[8], "接收到的校验和：0x42");
    EXPECT_EQ(lines[9], "数据校验正确");
    EXPECT_EQ(r.sends(), std::vector<std::string>{"done"});
    // The device line is third from the end, before the count and the battery state. The number is
    // 0x5D = 93, hence the 0093.
    EXPECT_EQ(lines[lines.size() - 3], "设备ID:200001010093");

    // The byte after offset 14 is outside the frame and ignored.
    frame.push_back(0x77);
    // The accepted frame put the state back to AwaitRequest, where this chunk would be refused as
    // a request.
    r.protocol.setDownloadState(AwaitData);
    r.feed(frame);
    EXPECT_EQ(r.sends(), std::vector<std::string>{"done"});
}

TEST(DownloadFrame, ChecksumOffByOne)
{
    for (const int delta : {1, -1}) {
        Bytes frame = kWorkedExample;
        frame.back() = static_cast<uint8_t>(frame.back() + delta);
        Recorder r;
        r.protocol.setDownloadState(AwaitData);
        r.feed(frame);
        const auto lines = r.logLines();
        // The log ends with the result of the check at the tenth line: no pause, no reply, no
        // records and no closing blank line.
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_EQ(lines[7], "计算出的校验和：0x9B");
        EXPECT_EQ(lines[8], std::string("接收到的校验和：0x") + (delta > 0 ? "9C" : "9A"));
        EXPECT_EQ(lines[9], "数据校验错误");
        EXPECT_TRUE(r.sends().empty());
        EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);
        EXPECT_EQ(r.events.back(), "purge");
    }
}

TEST(DownloadFrame, ReqWhileAwaitingDataRestarts)
{
    Recorder r;
    r.feed(bytes("req"));
    ASSERT_EQ(r.protocol.downloadState(), AwaitData);
    // A handheld that starts over while data is awaited gets no answer to this "req". It is read
    // as a wrong header, which returns the state to AwaitRequest, so the next "req" is the one
    // answered.
    r.feed(bytes("req"));
    EXPECT_EQ(r.logLines(),
              (std::vector<std::string>{"接收72 65 71 ", " ", "接收到数据包头：'req'", "错误的数据包头", " ", " "}));
    EXPECT_TRUE(r.sends().empty());
    EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);

    r.feed(bytes("req"));
    ASSERT_EQ(r.protocol.downloadState(), AwaitData);
    // The header tag is four characters long, one more than the request tag, so the x is shown as
    // well.
    r.feed(bytes("reqx"));
    EXPECT_EQ(r.logLines()[2], "接收到数据包头：'reqx'");
    EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);

    r.feed(bytes("req"));
    EXPECT_EQ(r.sends(), std::vector<std::string>{"run"});
    EXPECT_EQ(r.protocol.downloadState(), AwaitData);
}

TEST(DownloadFrame, WrongHeaderTable)
{
    // As with requests, characters are counted: 64 61 C4 E3 74 61 shows as da你t, four characters
    // from five bytes. The zero byte ends the tag at "dat".
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {bytes("DATA"), "DATA"},
        {bytes("dat"), "dat"},
        {{'d', 'a', 't', 0x00, 'a'}, "dat"},
        {{'d', 'a', 0xC4, 0xE3, 't', 'a'}, "da你t"},
    };
    for (const auto& [chunk, shown] : cases) {
        SCOPED_TRACE(shown);
        Recorder r;
        r.protocol.setDownloadState(AwaitData);
        r.feed(chunk);
        const auto lines = r.logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
                  (std::vector<std::string>{"接收到数据包头：'" + shown + "'", "错误的数据包头", " ", " "}));
        EXPECT_TRUE(r.sends().empty());
        EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);
    }
}

// Three stages of refusal: below 4 bytes the header is not whole, below 6 the length field is not,
// and from 6 on the size needed is known as 6 + 2 * 8 + 1 = 23. The state returns to AwaitRequest
// each time, so a frame cut short is not completed by a later chunk.
TEST(DownloadFrame, EveryTruncationOfTheWorkedExample)
{
    for (std::size_t n = 0; n < kWorkedExample.size(); ++n) {
        SCOPED_TRACE(n);
        Recorder r;
        r.protocol.setDownloadState(AwaitData);
        r.feed(Bytes(kWorkedExample.begin(), kWorkedExample.begin() + static_cast<long>(n)));
        const auto lines = r.logLines();
        EXPECT_TRUE(r.sends().empty());
        EXPECT_EQ(r.protocol.downloadState(), AwaitRequest);
        EXPECT_EQ(r.events.back(), "purge");
        if (n < 4) {
            EXPECT_EQ(lines.back(), " ");
            // Two blank lines follow the header error, which puts it third from the end. The
            // messages about an incomplete frame below have none after them.
            EXPECT_EQ(lines[lines.size() - 3], "错误的数据包头");
        } else if (n < 6) {
            EXPECT_EQ(lines,
                      (std::vector<std::string>{lines[0], " ", "接收到数据包头：'data'", "数据包头正确",
                                                "数据包不完整：至少应有6字节，收到" + std::to_string(n) + "字节"}));
        } else {
            EXPECT_EQ(lines,
                      (std::vector<std::string>{lines[0], " ", "接收到数据包头：'data'", "数据包头正确",
                                                "数据包长度：16", "数据包个数：2",
                                                "数据包不完整：应有23字节，收到" + std::to_string(n) + "字节"}));
        }
    }
}

TEST(DownloadFrame, LengthFieldBeyondTheChunk)
{
    // A length of 0xFFFF in a 7-byte chunk must not make the handler read on.
    Recorder r;
    r.protocol.setDownloadState(AwaitData);
    r.feed({0x64, 0x61, 0x74, 0x61, 0xFF, 0xFF, 0x00});
    // The size needed is 6 + 65535 = 65541, which does not fit 16 bits. Wrapped, it would be 5,
    // and the 7 bytes at hand would pass as enough.
    EXPECT_EQ(r.logLines().back(), "数据包不完整：应有65541字节，收到7字节");
    EXPECT_TRUE(r.sends().empty());
}

TEST(DownloadFrame, LargestFrame)
{
    std::vector<ChargeRecord> records;
    // Records differ so that a mix-up shows. i * 257 puts i into both count bytes and reaches 254
    // * 257 = 65278, still within 16 bits, and the flag runs through 0, 1 and 2.
    for (int i = 0; i < 255; ++i)
        records.push_back({deviceIdOf(i % 100, i % 12 + 1, i % 31 + 1, i), static_cast<uint16_t>(i * 257),
                           static_cast<uint8_t>(i % 3), 0});
    const Bytes frame = buildDataFrame(records);
    ASSERT_EQ(frame.size(), 2047u);
    Recorder r;
    r.protocol.setDownloadState(AwaitData);
    r.feed(frame);
    const auto lines = r.logLines();
    EXPECT_EQ(lines[4], "数据包长度：2040");
    EXPECT_EQ(lines[5], "数据包个数：255");
    const auto expected = recordLogLines(records);
    // Guards the step back from the end in the next check, which needs at least that many lines.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    EXPECT_EQ(r.sends(), std::vector<std::string>{"done"});
}

// 135170023 splits into 135, 17 and 0023: year 17, serial 23, and 135 = 4 * 31 + 11 for month 5,
// day 12, both counted from zero. INT_MAX gives 2147 = 69 * 31 + 8, and 69 wraps at 12 to 9, hence
// month 10, day 9. In negative values each part carries its own sign, and the minus comes on top
// of the padded digits.
TEST(DeviceIdText, Values)
{
    struct Case {
        int32_t v;
        const char* text;
    };
    const Case cases[] = {
        {0, "200001010000"},
        {-1, "20000101-0001"},
        {135170023, "201705120023"},
        {deviceIdOf(17, 11, 30, 1234), "201711301234"},
        {deviceIdOf(99, 12, 31, 9999), "209912319999"},
        {INT_MIN, "20-48-08-07-3648"},
        {INT_MAX, "204810093647"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deviceIdText(c.v), c.text) << c.v;
}

TEST(DeviceIdText, EdgeValuesInAFrame)
{
    Recorder r;
    r.protocol.setDownloadState(AwaitData);
    // Extremes through the whole path: the device number must come back signed, the count
    // unsigned, and a flag of 255 shows as the same warning as 1.
    r.feed(buildDataFrame({{-1, 0, 0, 0}, {0, 65535, 255, 0}}));
    const auto lines = r.logLines();
    const std::vector<std::string> tail(lines.end() - 10, lines.end());
    EXPECT_EQ(
        tail,
        (std::vector<std::string>{" ", "数据包序号：0", "设备ID:20000101-0001", "放电次数:0", "电池状态：正常", " ",
                                  "数据包序号：1", "设备ID:200001010000", "放电次数:65535", "电池状态：预警"}));
}

// A program that keeps the readings decides about "done" itself, after the
// check and before the pause; the window's log stays as it was otherwise.
TEST(DownloadFrame, FrameCheckedDecidesTheReply)
{
    struct Case {
        const char* name;
        bool answer;
    };
    for (const Case c : {Case{"kept", true}, Case{"not kept", false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> events;
        Bytes seenFrame;
        std::vector<ChargeRecord> seenRecords;
        DownloadProtocol protocol(
            ProtocolPorts{
                [&](const std::string& line) { events.push_back("log:" + line); },
                [&](const uint8_t* b, uint16_t n) {
                    events.push_back("send:" + std::string(reinterpret_cast<const char*>(b), n));
                    return true;
                },
                [&](unsigned ms) { events.push_back("pause:" + std::to_string(ms)); },
                [&] { events.push_back("purge"); },
            },
            [&](const uint8_t* frame, std::size_t size, const std::vector<ChargeRecord>& records) {
                // Frame and records are copied out so that they can be compared once the call has
                // returned.
                seenFrame.assign(frame, frame + size);
                seenRecords = records;
                events.push_back("log:(kept)");
                return c.answer;
            });
        protocol.setDownloadState(AwaitData);
        Bytes chunk = kWorkedExample;
        chunk.push_back(0x55);  // beyond the frame: not part of it
        protocol.Comm1ReceiveData(chunk.data(), static_cast<uint16_t>(chunk.size()));

        EXPECT_EQ(seenFrame, kWorkedExample);
        ASSERT_EQ(seenRecords.size(), 2u);
        EXPECT_EQ(seenRecords[1].DeviceId, deviceIdOf(17, 11, 30, 1234));
        EXPECT_EQ(seenRecords[1].DischargeCount, 260);
        EXPECT_EQ(seenRecords[1].BatteryFlag, 1);

        std::vector<std::string> expected;
        for (const std::string& l : splitLines(kWorkedExampleLog))
            expected.push_back("log:" + l);
        // The dump shows the chunk as it came in, with the extra 0x55, whereas the callback's
        // frame ends at the checksum.
        expected[0] = "log:接收64 61 74 61 10 00 E7 87 0E 08 23 00 00 00 A2 57 37 14 04 01 01 00 9B 55 ";
        const auto at = std::find(expected.begin(), expected.end(), "log:数据校验正确") + 1;
        // insert() may move the strings and make older iterators invalid, so the position is taken
        // from its result. It now points at the line 延时3秒钟.
        const auto next = expected.insert(at, "log:(kept)") + 1;
        // When kept, the pause and the reply go between the delay line and the line that reports
        // "done". When not kept, both of those lines vanish from the log, but the blank line, the
        // decoded records and the purge stay.
        if (c.answer)
            expected.insert(next + 1, {"pause:3000", "send:done"});
        else
            expected.erase(next, next + 2);
        expected.push_back("purge");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(protocol.downloadState(), AwaitRequest);
    }
}

// A frame that fails its check never reaches the program that keeps readings.
TEST(DownloadFrame, FrameCheckedNotToldOfABadFrame)
{
    int told = 0;
    DownloadProtocol protocol(
        ProtocolPorts{[](const std::string&) {}, [](const uint8_t*, uint16_t) { return true; }, [](unsigned) {}, [] {}},
        [&](const uint8_t*, std::size_t, const std::vector<ChargeRecord>&) { return ++told, true; });
    // The checksum byte off by one (built whole: GCC 12 at -O3 misreads an
    // in-place change of a copied vector as a write past its end).
    Bytes bad(kWorkedExample.begin(), kWorkedExample.end() - 1);
    bad.push_back(static_cast<uint8_t>(kWorkedExample.back() ^ 1));
    // Two ways to fail: a full frame whose last byte is 0x9A instead of 0x9B, and one that lacks
    // its checksum byte and is refused as incomplete before any comparison.
    for (const Bytes& chunk : {bad, Bytes(kWorkedExample.begin(), kWorkedExample.end() - 1)}) {
        // Set again for each chunk, because a refused frame returns the state to AwaitRequest. The
        // second chunk would otherwise be turned away as a request, and the count of 0 would prove
        // nothing about frames.
        protocol.setDownloadState(AwaitData);
        protocol.Comm1ReceiveData(chunk.data(), static_cast<uint16_t>(chunk.size()));
    }
    EXPECT_EQ(told, 0);
}
