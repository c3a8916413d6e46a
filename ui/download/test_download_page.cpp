// The download page's handlers in the real window: the port list, the
// download button's messages and errors, and a whole download into Memo1
// over a pseudo-terminal.
#include "Application.h"
#include "DownloadProtocol.h"
#include "Handheld.h"
#include "Pty.h"
#include "PortPage.h"
#include "TComm.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using download::test_support::Pty;

using download::test_support::spinUntil;

class DownloadPage : public ::testing::Test {
protected:
    // The working directory changes before the window is built, because the window may read files
    // from it as it starts. GoogleTest skips the test body if the assertion here fails.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());  // no sys.txt of anyone else's
        form = std::make_unique<TForm1>();
        Form1 = form.get();
    }
    // The window is destroyed while Form1 still points to it, and the pointer is cleared
    // afterwards. The directory is left before the QTemporaryDir member removes it.
    void TearDown() override
    {
        form.reset();
        Form1 = nullptr;
        QDir::setCurrent(previous);
    }

    QTemporaryDir dir;
    QString previous;
    std::unique_ptr<TForm1> form;
    // As a member it exists before SetUp builds the window and is destroyed only after TearDown
    // has deleted it, so messages from either stage are caught as well.
    ui::testing::FakeDialogs dialogs;
};

}  // namespace

// Both a leftover entry and typed text must go. listPorts() runs once in the page and once here,
// so the comparison relies on the machine's ports staying the same between the two calls.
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
    EXPECT_EQ(dialogs.messages[0].title, ui::applicationTitle());
    EXPECT_EQ(dialogs.messages[0].icon, ui::MsgIcon::None);
    EXPECT_FALSE(f.Comm1->isOpen());
}

TEST_F(DownloadPage, PortThatCannotBeOpened)
{
    TForm1& f = *form;
    f.CB_comm->setEditText(QStringLiteral("/dev/ttyNoSuchPort9"));
    f.Button1->click();
    // The first path does not exist, so opening it fails. /dev/null does open but is no terminal,
    // which leads to the second, different message. The port must end up closed either way.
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
    // Text already in the box, kept so that the download's own lines can be cut out later.
    const QString before = f.Memo1->toPlainText();

    // The window really pauses 1 s and 3 s before its replies.
    const std::vector<uint8_t> frame = {0x64, 0x61, 0x74, 0x61, 0x10, 0x00, 0xE7, 0x87, 0x0E, 0x08, 0x23, 0x00,
                                        0x00, 0x00, 0xA2, 0x57, 0x37, 0x14, 0x04, 0x01, 0x01, 0x00, 0x9B};
    download::handheld::Outcome outcome;
    std::atomic<bool> finished{false};
    // The other end of the line plays on its own thread, because the window blocks this one during
    // its pauses. The outcome is written before finished is set and read only after join(), so the
    // two threads never touch it together.
    std::thread handheld([&] {
        outcome = download::handheld::playExchange(pty.master, frame, {5000, 8000, {}});
        finished = true;
    });
    // Runs the window here until the other side is done or 15 seconds have passed. The join after
    // it is needed in both cases, since destroying a joinable std::thread ends the program.
    spinUntil([&] { return finished.load(); }, 15000);
    handheld.join();
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(form->Download->downloadState(), download::AwaitRequest);

    // The extra 1 skips the line break between the old text and the first logged line: with 5 old
    // characters the log starts at index 6. This holds only while the box has not dropped old
    // lines.
    const QStringList lines = f.Memo1->toPlainText().mid(before.size() + 1).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[0], QStringLiteral("接收72 65 71 "));
    EXPECT_EQ(lines[5], QStringLiteral("发送字符串'run'给手持机"));
    // The 16 bytes shown are those at index 6 to 21 of frame; the six before them and the last one
    // are left out.
    EXPECT_EQ(lines[13], QStringLiteral("数据包内容：0xE7  0x87  0x0E  0x08  0x23  0x00  0x00  0x00  0xA2  0x57  0x37  0x14  0x04  0x01  0x01  0x00  "));
    EXPECT_EQ(lines[30], QStringLiteral("电池状态：预警"));
}

TEST_F(DownloadPage, ReopeningKeepsTheDownloadState)
{
    TForm1& f = *form;
    Pty pty;
    f.CB_comm->setEditText(pty.slaveName);
    f.Button1->click();
    ASSERT_TRUE(f.Comm1->isOpen());
    // The state is set by hand between two clicks on the same port. openPort is given the port and
    // not the exchange, so reopening leaves AwaitData as it was.
    f.Download->setDownloadState(download::AwaitData);
    f.Button1->click();
    EXPECT_TRUE(f.Comm1->isOpen());
    EXPECT_EQ(f.Download->downloadState(), download::AwaitData);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// The test has its own main because widgets need an application object first. It lives until
// RUN_ALL_TESTS returns, so it outlasts every window the fixture builds.
int main(int argc, char** argv)
{
    ui::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
