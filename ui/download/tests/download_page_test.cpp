// The download page's handlers in the real window: the port list, the
// download button's messages and errors, and a whole download into Memo1
// over a pseudo-terminal.
#include "Application.h"
#include "DownloadProtocol.h"
#include "Handheld.h"
#include "PendingLog.h"
#include "PortPage.h"
#include "Pty.h"
#include "TComm.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"
#include "testing/FakePause.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pty.h>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using download::testing::Pty;

using download::testing::spinUntil;

class DownloadPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());  // no sys.txt of anyone else's
        form = std::make_unique<TForm1>();
        Form1 = form.get();
    }
    void TearDown() override
    {
        form.reset();
        Form1 = nullptr;
        QDir::setCurrent(previous);
    }

    QTemporaryDir dir;
    QString previous;
    std::unique_ptr<TForm1> form;
    ui::testing::FakeDialogs dialogs;
    ui::testing::FakePause pauses;
};

}  // namespace

TEST_F(DownloadPage, PortListIsRebuiltWithAnEmptyText)
{
    TForm1& f = *form;
    f.CB_comm->addItem(QStringLiteral("stale"));
    f.CB_comm->setEditText(QStringLiteral("typed"));
    f.TabSheet1Show();
    QStringList entries;
    for (int i = 0; i < f.CB_comm->count(); ++i)
        entries << f.CB_comm->itemText(i);
    EXPECT_EQ(entries, download::listPorts());
    EXPECT_EQ(f.CB_comm->currentText(), QString());
}

TEST_F(DownloadPage, NoPortChosen)
{
    TForm1& f = *form;
    f.CB_comm->setEditText(QString());
    f.Button1->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("没有选定端口"));
    EXPECT_EQ(dialogs.messages[0].window, ui::MsgWindow::PlainDialog);
    EXPECT_EQ(dialogs.messages[0].title, ui::applicationTitle());
    EXPECT_EQ(dialogs.messages[0].icon, ui::MsgIcon::None);
    EXPECT_FALSE(f.Comm1->isOpen());
}

TEST_F(DownloadPage, PortThatCannotBeOpened)
{
    TForm1& f = *form;
    f.CB_comm->setEditText(QStringLiteral("/dev/ttyNoSuchPort9"));
    f.Button1->click();
    f.CB_comm->setEditText(QStringLiteral("/dev/null"));
    f.Button1->click();
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Error opening serial port."));
    EXPECT_EQ(dialogs.messages[0].icon, ui::MsgIcon::Error);
    EXPECT_EQ(dialogs.messages[1].text, QStringLiteral("File handle is not a comm handle "));
    EXPECT_FALSE(f.Comm1->isOpen());
}

TEST_F(DownloadPage, DownloadIntoTheLog)
{
    TForm1& f = *form;
    EXPECT_EQ(f.Comm1->objectName(), QStringLiteral("Comm1"));
    Pty pty;
    f.CB_comm->setEditText(pty.slaveName);
    f.Button1->click();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(f.Comm1->isOpen());
    EXPECT_EQ(pauses.asked, QList<unsigned>{100});  // the port settles after opening
    const QString before = f.Memo1->toPlainText();

    // The window pauses (and freezes) 1 s and 3 s before its replies; here the
    // pauses are only recorded.
    pauses.asked.clear();
    const std::vector<uint8_t> frame = {0x64, 0x61, 0x74, 0x61, 0x10, 0x00, 0xE7, 0x87, 0x0E, 0x08, 0x23, 0x00,
                                        0x00, 0x00, 0xA2, 0x57, 0x37, 0x14, 0x04, 0x01, 0x01, 0x00, 0x9B};
    download::handheld::Outcome outcome;
    std::atomic<bool> finished{false};
    std::thread handheld([&] {
        outcome = download::handheld::playExchange(pty.master, frame, {5000, 8000, {}});
        finished = true;
    });
    spinUntil([&] { return finished.load(); }, 15000);
    handheld.join();
    QCoreApplication::processEvents();  // the log shows the last chunk's lines on the next turn
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(form->Download->downloadState(), download::AwaitRequest);
    EXPECT_EQ(pauses.asked, (QList<unsigned>{1000, 3000}));

    const QStringList lines = f.Memo1->toPlainText().mid(before.size() + 1).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[0], QStringLiteral("接收72 65 71 "));
    EXPECT_EQ(lines[5], QStringLiteral("发送字符串'run'给手持机"));
    EXPECT_EQ(lines[13],
              QStringLiteral("数据包内容：0xE7  0x87  0x0E  0x08  0x23  0x00  0x00  0x00  0xA2  0x57  0x37  0x14  0x04 "
                             " 0x01  0x01  0x00  "));
    EXPECT_EQ(lines[30], QStringLiteral("电池状态：预警"));
}

