// The default error report: its full stop rule, the application title, and a
// failure that leaves a control's own event handler reaching the user.
#include "Dialogs.h"
#include "testing/FakeDialogs.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {
// ---------------------------------------------------------------- error report

TEST(DefaultErrorReport, FullStopRule)
{
    // The rows bracket the rule on the last character's code, not on whether it is punctuation:
    // ')' at 0x29 and '.' at 0x2E get nothing added, while '/' at 0x2F and '?' at 0x3F do. An
    // empty text stays empty instead of becoming a lone stop.
    const struct {
        const char* name;
        QString message;
        QString shown;
    } cases[] = {
        {"ends with a full stop", "Table is read only.", "Table is read only."},
        {"ends with an exclamation mark", "Access denied!", "Access denied!"},
        {"ends with a letter", "Invalid input value", "Invalid input value."},
        {"ends with a digit", "Error 5", "Error 5."},
        {"ends with a Chinese character", QStringLiteral("端口无法打开"), QStringLiteral("端口无法打开.")},
        {"ends with a Chinese full stop", QStringLiteral("连接失败。"), QStringLiteral("连接失败。.")},
        {"empty", "", ""},
        {"ends with a space", "Field required ", "Field required "},
        {"ends with a closing parenthesis (0x29)", "Failed (code 3)", "Failed (code 3)"},
        {"ends with a slash (0x2F)", "C:/data/", "C:/data/."},
        {"ends with a question mark (0x3F)", "Why?", "Why?."},
        {"ends with a control character", "line\n", "line\n"},
        {"ends outside the basic plane", QString::fromUtf8("ok \xF0\x9F\x98\x80"),
         QString::fromUtf8("ok \xF0\x9F\x98\x80.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::withFullStop(c.message), c.shown);
        // A new recorder for each row, so the count of 1 below belongs to this row's report.
        ui::testing::FakeDialogs boxes;
        // The same text takes the whole route: it travels as UTF-8 in the exception, and guarded()
        // answers false and shows it with the stop added. The row with the emoji therefore also
        // checks the way there and back.
        EXPECT_FALSE(ui::guarded([&] { throw std::runtime_error(c.message.toStdString()); }));
        ASSERT_EQ(boxes.messages.size(), 1);
        EXPECT_EQ(boxes.messages[0].text, c.shown);
        EXPECT_EQ(boxes.messages[0].title, ui::applicationTitle());
        EXPECT_EQ(boxes.messages[0].icon, ui::MsgIcon::Error);
        EXPECT_EQ(boxes.messages[0].buttons, QStringList{"OK"});
        EXPECT_EQ(boxes.messages[0].window, ui::MsgWindow::SystemBox);
    }
}

TEST(DefaultErrorReport, ApplicationTitleRule)
{
    // The title is the file name up to its first dot, with the first letter kept as it is and the
    // rest in lower case: PROJECT1.EXE gives Project1, but project1.tar.gz keeps its small p. A
    // name that starts with a dot leaves nothing.
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/velmora/Project1", "Project1"},
        {"C:/Program Files/Velmora/PROJECT1.EXE", "Project1"},
        {"/usr/bin/project1.tar.gz", "project1"},
        {"/tmp/ABC", "Abc"},
        {"/tmp/X", "X"},
        {"/tmp/.hidden", ""},
        {"/tmp/ÄÖÜ.bin", "Äöü"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ui::applicationTitleFrom(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
    }
    EXPECT_EQ(QCoreApplication::applicationName(), ui::applicationTitle());
}

// A control whose own event handler fails: the application's dispatch reports
// it and the program goes on.
class FailingKeys : public QWidget {
public:
    using QWidget::QWidget;
    // The text has no stop at its end, so the one expected in the box shows that it went through
    // the default report.
    void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("Field 'x' must have a value"); }
};

TEST(DefaultErrorReport, FailureInAControlsEventReachesTheUser)
{
    ui::testing::FakeDialogs boxes;
    FailingKeys w;
    w.resize(50, 50);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The exception leaves keyPressEvent while the event is being dispatched. If the dispatch let
    // it pass, it would come out here and end the test.
    QTest::keyClick(&w, Qt::Key_A);
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_EQ(boxes.messages[0].text, "Field 'x' must have a value.");
    QTest::keyClick(&w, Qt::Key_B);  // and again: the program went on
    EXPECT_EQ(boxes.messages.size(), 2);
}

}  // namespace
