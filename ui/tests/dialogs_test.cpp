// The real boxes on screen: every kind shows its text as plain text, and the
// plain message dialog stands in the middle of the screen with its text
// wrapped at half the screen's width.
#include "Dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Shows the box `show` brings up, hands it to `look` once it is on screen,
// then presses `key` on it; returns what `show` returned.
int withModal(const std::function<int()>& show, const std::function<void(QWidget*)>& look, Qt::Key key = Qt::Key_Return)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || seen || !box->isVisible())
            return;
        seen = true;
        poll.stop();
        look(box);
        QTest::keyClick(box, key);
    });
    poll.start();
    const int pressed = show();
    EXPECT_TRUE(seen) << "no box came up";
    return pressed;
}

// The label that holds a box's text.
QLabel* textOf(QWidget* box)
{
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        return label;
    return box->findChild<QLabel*>(QStringLiteral("text"));
}

// A small window in the screen's top-left corner, active, as the boxes' owner:
// a box centred over it is not centred on the screen.
class Owner : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner.setWindowTitle(QStringLiteral("owner"));
        owner.setGeometry(10, 10, 200, 120);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    }
    QWidget owner;
};

// Every box shows its text as plain text, and reaches assistive technology
// as an alert named by its caption with its text as value, so that a screen
// reader announces each one alike.
TEST_F(Owner, EveryBoxShowsItsTextAsPlainTextAndIsAnAlert)
{
    const QString markup = QStringLiteral("<b>x</b> 无法打开 C:/data/<a>&amp;/sys.txt");
    const struct {
        const char* name;
        std::function<void()> show;
        QString title;
        QString shown;
    } boxes[] = {
        {"plain message dialog", [&] { ui::plainMessage(markup); }, ui::applicationTitle(), markup},
        {"the system's own box with a caption",
         [&] { ui::messageBox(markup, QStringLiteral("错误"), ui::MsgIcon::Error); }, QStringLiteral("错误"), markup},
        {"default error report", [&] { ui::reportError(markup); }, ui::applicationTitle(), markup + QLatin1Char('.')},
        {"confirmation",
         [&] {
             ui::MessageRequest r;
             r.title = QStringLiteral("Confirm");
             r.text = markup;
             r.icon = ui::MsgIcon::Question;
             r.buttons = QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")};
             r.escapeButton = 1;
             ui::dialogs().message(r);
         },
         QStringLiteral("Confirm"), markup},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        withModal(
            [&] {
                b.show();
                return 0;
            },
            [&](QWidget* box) {
                QLabel* label = textOf(box);
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->text(), b.shown);
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                if (auto* m = qobject_cast<QMessageBox*>(box)) {
                    EXPECT_EQ(m->textFormat(), Qt::PlainText);
                }
                // Shown as it stands: as wide as the text with its tags.
                EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(b.shown) - 2);

                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->role(), QAccessible::AlertMessage);
                EXPECT_EQ(a->text(QAccessible::Name), b.title);
                EXPECT_EQ(a->text(QAccessible::Value), b.shown);
                EXPECT_GE(a->indexOfChild(QAccessible::queryAccessibleInterface(label)), 0)
                    << "its text stays there for the reader";
            });
    }
    // Other windows keep the roles Qt gives them.
    QDialog other(&owner);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&other)->role(), QAccessible::Dialog);
}

TEST_F(Owner, PlainMessageDialogStandsInTheMiddleOfTheScreen)
{
    const QRect screen = owner.screen()->geometry();
    const struct {
        const char* name;
        QString text;
    } texts[] = {
        {"short", QStringLiteral("没有选定端口")},
        {"two lines", QStringLiteral("本产品的一切权利归Velmora所有。\n如需帮助，请拨打技术支持电话。")},
        {"longer than half the screen", QString(60, QChar(0x5B57))},
        {"words longer than half the screen", QStringLiteral("Error ").repeated(40)},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        withModal(
            [&] {
                ui::plainMessage(t.text);
                return 0;
            },
            [&](QWidget* box) {
                EXPECT_EQ(box->windowTitle(), ui::applicationTitle());
                const QPoint middle = box->frameGeometry().center();
                EXPECT_LE(std::abs(middle.x() - screen.center().x()), 1);
                EXPECT_LE(std::abs(middle.y() - screen.center().y()), 1);

                QLabel* label = textOf(box);
                ASSERT_NE(label, nullptr);
                const QFontMetrics fm = label->fontMetrics();
                int widest = 0;
                for (const QString& line : t.text.split(QLatin1Char('\n')))
                    widest = std::max(widest, fm.horizontalAdvance(line));
                if (widest <= screen.width() / 2) {
                    // Unbroken: as many lines as the text has.
                    EXPECT_GE(label->width(), widest);
                    EXPECT_LT(label->height(), fm.lineSpacing() * (t.text.count(QLatin1Char('\n')) + 2));
                } else {
                    // Wrapped at half the screen, every line shown.
                    EXPECT_LE(label->width(), screen.width() / 2 + 1);
                    EXPECT_GT(label->width(), screen.width() / 2 - fm.horizontalAdvance(QStringLiteral("Error ")) - 2);
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                    EXPECT_GE(label->height(), fm.lineSpacing() * (widest / (screen.width() / 2)));
                }
                auto* ok = box->findChild<QPushButton*>();
                ASSERT_NE(ok, nullptr);
                EXPECT_EQ(ok->text(), QStringLiteral("OK"));
                EXPECT_TRUE(ok->isDefault());
                EXPECT_TRUE(box->findChildren<QPushButton*>().size() == 1);
            });
    }
}

TEST_F(Owner, PlainMessageDialogClosesWithEnterEscAndItsButton)
{
    ui::MessageRequest r;
    r.title = ui::applicationTitle();
    r.text = QStringLiteral("没有选定端口");
    r.window = ui::MsgWindow::PlainDialog;
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(withModal([&] { return ui::dialogs().message(r); }, [](QWidget*) {}, key), 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(withModal([&] { return ui::dialogs().message(r); },
                        [](QWidget* box) { box->findChild<QPushButton*>()->click(); }),
              0);
}

}  // namespace