TEST_F(DownloadPage, ReopeningKeepsTheDownloadState)
{
    TForm1& f = *form;
    Pty pty;
    f.CB_comm->setEditText(pty.slaveName);
    f.Button1->click();
    ASSERT_TRUE(f.Comm1->isOpen());
    f.Download->setDownloadState(download::AwaitData);
    f.Button1->click();
    EXPECT_TRUE(f.Comm1->isOpen());
    EXPECT_EQ(f.Download->downloadState(), download::AwaitData);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// ---------------------------------------------------------------- a flood

// Garbage from a wrong device: random bytes without 'r' (no chunk can be a
// request) and without line ends (every log line stays one line of the box).
std::string garbage(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        unsigned b;
        do
            b = rng() & 0xFFu;
        while (b == 'r' || b == '\n' || b == '\r');
        c = static_cast<char>(b);
    }
    return out;
}

// The box's lines as they should stand: "Memo1", then what the exchange logs
// for these chunks, of which the newest kLogLineLimit.
QStringList expectedLog(const QList<QByteArray>& chunks)
{
    QStringList lines{QStringLiteral("Memo1")};
    download::DownloadProtocol reference({
        [&](const std::string& line) { lines << QString::fromStdString(line); },
        [](const uint8_t*, uint16_t) { return true; },
        [](unsigned) {},
        [] {},
    });
    for (const QByteArray& c : chunks)
        reference.Comm1ReceiveData(reinterpret_cast<const uint8_t*>(c.constData()), static_cast<uint16_t>(c.size()));
    const qsizetype limit = static_cast<qsizetype>(download::kLogLineLimit);
    return lines.size() > limit ? lines.mid(lines.size() - limit) : lines;
}

QStringList blocksOf(const QPlainTextEdit* memo)
{
    QStringList out;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

TEST_F(DownloadPage, FloodOfGarbageKeepsTheNewestLinesAsLogged)
{
    TForm1& f = *form;
    Pty pty;
    f.CB_comm->setEditText(pty.slaveName);
    f.Button1->click();
    ASSERT_TRUE(f.Comm1->isOpen());
    pty.closeSlave();
    QList<QByteArray> chunks;
    qsizetype received = 0;
    QObject::connect(f.Comm1, &download::TComm::ReceiveData, f.Comm1, [&](const QByteArray& c) {
        chunks << c;
        received += c.size();
    });

    // Well over the bound: about 1,000 chunks, 5,000 lines.
    const std::string flood = garbage(2'000'000, 9);
    std::thread device([&] { pty.write(flood); });
    const bool all = spinUntil([&] { return received == static_cast<qsizetype>(flood.size()); }, 120000);
    device.join();
    ASSERT_TRUE(all) << received << " of " << flood.size() << " bytes arrived";
    QCoreApplication::processEvents();  // the last lines' turn

    EXPECT_EQ(f.Download->downloadState(), download::AwaitRequest);
    const QStringList shown = blocksOf(f.Memo1);
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(download::kLogLineLimit));
    const QStringList expected = expectedLog(chunks);
    ASSERT_EQ(shown.size(), expected.size());
    for (qsizetype i = 0; i < shown.size(); ++i)
        ASSERT_EQ(shown[i], expected[i]) << "line " << i << " of the box";
    EXPECT_EQ(shown.last(), QStringLiteral(" "));
    EXPECT_EQ(shown[shown.size() - 2], QStringLiteral("错误的手持机请求信息"));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Chunks that queued up while the window was busy (as they do in a flood)
// reach the box in one edit once they are all handled, and the view follows
// the newest line also when the oldest lines make room.
TEST_F(DownloadPage, ChunksThatWaitedReachTheLogInOneEdit)
{
    TForm1& f = *form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    dialogs.messages.clear();  // no sys.txt here: its report is not this test's business

    const std::string bytes = garbage(2048 * 700, 3);  // 3,500 lines
    QList<QByteArray> chunks;
    for (std::size_t at = 0; at < bytes.size(); at += 2048)
        chunks << QByteArray(bytes.data() + at, 2048);
    for (int round = 0; round < 2; ++round) {  // the second makes room in a full box
        SCOPED_TRACE(round);
        for (const QByteArray& c : chunks)
            QMetaObject::invokeMethod(
                f.Comm1, [&f, c] { f.Comm1ReceiveData(c); }, Qt::QueuedConnection);
        int edits = 0;
        const auto counting = QObject::connect(f.Memo1->document(), &QTextDocument::contentsChange, [&] { ++edits; });
        QCoreApplication::processEvents();  // every chunk that waited
        EXPECT_EQ(edits, 0) << "the box changed before the chunks at hand were handled";
        QCoreApplication::processEvents();  // then the log
        QObject::disconnect(counting);
        EXPECT_GE(edits, 1);
        EXPECT_LE(edits, 2);  // the oldest lines out, the new ones in

        const QStringList shown = blocksOf(f.Memo1);
        EXPECT_EQ(shown.size(), static_cast<qsizetype>(download::kLogLineLimit));
        QList<QByteArray> all = chunks;
        if (round == 1)
            all = chunks + chunks;
        EXPECT_EQ(shown, expectedLog(all));
        QScrollBar* bar = f.Memo1->verticalScrollBar();
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), bar->maximum());
    }
    EXPECT_FALSE(f.Memo1->isUndoRedoEnabled());
}
