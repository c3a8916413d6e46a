// The window frame: its components and layout, start-up order, navigation
// among the pages from every source, the focus rules, exit, About, and the
// default error report.
#include "Application.h"
#include "DataAware.h"
#include "Dialogs.h"
#include "TabSheet.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <QComboBox>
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
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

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

QString captionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    return {};
}

// ---------------------------------------------------------------- layout

struct Row {
    const char* name;
    const char* kind;    // class the component is (or derives from)
    const char* parent;  // object name of its parent widget
    QRect geometry;
    const char* caption; // nullptr: shows no text
};

const Row kFrameAndPage0[] = {
    {"Image1", "QLabel", "ClientArea", {0, 0, 164, 80}, nullptr},
    {"Bevel3", "QFrame", "ClientArea", {0, 0, 161, 81}, nullptr},
    {"Button2", "QPushButton", "ClientArea", {16, 106, 121, 33}, "数据下载"},
    {"Button5", "QPushButton", "ClientArea", {16, 186, 121, 33}, "信息录入"},
    {"Button3", "QPushButton", "ClientArea", {16, 274, 121, 33}, "查 询"},
    {"Button4", "QPushButton", "ClientArea", {16, 354, 121, 33}, "退 出"},
    {"PC_main", "QTabWidget", "ClientArea", {160, 0, 1113, 657}, nullptr},
    {"Bevel2", "QFrame", "ClientArea", {0, 658, 1273, 32}, nullptr},
    {"Panel1", "QFrame", "TabSheet1", {0, 0, 1137, 89}, nullptr},
    {"Label2", "QLabel", "Panel1", {16, 24, 80, 24}, "端口号："},
    {"CB_comm", "QComboBox", "Panel1", {104, 24, 145, 32}, "CB_comm"},
    {"Button1", "QPushButton", "Panel1", {320, 24, 121, 33}, "数据下载"},
    {"Button6", "QPushButton", "Panel1", {504, 24, 121, 33}, "保存"},
    {"Button7", "QPushButton", "Panel1", {696, 24, 121, 33}, "excel输出"},
    {"Memo1", "QPlainTextEdit", "TabSheet1", {0, 96, 1097, 529}, "Memo1"},
};

