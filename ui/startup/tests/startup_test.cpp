// Start-up with a missing, an empty and a good sys.txt: the port list comes
// first, then the database; which boxes appear, in which order, and what is
// open afterwards. The window is shown in every case.
#include "AdoConnection.h"
#include "AdoTable.h"
#include "Application.h"
#include "Dialogs.h"
#include "Startup.h"
#include "Unit1.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Records each box with what the window looked like when it came up.
struct Box {
    QString caption;
    QString text;
    ui::MsgIcon icon;
    bool portListBuilt;  // CB_comm no longer holds its design text
    bool windowExposed;
};

class RecordingDialogs final : public ui::DialogService {
public:
    RecordingDialogs() { ui::setDialogService(this); }
    ~RecordingDialogs() override { ui::setDialogService(nullptr); }
    QList<Box> boxes;
    int message(const ui::MessageRequest& r) override
    {
        Box b{r.title, r.text, r.icon, false, false};
        if (Form1) {
            b.portListBuilt = Form1->CB_comm->currentText() != QLatin1String("CB_comm");
            b.windowExposed = Form1->windowHandle() && Form1->windowHandle()->isExposed();
        }
        boxes << b;
        return r.defaultButton;
    }
    bool saveFile(const ui::SaveRequest&, QString&) override { return false; }
};

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override
    {
        form.reset();
        Form1 = nullptr;
        QDir::setCurrent(previous);
    }
    void writeSys(const QByteArray& content)
    {
        QFile f(dir.filePath(QStringLiteral("sys.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
    }
    TForm1& start()
    {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        // Created: nothing open yet.
        EXPECT_FALSE(form->ADOConnection1->Connected());
        EXPECT_FALSE(form->ADOTable1->Active());
        EXPECT_EQ(form->CB_comm->currentText(), QStringLiteral("CB_comm"));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }
    void expectShownOnPage0(TForm1& f)
    {
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.PC_main->currentIndex(), 0);
        EXPECT_NE(f.CB_comm->currentText(), QStringLiteral("CB_comm"));  // port list built
    }

    QTemporaryDir dir;
    QString previous;
    RecordingDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

TEST_F(StartUp, MissingSysTxtIsReportedAfterThePortListAndTheWindowStillShows)
{
    TForm1& f = start();
    ASSERT_EQ(dialogs.boxes.size(), 1);
    const Box& b = dialogs.boxes[0];
    EXPECT_EQ(b.caption, ui::applicationTitle());
    EXPECT_EQ(b.icon, ui::MsgIcon::Error);
    EXPECT_EQ(b.text, QStringLiteral("File not found."));
    EXPECT_TRUE(b.portListBuilt);
    EXPECT_FALSE(b.windowExposed);
    expectShownOnPage0(f);
    EXPECT_FALSE(f.ADOConnection1->Connected());
    for (auto* t : {f.ADOTable1, f.ADOTable2, f.ADOTable3, f.ADOTable5})
        EXPECT_FALSE(t->Active()) << t->objectName().toStdString();
}

TEST_F(StartUp, EmptySysTxtFailsToConnectWithTheNoticeFirst)
{
    writeSys(QByteArray());
    TForm1& f = start();
    ASSERT_GE(dialogs.boxes.size(), 1);
    // The connection's own notice, then whatever failed next by the default report.
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(dialogs.boxes[0].text, storage::connectionFailedText());
    EXPECT_EQ(dialogs.boxes[0].icon, ui::MsgIcon::None);
    for (const Box& b : dialogs.boxes) {
        EXPECT_TRUE(b.portListBuilt);
        EXPECT_FALSE(b.windowExposed);
    }
    for (qsizetype i = 1; i < dialogs.boxes.size(); ++i) {
        EXPECT_EQ(dialogs.boxes[i].caption, ui::applicationTitle());
        EXPECT_EQ(dialogs.boxes[i].icon, ui::MsgIcon::Error);
    }
    expectShownOnPage0(f);
    EXPECT_FALSE(f.ADOConnection1->Connected());
    EXPECT_FALSE(f.ADOTable1->Active());
    // The rest of the window stays usable.
    dialogs.boxes.clear();
    f.N5->trigger();
    EXPECT_EQ(f.PC_main->currentIndex(), 2);
    f.N3->trigger();
    EXPECT_EQ(f.PC_main->currentIndex(), 1);
}

TEST_F(StartUp, GoodSysTxtOpensTheTablesWithoutABox)
{
    const QString db = dir.filePath(QStringLiteral("demo.db"));
    QProcess tool;
    tool.start(QStringLiteral(VELMORA_DBTOOL),
               {QStringLiteral("demo"), db, QStringLiteral("--readings"), QStringLiteral("50"),
                QStringLiteral("--devices"), QStringLiteral("20")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    writeSys("demo.db\r\n");

    TForm1& f = start();
    EXPECT_TRUE(dialogs.boxes.isEmpty()) << (dialogs.boxes.isEmpty() ? std::string()
                                                                     : dialogs.boxes[0].text.toStdString());
    expectShownOnPage0(f);
    EXPECT_EQ(f.DatabasePath, QByteArray("demo.db"));
    EXPECT_TRUE(f.ADOConnection1->Connected());
    for (auto* t : {f.ADOTable1, f.ADOTable2, f.ADOTable3, f.ADOTable5})
        EXPECT_TRUE(t->Active()) << t->objectName().toStdString();
}

}  // namespace
