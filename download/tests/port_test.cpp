// The port layer on a pseudo-terminal: the test holds the master side and
// plays the handheld; the real TComm holds the slave side.
#include "DownloadProtocol.h"
#include "Handheld.h"
#include "PortPage.h"
#include "Pty.h"
#include "TComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace download;
using download::testing::Pty;

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "download_port_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

using download::testing::spinUntil;

void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

// The exchange wired to a real port, as the window wires it, with pauses as no-ops.
struct Desk {
    TComm comm;
    std::vector<std::string> log;
    DownloadProtocol protocol{ProtocolPorts{
        [this](const std::string& line) { log.push_back(line); },
        [this](const uint8_t* b, uint16_t n) { return comm.WriteCommData(reinterpret_cast<const char*>(b), n); },
        [](unsigned) {},
        [this] { comm.PurgeComm(); },
    }};

    void open(const QString& name)
    {
        openPort(
            comm, name,
            [this](const QByteArray& c) {
                protocol.Comm1ReceiveData(reinterpret_cast<const uint8_t*>(c.constData()),
                                          static_cast<uint16_t>(c.size()));
            },
            [](unsigned) {});
    }
};

std::string dumpLine(const std::vector<uint8_t>& bytes)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string s = "接收";
    for (uint8_t b : bytes) {
        s += kHexDigits[b >> 4];
        s += kHexDigits[b & 15];
        s += ' ';
    }
    return s;
}

// Runs the handheld's side in a thread while the test's event loop serves the desk.
handheld::Outcome runExchange(Pty& pty, const std::vector<uint8_t>& frame)
{
    handheld::Outcome outcome;
    std::atomic<bool> finished{false};
    std::thread handheldThread([&] {
        outcome = handheld::playExchange(pty.master, frame, {2000, 2000, {}});
        finished = true;
    });
    spinUntil([&] { return finished.load(); }, 6000);
    handheldThread.join();
    spinFor(150);
    return outcome;
}

class PortTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

}  // namespace

TEST_F(PortTest, WorkedExampleOverThePort)
{
    Pty pty;
    Desk desk;
    desk.open(pty.slaveName);
    pty.closeSlave();
    const std::vector<uint8_t> frame = {0x64, 0x61, 0x74, 0x61, 0x10, 0x00, 0xE7, 0x87, 0x0E, 0x08, 0x23, 0x00,
                                        0x00, 0x00, 0xA2, 0x57, 0x37, 0x14, 0x04, 0x01, 0x01, 0x00, 0x9B};
    const handheld::Outcome outcome = runExchange(pty, frame);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    ASSERT_EQ(desk.log.size(), 7u + 24u);
    EXPECT_EQ(desk.log[0], "接收72 65 71 ");
    EXPECT_EQ(desk.log[7], dumpLine(frame));
    EXPECT_EQ(desk.log[16], "数据校验正确");
    EXPECT_EQ(desk.log[28], "设备ID:201711301234");
    EXPECT_EQ(desk.protocol.downloadState(), AwaitRequest);
}

TEST_F(PortTest, FlowControlBytesArriveIntact)
{
    // 0x11 and 0x13 (XON and XOFF) in the device number, the count and the checksum.
    const std::vector<ChargeRecord> records = {{0x13111311, 0x1311, 0x11, 0x13}, {0x11131113, 0x1113, 0, 0x11}};
    // Pad with a third record until the checksum itself is 0x13. Each try
    // starts from a fresh copy: shrinking one vector back with resize() made
    // GCC 12 at -O2 see a growing path it could not rule out and warn
    // (stringop-overflow) about a write that never happens.
    std::vector<uint8_t> frame;
    for (int spare = 0; spare < 256; ++spare) {
        std::vector<ChargeRecord> padded = records;
        padded.push_back({0, 0, 0, static_cast<uint8_t>(spare)});
        frame = buildDataFrame(padded);
        if (frame.back() == 0x13)
            break;
    }
    ASSERT_EQ(frame.back(), 0x13);

    Pty pty;
    Desk desk;
    desk.open(pty.slaveName);
    pty.closeSlave();
    const handheld::Outcome outcome = runExchange(pty, frame);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    ASSERT_GT(desk.log.size(), 8u);
    EXPECT_EQ(desk.log[7], dumpLine(frame));
    EXPECT_NE(std::find(desk.log.begin(), desk.log.end(), "数据校验正确"), desk.log.end());
}