TEST_F(WindowTest, FrameAndDownloadPageStandAsLaidOut)
{
    TForm1& f = make();
    for (const Row& row : kFrameAndPage0) {
        SCOPED_TRACE(row.name);
        auto* w = f.findChild<QWidget*>(QLatin1String(row.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(w->geometry(), row.geometry);
        if (row.caption) {
            EXPECT_EQ(captionOf(w), QString::fromUtf8(row.caption));
            EXPECT_EQ(w->font().pixelSize(), 19);
        }
    }
    // The members are the named components.
    EXPECT_EQ(f.Button2->objectName(), "Button2");
    EXPECT_EQ(f.CB_comm->objectName(), "CB_comm");
    EXPECT_EQ(f.Memo1->objectName(), "Memo1");
    EXPECT_EQ(f.centralWidget()->objectName(), "ClientArea");
}

TEST_F(WindowTest, WindowCaptionSizeAndTitleBar)
{
    TForm1& f = make();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Velmora放电数采分析系统V1.0"));
    EXPECT_EQ(f.objectName(), "Form1");
    EXPECT_FALSE(f.windowIcon().isNull());
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // The client area below the menu bar, and no way to resize the window.
    EXPECT_EQ(f.centralWidget()->size(), QSize(1278, 693));
    EXPECT_EQ(f.centralWidget()->y(), f.menuBar()->height());
    EXPECT_EQ(f.size(), QSize(1278, 693 + f.menuBar()->height()));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    const Qt::WindowFlags flags = f.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(f.font().pixelSize(), 11);
    EXPECT_NE(f.menuBar()->font().pixelSize(), 19);
}

TEST_F(WindowTest, PagesTabsAndPictures)
{
    TForm1& f = make();
    ASSERT_EQ(f.PC_main->count(), 3);
    EXPECT_EQ(f.PC_main->widget(0), f.TabSheet1);
    EXPECT_EQ(f.PC_main->widget(1), f.TabSheet2);
    EXPECT_EQ(f.PC_main->widget(2), f.TabSheet3);
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
    EXPECT_EQ(f.PC_main->tabPosition(), QTabWidget::South);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(f.PC_main->tabText(i).isEmpty());
        EXPECT_TRUE(f.PC_main->tabIcon(i).isNull());
    }
    EXPECT_EQ(f.TabSheet1->objectName(), "TabSheet1");
    EXPECT_EQ(f.TabSheet2->objectName(), "TabSheet2");
    EXPECT_EQ(f.TabSheet3->objectName(), "TabSheet3");

    // The maker's logo: a 164 x 80 picture stored with 24 bits a pixel.
    ASSERT_FALSE(f.Image1->pixmap().isNull());
    EXPECT_EQ(f.Image1->pixmap().size(), QSize(164, 80));
    QFile bmp(QStringLiteral(":/logo.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray header = bmp.read(30);
    EXPECT_EQ(header.left(2), "BM");
    EXPECT_EQ(static_cast<uchar>(header[28]), 24);  // bits per pixel
    // The icon: 32 x 32.
    EXPECT_TRUE(QImage(QStringLiteral(":/icon.png")).size() == QSize(32, 32));
    EXPECT_LE(QImage(QStringLiteral(":/icon.png")).colorCount(), 16);
}

TEST_F(WindowTest, ChineseShowsInSimplifiedForms)
{
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    TForm1& f = make();
    EXPECT_EQ(QFontInfo(f.Button2->font()).family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(QFontInfo(f.Button2->font()).pixelSize(), 19);
    EXPECT_TRUE(QApplication::font().families().contains(QStringLiteral("Noto Sans CJK SC")));
}

TEST_F(WindowTest, DownloadLogAndPortBoxAsCreated)
{
    TForm1& f = make();
    EXPECT_EQ(f.Memo1->document()->blockCount(), 1);
    EXPECT_EQ(f.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(f.Memo1->isReadOnly());
    EXPECT_TRUE(f.CB_comm->isEditable());
}

TEST_F(WindowTest, NewestLogLineStaysInView)
{
    TForm1& f = shown();
    f.Button2->setFocus();
    for (int i = 0; i < 200; ++i)
        f.Memo1->appendPlainText(QStringLiteral("第%1行").arg(i));
    QCoreApplication::processEvents();
    QScrollBar* bar = f.Memo1->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled up (the wheel), even with the focus in the log: a new line
    // brings the view back down.
    f.Memo1->setFocus();
    bar->setValue(0);
    f.Memo1->appendPlainText(QStringLiteral("最新"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    // A line typed in the middle of the log leaves the view where it is.
    bar->setValue(10);
    QTextCursor c(f.Memo1->document()->findBlockByNumber(5));
    c.insertText(QStringLiteral("插入\n"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 10);
}

TEST_F(WindowTest, MenuItemsInOrderWithoutKeys)
{
    TForm1& f = make();
    struct Item {
        QAction* action;
        const char* name;
        const char* caption;
    };
    const QList<QAction*> top = f.MainMenu1->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->menu(), f.N2);
    EXPECT_EQ(top[1]->menu(), f.N4);
    EXPECT_EQ(f.N2->title(), QStringLiteral("文件"));
    EXPECT_EQ(f.N4->title(), QStringLiteral("帮助"));
    EXPECT_EQ(f.N2->objectName(), "N2");
    EXPECT_EQ(f.N4->objectName(), "N4");

    const QList<Item> file = {{f.N1, "N1", "数据下载"}, {f.N3, "N3", "信息录入"}, {f.N5, "N5", "查询"},
                              {f.N6, "N6", nullptr}, {f.N7, "N7", "退出"}};
    const QList<Item> help = {{f.N8, "N8", "帮助"}, {f.N9, "N9", "关于..."}};
    for (const auto& [menu, items] : {std::pair{f.N2, file}, std::pair{f.N4, help}}) {
        ASSERT_EQ(menu->actions().size(), items.size());
        for (int i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(items[i].name);
            QAction* a = items[i].action;
            EXPECT_EQ(menu->actions()[i], a);
            EXPECT_EQ(a->objectName(), QLatin1String(items[i].name));
            if (items[i].caption)
                EXPECT_EQ(a->text(), QString::fromUtf8(items[i].caption));
            else
                EXPECT_TRUE(a->isSeparator());
            EXPECT_TRUE(a->shortcut().isEmpty());
            EXPECT_FALSE(a->text().contains(QLatin1Char('&')));
        }
    }
}

TEST_F(WindowTest, TabOrderOfFrameAndDownloadPage)
{
    TForm1& f = make();
    const QList<QWidget*> expected = {f.Button2, f.Button3, f.Button4, f.Button5, f.PC_main->tabBar(),
                                      f.CB_comm, f.Button1, f.Button6, f.Button7, f.Memo1};
    QList<QWidget*> chain;
    QWidget* w = f.Button2;
    do {
        if (expected.contains(w) && !chain.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != f.Button2 && chain.size() < expected.size());
    EXPECT_EQ(chain, expected);

    // And Tab walks it.
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    EXPECT_EQ(QApplication::focusWidget(), f.Button2);
    QList<QWidget*> walked{QApplication::focusWidget()};
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget();
    }
    // An editable combo box passes its focus to its text field.
    if (walked.size() > 5 && walked[5] && walked[5]->parentWidget() == f.CB_comm)
        walked[5] = f.CB_comm;
    EXPECT_EQ(walked, expected);
}

// ---------------------------------------------------------------- start-up

TEST_F(WindowTest, ShowEventsRunInnermostFirstBeforeTheWindowIsMapped)
{
    TForm1& f = make();
    QStringList order;
    QObject::connect(f.TabSheet1, &ui::TTabSheet::shown, [&] {
        order << QStringLiteral("TabSheet1 exposed=%1").arg(f.windowHandle() && f.windowHandle()->isExposed());
    });
    QObject::connect(f.TabSheet2, &ui::TTabSheet::shown, [&] { order << "TabSheet2"; });
    QObject::connect(f.TabSheet3, &ui::TTabSheet::shown, [&] { order << "TabSheet3"; });
    struct Watch : QObject {
        QStringList* order;
        TForm1* form;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                *order << QStringLiteral("Form1 exposed=%1").arg(form->windowHandle()->isExposed());
            return false;
        }
    } watch;
    watch.order = &order;
    watch.form = &f;
    f.installEventFilter(&watch);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.removeEventFilter(&watch);
    EXPECT_EQ(order, (QStringList{"TabSheet1 exposed=0", "Form1 exposed=0"}));
    // The first control in tab order holds the focus once the window is active.
    EXPECT_EQ(QApplication::focusWidget(), f.Button2);
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
}

// ---------------------------------------------------------------- navigation

enum class Source { LeftButton, Menu, Tab, CtrlTab, CtrlShiftTab, TabArrow };

struct NavCase {
    const char* name;
    int from;
    Source source;
    int to;           // page asked for (for the Ctrl keys: the page they lead to)
    int page1Shows;   // TabSheet1Show runs
    int page3Shows;   // TabSheet3Show runs
};

const NavCase kNavigation[] = {
    {"button 数据下载 on page 0 does nothing", 0, Source::LeftButton, 0, 0, 0},
    {"button 信息录入 from page 0", 0, Source::LeftButton, 1, 0, 0},
    {"button 查 询 from page 0", 0, Source::LeftButton, 2, 0, 1},
    {"button 查 询 on page 2 does nothing", 2, Source::LeftButton, 2, 0, 0},
    {"button 数据下载 from page 1", 1, Source::LeftButton, 0, 1, 0},
    {"button 数据下载 from page 2", 2, Source::LeftButton, 0, 1, 0},
    {"menu 数据下载 on page 0 does nothing", 0, Source::Menu, 0, 0, 0},
    {"menu 信息录入 from page 2", 2, Source::Menu, 1, 0, 0},
    {"menu 查询 from page 1", 1, Source::Menu, 2, 0, 1},
    {"menu 查询 on page 2 does nothing", 2, Source::Menu, 2, 0, 0},
    {"menu 数据下载 from page 2", 2, Source::Menu, 0, 1, 0},
    {"tab 0 from page 1", 1, Source::Tab, 0, 1, 0},
    {"tab 2 from page 0", 0, Source::Tab, 2, 0, 1},
    {"tab 1 from page 2", 2, Source::Tab, 1, 0, 0},
    {"tab of the active page does nothing", 2, Source::Tab, 2, 0, 0},
    {"Ctrl+Tab from page 0", 0, Source::CtrlTab, 1, 0, 0},
    {"Ctrl+Tab from page 1", 1, Source::CtrlTab, 2, 0, 1},
    {"Ctrl+Tab after the last page comes the first", 2, Source::CtrlTab, 0, 1, 0},
    {"Ctrl+Shift+Tab before the first page comes the last", 0, Source::CtrlShiftTab, 2, 0, 1},
    {"Ctrl+Shift+Tab from page 2", 2, Source::CtrlShiftTab, 1, 0, 0},
    {"right arrow on the tab strip", 0, Source::TabArrow, 1, 0, 0},
};

QPushButton* buttonFor(TForm1& f, int page)
{
    return page == 0 ? f.Button2 : page == 1 ? f.Button5 : f.Button3;
}

QAction* menuFor(TForm1& f, int page)
{
    return page == 0 ? f.N1 : page == 1 ? f.N3 : f.N5;
}

TEST_F(WindowTest, EverySourceSelectsPagesWithTheirShowEvents)
{
    TForm1& f = shown();
    for (const NavCase& c : kNavigation) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(f.selectPage(c.from));
        QSignalSpy shows1(f.TabSheet1, &ui::TTabSheet::shown);
        QSignalSpy shows3(f.TabSheet3, &ui::TTabSheet::shown);
        QSignalSpy changes(f.PC_main, &QTabWidget::currentChanged);
        switch (c.source) {
        case Source::LeftButton:
            QTest::mouseClick(buttonFor(f, c.to), Qt::LeftButton);
            break;
        case Source::Menu:
            menuFor(f, c.to)->trigger();
            break;
        case Source::Tab:
            QTest::mouseClick(f.PC_main->tabBar(), Qt::LeftButton, {},
                              f.PC_main->tabBar()->tabRect(c.to).center());
            break;
        case Source::CtrlTab:
        case Source::CtrlShiftTab:
            f.PC_main->tabBar()->setFocus();
            QTest::keyClick(f.PC_main->tabBar(), Qt::Key_Tab,
                            c.source == Source::CtrlTab ? Qt::ControlModifier
                                                        : Qt::ControlModifier | Qt::ShiftModifier);
            break;
        case Source::TabArrow:
            f.PC_main->tabBar()->setFocus();
            QTest::keyClick(f.PC_main->tabBar(), Qt::Key_Right);
            break;
        }
        EXPECT_EQ(f.PC_main->currentIndex(), c.to);
        EXPECT_EQ(f.PC_main->currentWidget()->isVisible(), true);
        EXPECT_EQ(shows1.count(), c.page1Shows);
        EXPECT_EQ(shows3.count(), c.page3Shows);
        EXPECT_EQ(changes.count(), c.from == c.to ? 0 : 1);
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.texts().join(QLatin1Char('|')).toStdString();
        dialogs.messages.clear();
    }
}

TEST_F(WindowTest, CtrlTabFromAControlInsideThePage)
{
    TForm1& f = shown();
    f.Memo1->setFocus();
    QTest::keyClick(f.Memo1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(f.PC_main->currentIndex(), 1);
    EXPECT_EQ(f.Memo1->toPlainText(), "Memo1");  // no tab typed into the log

    // From the controls of the other pages that take keys themselves (a grid,
    // a date picker), where they exist in this tree.
    const struct {
        const char* name;
        int page;
        Qt::KeyboardModifiers modifiers;
        int to;
    } cases[] = {
        {"DBGrid1", 1, Qt::ControlModifier, 2},
        {"DateTimePicker1", 2, Qt::ControlModifier, 0},
        {"DBGrid2", 2, Qt::ControlModifier | Qt::ShiftModifier, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = f.findChild<QWidget*>(QLatin1String(c.name));
        if (!w)
            continue;
        ASSERT_TRUE(f.selectPage(c.page));
        w->setFocus();
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target == w || w->isAncestorOf(target));
        QTest::keyClick(target, Qt::Key_Tab, c.modifiers);
        EXPECT_EQ(f.PC_main->currentIndex(), c.to);
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(WindowTest, WheelOnTheTabsTurnsNoPage)
{
    TForm1& f = shown();
    QWheelEvent wheel(QPointF(5, 5), f.PC_main->tabBar()->mapToGlobal(QPointF(5, 5)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.PC_main->tabBar(), &wheel);
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
}

// ---------------------------------------------------------------- focus rules

TEST_F(WindowTest, FocusFollowsToTheNewPageOnlyFromInsideTheOldOne)
{
    TForm1& f = shown();
    // From the menu, focus inside page 0: it moves on to the new page.
    f.Memo1->setFocus();
    f.N5->trigger();
    ASSERT_EQ(f.PC_main->currentIndex(), 2);
    QWidget* onPage2 = QApplication::focusWidget();
    ASSERT_NE(onPage2, nullptr);
    if (f.TabSheet3->findChildren<QWidget*>().isEmpty())
        EXPECT_EQ(onPage2, f.PC_main->tabBar());  // an empty page: the control keeps it
    else
        EXPECT_TRUE(f.TabSheet3->isAncestorOf(onPage2)) << onPage2->objectName().toStdString();

    // Back to page 0 from inside page 2: the first control of page 0, the port box.
    auto* onPage2Edit = new QLineEdit(f.TabSheet3);
    onPage2Edit->setGeometry(900, 600, 80, 24);
    onPage2Edit->show();
    onPage2Edit->setFocus();
    f.N1->trigger();
    ASSERT_EQ(f.PC_main->currentIndex(), 0);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now == f.CB_comm || now->parentWidget() == f.CB_comm) << now->metaObject()->className();

    // From a left button: the button keeps the focus.
    f.Memo1->setFocus();
    QTest::mouseClick(f.Button5, Qt::LeftButton);
    EXPECT_EQ(f.PC_main->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), f.Button5);

    // Focus outside the pages stays where it is.
    f.Button4->setFocus();
    f.N1->trigger();
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), f.Button4);
}

TEST_F(WindowTest, MenuLeadsTheFocusToTheFirstControlOfEachPage)
{
    TForm1& f = shown();
    const struct {
        QAction* item;
        int page;
        const char* first;  // first control of the page in tab order
    } steps[] = {
        {f.N3, 1, "DBGrid1"},
        {f.N5, 2, "DateTimePicker1"},
        {f.N1, 0, "CB_comm"},
        {f.N5, 2, "DateTimePicker1"},
        {f.N3, 1, "DBGrid1"},
        {f.N1, 0, "CB_comm"},
    };
    f.Memo1->setFocus();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        auto* first = f.findChild<QWidget*>(QLatin1String(step.first));
        if (!first)
            GTEST_SKIP() << step.first << " is not built in this tree";
        step.item->trigger();
        ASSERT_EQ(f.PC_main->currentIndex(), step.page);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(now == first || first->isAncestorOf(now)) << now->metaObject()->className();
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.texts().join(QLatin1Char('|')).toStdString();
}

// A bound field standing in for the data-aware controls: it refuses its text
// when told to.
class BoundEdit : public QLineEdit, public ui::IDataAwareControl {
public:
    using QLineEdit::QLineEdit;
    bool refuse = false;
    int updates = 0;
    void UpdateRecord() override
    {
        ++updates;
        if (refuse)
            throw std::runtime_error("'x' is not a valid integer value");
    }
};

TEST_F(WindowTest, ARefusedFieldKeepsPageAndFocus)
{
    TForm1& f = shown();
    auto* edit = new BoundEdit(f.TabSheet1);
    edit->setGeometry(900, 30, 100, 30);
    edit->show();
    edit->refuse = true;

    const auto trySwitch = [&](Source source) {
        edit->setFocus();
        switch (source) {
        case Source::Menu: f.N3->trigger(); break;
        case Source::Tab:
            QTest::mouseClick(f.PC_main->tabBar(), Qt::LeftButton, {}, f.PC_main->tabBar()->tabRect(2).center());
            break;
        case Source::CtrlTab: QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier); break;
        default: break;
        }
    };
    for (Source s : {Source::Menu, Source::Tab, Source::CtrlTab}) {
        SCOPED_TRACE(static_cast<int>(s));
        dialogs.messages.clear();
        QSignalSpy shows3(f.TabSheet3, &ui::TTabSheet::shown);
        trySwitch(s);
        EXPECT_EQ(f.PC_main->currentIndex(), 0);
        EXPECT_EQ(f.PC_main->tabBar()->currentIndex(), 0);
        EXPECT_EQ(QApplication::focusWidget(), edit);
        EXPECT_EQ(shows3.count(), 0);
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages[0].title, ui::applicationTitle());
        EXPECT_EQ(dialogs.messages[0].icon, ui::MsgIcon::Error);
        EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("'x' is not a valid integer value."));
    }

    // Accepted: the text is handed in once and the switch goes through.
    edit->refuse = false;
    dialogs.messages.clear();
    edit->updates = 0;
    edit->setFocus();
    f.N5->trigger();
    EXPECT_EQ(edit->updates, 1);
    EXPECT_EQ(f.PC_main->currentIndex(), 2);
    EXPECT_NE(QApplication::focusWidget(), edit);
}

// A bound field that, like the real ones, hands its text in when it loses the
// focus, and on a refusal reports it and takes the focus back.
class FocusOutBoundEdit : public BoundEdit {
public:
    using BoundEdit::BoundEdit;

protected:
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason)
            return;
        if (!ui::guarded([this] { UpdateRecord(); }))
            setFocus();
    }
};

