// The window shown for a test: in a folder of its own whose sys.txt names a
// small demo database, with every box answered in advance.
#pragma once

#include "Application.h"
#include "DataAware.h"
#include "Dialogs.h"
#include "TabSheet.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace ui::testing {

// Works in a folder of its own whose sys.txt names a small demo database
// (made once for all the tests), so that the pages' own show events find what
// they need and any box that comes up is this test's business.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        databaseDir = new QTemporaryDir;
        ASSERT_TRUE(databaseDir->isValid());
        QProcess tool;
        tool.start(QStringLiteral(VELMORA_DBTOOL),
                   {QStringLiteral("demo"), databaseDir->filePath(QStringLiteral("demo.db")),
                    QStringLiteral("--readings"), QStringLiteral("200"), QStringLiteral("--devices"),
                    QStringLiteral("30")});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete databaseDir;
        databaseDir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const QByteArray path = databaseDir->filePath(QStringLiteral("demo.db")).toUtf8();
        ASSERT_LE(path.size(), 60);  // what sys.txt's line may hold
        QFile sys(dir.filePath(QStringLiteral("sys.txt")));
        ASSERT_TRUE(sys.open(QIODevice::WriteOnly));
        sys.write(path + "\n");
    }
    void TearDown() override
    {
        form.reset();
        Form1 = nullptr;
        QDir::setCurrent(previous);
    }

    static inline QTemporaryDir* databaseDir = nullptr;

    TForm1& make()
    {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        return *form;
    }

    TForm1& shown()
    {
        TForm1& f = make();
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.texts().join(QLatin1Char('|')).toStdString();
        dialogs.messages.clear();
        return f;
    }

    QTemporaryDir dir;
    QString previous;
    ui::testing::FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

}  // namespace ui::testing