TEST_F(PortTest, LargestFrameLogMatchesTheDecoding)
{
    const std::vector<ChargeRecord> records = handheld::sampleRecords(255);
    const std::vector<uint8_t> frame = buildDataFrame(records);
    ASSERT_EQ(frame.size(), 2047u);

    Pty pty;
    Desk desk;
    desk.open(pty.slaveName);
    pty.closeSlave();
    const handheld::Outcome outcome = runExchange(pty, frame);
    ASSERT_TRUE(outcome.ok) << outcome.message;

    std::string content = "数据包内容：";
    char hex[8];
    for (std::size_t i = 6; i < 6 + 2040; ++i) {
        std::snprintf(hex, sizeof hex, "0x%02X  ", frame[i]);
        content += hex;
    }
    std::snprintf(hex, sizeof hex, "0x%02X", frame.back());
    std::vector<std::string> expected = {
        "接收72 65 71 ",
        " ",
        "接收到字符串 ：'req'",
        "表示手持机请求传输数据",
        "延时1秒钟",
        "发送字符串'run'给手持机",
        " ",
        dumpLine(frame),
        " ",
        "接收到数据包头：'data'",
        "数据包头正确",
        "数据包长度：2040",
        "数据包个数：255",
        content,
        std::string("计算出的校验和：") + hex,
        std::string("接收到的校验和：") + hex,
        "数据校验正确",
        "延时3秒钟",
        "发送字符串'done'给手持机",
        " ",
        "解析接收到的数据：",
    };
    const auto tail = recordLogLines(records);
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_EQ(desk.log.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(desk.log[i], expected[i]) << "line " << i;
}

// The reading thread cuts the chunks by the rules of ChunkCutter (its own
// test holds the 100 ms and 2048-byte boundaries to the millisecond); here
// the real port shows that it is the reading thread that cuts, while the
// owner thread is blocked. The bursts stand 600 ms apart and each is written
// at once, so a loaded machine that wakes a thread late still sees the same
// chunks.
TEST_F(PortTest, ChunksEndAtGapsAndAt2048Bytes)
{
    Pty pty;
    TComm comm;
    comm.setCommName(pty.slaveName);
    comm.StartComm();
    pty.closeSlave();
    std::vector<QByteArray> chunks;
    QObject::connect(&comm, &TComm::ReceiveData, [&](const QByteArray& c) { chunks.push_back(c); });

    std::thread writer([&] {
        pty.write(std::string(3, 'a'));
        QThread::msleep(600);
        pty.write("bcbcbcbcbcbcbcbcbcbcbcb");
        QThread::msleep(600);
        pty.write(std::string(5000, 'c'));
    });
    writer.join();  // the owner thread is busy meanwhile
    spinUntil([&] { return chunks.size() >= 5; }, 5000);
    spinFor(300);
    std::vector<qsizetype> sizes;
    for (const QByteArray& c : chunks)
        sizes.push_back(c.size());
    EXPECT_EQ(sizes, (std::vector<qsizetype>{3, 23, 2048, 2048, 904}));
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0], QByteArray("aaa"));
    EXPECT_EQ(chunks[1].left(4), QByteArray("bcbc"));
}

TEST_F(PortTest, RepliesAreWrittenWholeAndInOrder)
{
    Pty pty;
    TComm comm;
    EXPECT_FALSE(comm.WriteCommData("run", 3));  // closed
    comm.setCommName(pty.slaveName);
    comm.StartComm();
    pty.closeSlave();
    EXPECT_FALSE(comm.WriteCommData("x", 0));
    std::string all;
    for (int i = 0; i < 20; ++i) {
        const std::string block = std::to_string(i) + std::string(1000, static_cast<char>('A' + i)) + "|";
        all += block;
        EXPECT_TRUE(comm.WriteCommData(block.data(), static_cast<uint16_t>(block.size())));
    }
    EXPECT_EQ(pty.read(all.size(), 3000), all);
}