TEST_F(WindowTest, ALeftButtonPressedAgainstARefusalDoesNotClick)
{
    TForm1& f = shown();
    auto* edit = new FocusOutBoundEdit(f.TabSheet1);
    edit->setGeometry(900, 30, 100, 30);
    edit->show();
    edit->refuse = true;
    edit->setFocus();
    QSignalSpy clicks(f.Button3, &QPushButton::clicked);
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(dialogs.messages.size(), 1);  // reported once, by the field

    // Accepted: the button takes the focus, clicks, and the page changes.
    edit->refuse = false;
    dialogs.messages.clear();
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(f.PC_main->currentIndex(), 2);
    EXPECT_EQ(QApplication::focusWidget(), f.Button3);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// ---------------------------------------------------------------- exit, About

struct ExitCase {
    const char* name;
    void (*trigger)(TForm1&);
};

const ExitCase kExits[] = {
    {"button 退 出", [](TForm1& f) { QTest::mouseClick(f.Button4, Qt::LeftButton); }},
    {"menu 退出", [](TForm1& f) { f.N7->trigger(); }},
    {"title bar close", [](TForm1& f) { f.close(); }},
    {"Alt+F4 (close request from the window system)",
     [](TForm1& f) {
         QCloseEvent e;
         QApplication::sendEvent(f.windowHandle(), &e);
     }},
};

TEST_F(WindowTest, EveryExitEndsTheLoopWithCodeZeroWithoutAQuestion)
{
    for (const ExitCase& c : kExits) {
        SCOPED_TRACE(c.name);
        TForm1& f = shown();
        bool handlerReturned = false;
        QTimer::singleShot(0, &f, [&] {
            c.trigger(f);
            handlerReturned = true;
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(5000);
        const int rc = QApplication::exec();
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(handlerReturned);
        EXPECT_TRUE(dialogs.messages.isEmpty());
        form.reset();
        if (auto* app = qobject_cast<ui::TApplication*>(QCoreApplication::instance()))
            app->setEnding(false);
    }
}

TEST_F(WindowTest, AboutIsAPlainMessageUnderTheApplicationTitle)
{
    TForm1& f = shown();
    f.N9->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1);
    const ui::MessageRequest& m = dialogs.messages[0];
    EXPECT_EQ(m.title, ui::applicationTitle());
    EXPECT_NE(m.title, f.windowTitle());
    EXPECT_EQ(m.window, ui::MsgWindow::PlainDialog);
    EXPECT_EQ(m.icon, ui::MsgIcon::None);
    EXPECT_EQ(m.buttons, QStringList{"OK"});
    const QStringList lines = m.text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("Velmora"));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("权利")));
    EXPECT_TRUE(lines[1].contains(QRegularExpression(QStringLiteral("\\d{3}-\\d{3}-\\d{4}"))));
}

TEST_F(WindowTest, InertPartsDoNothing)
{
    TForm1& f = shown();
    QSignalSpy changes(f.PC_main, &QTabWidget::currentChanged);
    const QString log = f.Memo1->toPlainText();
    QTest::mouseClick(f.Button6, Qt::LeftButton);
    QTest::mouseClick(f.Button7, Qt::LeftButton);
    f.N8->trigger();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(f.Memo1->toPlainText(), log);
    EXPECT_TRUE(f.isVisible());
}

// ---------------------------------------------------------------- error report

TEST(DefaultErrorReport, FullStopRule)
{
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
        ui::testing::FakeDialogs boxes;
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
    void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("Field 'x' must have a value"); }
};

TEST(DefaultErrorReport, FailureInAControlsEventReachesTheUser)
{
    ui::testing::FakeDialogs boxes;
    FailingKeys w;
    w.resize(50, 50);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::keyClick(&w, Qt::Key_A);
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_EQ(boxes.messages[0].text, "Field 'x' must have a value.");
    QTest::keyClick(&w, Qt::Key_B);  // and again: the program went on
    EXPECT_EQ(boxes.messages.size(), 2);
}

}  // namespace