TEST_F(PortTest, OpeningFailures)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("plain.txt"));
    {
        QFile f(regular);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a port");
    }
    struct Case {
        QString name;
        const char* message;
    };
    const Case cases[] = {
        {QStringLiteral("/dev/ttyNoSuchPort9"), "Error opening serial port"},
        {QStringLiteral("COM2"), "Error opening serial port"},
        {regular, "File handle is not a comm handle "},
        {QStringLiteral("/dev/null"), "File handle is not a comm handle "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        TComm comm;
        comm.setCommName(c.name);
        try {
            comm.StartComm();
            ADD_FAILURE() << "opened";
        } catch (const ECommsError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(comm.isOpen());
    }
    QFile f(regular);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not a port"));  // the file is left as it was
}

TEST_F(PortTest, PortHeldElsewhereIsRefused)
{
    Pty pty;
    TComm first;
    first.setCommName(pty.slaveName);
    first.StartComm();
    TComm second;
    second.setCommName(pty.slaveName);
    EXPECT_THROW(second.StartComm(), ECommsError);
    EXPECT_FALSE(second.isOpen());
    EXPECT_TRUE(first.isOpen());
    first.StopComm();
    EXPECT_NO_THROW(second.StartComm());
    second.StopComm();

    // Another program's port layer (Qt's own) holding the device.
    QSerialPort other(pty.slaveName);
    ASSERT_TRUE(other.open(QIODevice::ReadWrite)) << other.errorString().toStdString();
    EXPECT_THROW(first.StartComm(), ECommsError);
    other.close();
    EXPECT_NO_THROW(first.StartComm());
}

TEST_F(PortTest, DownloadButtonSteps)
{
    Pty pty;
    Desk desk;
    unsigned paused = 0;
    bool bound = false;
    EXPECT_EQ(openPort(
                  desk.comm, QString(), [&](const QByteArray&) { bound = true; }, [&](unsigned ms) { paused += ms; }),
              OpenResult::NoPortChosen);
    EXPECT_FALSE(desk.comm.isOpen());
    EXPECT_EQ(paused, 0u);

    EXPECT_EQ(
        openPort(
            desk.comm, pty.slaveName, [&](const QByteArray&) { bound = true; }, [&](unsigned ms) { paused += ms; }),
        OpenResult::Opened);
    EXPECT_TRUE(desk.comm.isOpen());
    EXPECT_EQ(paused, 100u);
    EXPECT_EQ(desk.comm.BaudRate(), 115200);
    EXPECT_TRUE(bool(desk.comm.OnReceiveData));

    // The text is used as it stands: with a trailing space it names no port,
    // and the port open before is closed by then.
    EXPECT_THROW(openPort(desk.comm, pty.slaveName + QLatin1Char(' '), {}, [&](unsigned ms) { paused += ms; }),
                 ECommsError);
    EXPECT_FALSE(desk.comm.isOpen());
    EXPECT_EQ(paused, 100u);
    EXPECT_EQ(desk.comm.CommName(), pty.slaveName + QLatin1Char(' '));

    // An empty text leaves an open port open.
    desk.open(pty.slaveName);
    EXPECT_EQ(openPort(desk.comm, QString(), {}, [](unsigned) {}), OpenResult::NoPortChosen);
    EXPECT_TRUE(desk.comm.isOpen());
}

TEST_F(PortTest, ReopeningKeepsTheDownloadState)
{
    Pty pty;
    Desk desk;
    desk.open(pty.slaveName);
    pty.closeSlave();
    pty.write("req");
    EXPECT_EQ(pty.read(3, 2000), "run");
    spinFor(50);
    ASSERT_EQ(desk.protocol.downloadState(), AwaitData);

    desk.open(pty.slaveName);  // the same port again: closed and re-opened
    EXPECT_TRUE(desk.comm.isOpen());
    EXPECT_EQ(desk.protocol.downloadState(), AwaitData);
    pty.write(std::string("\x64\x61\x74\x61\x00\x00\x9A", 7));
    EXPECT_EQ(pty.read(4, 2000), "done");
    spinFor(50);
    EXPECT_EQ(desk.protocol.downloadState(), AwaitRequest);
}

TEST_F(PortTest, StopDiscardsChunksNotYetHandled)
{
    Pty pty;
    TComm comm;
    comm.setCommName(pty.slaveName);
    comm.StartComm();
    pty.closeSlave();
    int delivered = 0;
    QObject::connect(&comm, &TComm::ReceiveData, [&](const QByteArray&) { ++delivered; });
    pty.write("req");
    QThread::msleep(250);  // the chunk is cut and queued, not handled yet
    comm.StopComm();
    spinFor(100);
    EXPECT_EQ(delivered, 0);
    comm.StopComm();  // closed: nothing happens
}

TEST_F(PortTest, VanishedDeviceClosesThePort)
{
    auto pty = std::make_unique<Pty>();
    TComm comm;
    comm.setCommName(pty->slaveName);
    comm.StartComm();
    pty->closeSlave();
    std::vector<QByteArray> chunks;
    int lost = 0;
    QObject::connect(&comm, &TComm::ReceiveData, [&](const QByteArray& c) { chunks.push_back(c); });
    QObject::connect(&comm, &TComm::PortLost, [&] { ++lost; });
    pty->write("re");
    spinFor(200);
    pty->closeMaster();
    ASSERT_TRUE(spinUntil([&] { return lost > 0; }, 3000));
    EXPECT_FALSE(comm.isOpen());
    spinFor(200);
    EXPECT_EQ(lost, 1);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], QByteArray("re"));

    // The next press opens a port again.
    Pty other;
    comm.setCommName(other.slaveName);
    EXPECT_NO_THROW(comm.StartComm());
    EXPECT_TRUE(comm.isOpen());
}

TEST(PortList, NamesAreOpenableAndStable)
{
    app();
    const QStringList first = listPorts();
    EXPECT_EQ(first, listPorts());
    for (const QString& name : first)
        EXPECT_TRUE(name.startsWith(QLatin1String("/dev/"))) << name.toStdString();
}
