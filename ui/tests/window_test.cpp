// The window frame: its components and layout, the menu, the tab order, the
// order of the show events, exit, About and the parts without an action.
#include "WindowFixture.h"

namespace {

using ui::testing::WindowTest;

// Tries each text-bearing class in turn and reads the text its own way; for an editable combo box
// that is the text in the field. A widget of another class yields a null string, so a table row
// that gives such a widget a caption fails until its class is added here.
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
    // Serves both as the findChild() key and as the trace label that tells which row failed.
    const char* name;
    const char* kind;  // class the component is (or derives from)
    const char* parent;  // object name of its parent widget
    // Relative to the parent widget, not to the window: Button1 at x 320 is 320 pixels from the
    // left edge of Panel1.
    QRect geometry;
    const char* caption;  // nullptr: shows no text
};

// Object names are compared as Latin-1 and captions as UTF-8, so names must stay ASCII while
// captions may be Chinese. CB_comm and Memo1 start out showing their own names as text.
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
        // ASSERT leaves the whole test, not just this row, because the lines below dereference the
        // pointer.
        ASSERT_NE(w, nullptr);
        // inherits() also accepts subclasses, so a row may name the Qt base class of a component;
        // the message prints the real class on failure.
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(w->geometry(), row.geometry);
        // The 19 pixel font is checked just for rows with a caption; pictures, bevels and
        // containers are left out.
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
    // Sizes and the menu bar height are read after the window is exposed, when the layout has been
    // applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // The client area below the menu bar, and no way to resize the window.
    EXPECT_EQ(f.centralWidget()->size(), QSize(1278, 693));
    EXPECT_EQ(f.centralWidget()->y(), f.menuBar()->height());
    // The menu bar height depends on style and font, so it is added to the fixed 693 rather than
    // written as a number.
    EXPECT_EQ(f.size(), QSize(1278, 693 + f.menuBar()->height()));
    // Equal minimum and maximum sizes are what keep the window from being resized.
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
    // The file header takes 14 bytes and the depth field lies 14 bytes into the info header after
    // it, at offset 28. It is two bytes wide, so 30 bytes reach just to its end; the low byte
    // comes first and holds the 24.
    const QByteArray header = bmp.read(30);
    EXPECT_EQ(header.left(2), "BM");
    EXPECT_EQ(static_cast<uchar>(header[28]), 24);  // bits per pixel
    // The icon: 32 x 32.
    EXPECT_TRUE(QImage(QStringLiteral(":/icon.png")).size() == QSize(32, 32));
    // colorCount() is the length of the colour table, and 0 for an image that has none.
    EXPECT_LE(QImage(QStringLiteral(":/icon.png")).colorCount(), 16);
}

TEST_F(WindowTest, ChineseShowsInSimplifiedForms)
{
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    TForm1& f = make();
    // QFontInfo reports the font that was really matched, where QFont would just repeat what was
    // asked for. That is why the test is skipped when the font is missing.
    EXPECT_EQ(QFontInfo(f.Button2->font()).family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(QFontInfo(f.Button2->font()).pixelSize(), 19);
    EXPECT_TRUE(QApplication::font().families().contains(QStringLiteral("Noto Sans CJK SC")));
}

TEST_F(WindowTest, DownloadLogAndPortBoxAsCreated)
{
    TForm1& f = make();
    // A document has at least one block, and a trailing line break would add a second, so 1 means
    // the start text has no line break after it.
    EXPECT_EQ(f.Memo1->document()->blockCount(), 1);
    EXPECT_EQ(f.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Hiding the bars does not remove them: their range and value still follow the text, and the
    // scrolling test below reads them.
    EXPECT_EQ(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(f.Memo1->isReadOnly());
    EXPECT_TRUE(f.CB_comm->isEditable());
}

TEST_F(WindowTest, NewestLogLineStaysInView)
{
    TForm1& f = shown();
    // Keeps the focus out of the log, so the first half shows that following the end does not
    // depend on it.
    f.Button2->setFocus();
    // Far more than fits: at 19 pixels a line, a height of 529 holds about 27 lines.
    for (int i = 0; i < 200; ++i)
        f.Memo1->appendPlainText(QStringLiteral("第%1行").arg(i));
    QCoreApplication::processEvents();
    QScrollBar* bar = f.Memo1->verticalScrollBar();
    // Without a scroll range the next check would compare 0 with 0 and prove nothing.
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
    // Block 5 is the sixth line, above the line at the top of the view. The insertion makes the
    // document longer without adding at its end, which tells it apart from appendPlainText().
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
        // nullptr marks a separator, which is checked by isSeparator() instead of by text.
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

    const QList<Item> file = {{f.N1, "N1", "数据下载"},
                              {f.N3, "N3", "信息录入"},
                              {f.N5, "N5", "查询"},
                              {f.N6, "N6", nullptr},
                              {f.N7, "N7", "退出"}};
    const QList<Item> help = {{f.N8, "N8", "帮助"}, {f.N9, "N9", "关于..."}};
    for (const auto& [menu, items] : {std::pair{f.N2, file}, std::pair{f.N4, help}}) {
        // The sizes must match before the loop, which indexes the menu's actions by the position
        // in the expected list.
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
            // An ampersand in the text would give the item a mnemonic key.
            EXPECT_FALSE(a->text().contains(QLatin1Char('&')));
        }
    }
}

TEST_F(WindowTest, TabOrderOfFrameAndDownloadPage)
{
    TForm1& f = make();
    // Not the order on screen: Button5 at y 186 stands above Button3 at 274 and Button4 at 354,
    // yet comes after both.
    const QList<QWidget*> expected = {f.Button2, f.Button3, f.Button4, f.Button5, f.PC_main->tabBar(),
                                      f.CB_comm, f.Button1, f.Button6, f.Button7, f.Memo1};
    // The focus chain is a ring through all widgets of the window, including those that take no
    // focus. The walk keeps just the expected ones, in the order met, and stops when it is back at
    // Button2 or has found all ten.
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
    // Focus is given to a widget only in the active window, so being exposed would not be enough
    // here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    EXPECT_EQ(QApplication::focusWidget(), f.Button2);
    QList<QWidget*> walked{QApplication::focusWidget()};
    // Nine presses for ten entries: the last one moves from Button7 to Memo1, and no Tab is sent
    // to the log itself.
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
    // The window handle may not exist yet at this point, so it is tested first; either way the
    // entry reads exposed=0 while nothing is on screen.
    QObject::connect(f.TabSheet1, &ui::TTabSheet::shown, [&] {
        order << QStringLiteral("TabSheet1 exposed=%1").arg(f.windowHandle() && f.windowHandle()->isExposed());
    });
    // The other two sheets are connected to show that they stay silent: an entry from either would
    // break the comparison below.
    QObject::connect(f.TabSheet2, &ui::TTabSheet::shown, [&] { order << "TabSheet2"; });
    QObject::connect(f.TabSheet3, &ui::TTabSheet::shown, [&] { order << "TabSheet3"; });
    struct Watch : QObject {
        QStringList* order;
        TForm1* form;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                *order << QStringLiteral("Form1 exposed=%1").arg(form->windowHandle()->isExposed());
            // False passes the event on, so the form still handles its own show event after it has
            // been noted.
            return false;
        }
    } watch;
    watch.order = &order;
    watch.form = &f;
    // Filter and connections must be in place before show(), and the filter needs both its
    // pointers set, since it uses them on the first Show event.
    f.installEventFilter(&watch);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.removeEventFilter(&watch);
    EXPECT_EQ(order, (QStringList{"TabSheet1 exposed=0", "Form1 exposed=0"}));
    // The first control in tab order holds the focus once the window is active.
    EXPECT_EQ(QApplication::focusWidget(), f.Button2);
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
}

// ---------------------------------------------------------------- exit, About

struct ExitCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and get the form as an
    // argument.
    void (*trigger)(TForm1&);
};

const ExitCase kExits[] = {
    {"button 退 出", [](TForm1& f) { QTest::mouseClick(f.Button4, Qt::LeftButton); }},
    {"menu 退出", [](TForm1& f) { f.N7->trigger(); }},
    {"title bar close", [](TForm1& f) { f.close(); }},
    {"Alt+F4 (close request from the window system)",
     [](TForm1& f) {
         // Sent to the native window object rather than the widget, so the request takes the route
         // of one from the window system. It needs a form that has already been shown, or there is
         // no handle.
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
        // Queued, so the trigger fires once exec() is running; an exit call made before the loop
        // starts would have no effect on it.
        QTimer::singleShot(0, &f, [&] {
            c.trigger(f);
            // Reached only if the trigger comes back, which shows that the exit ends the loop and
            // does not cut the handler short.
            handlerReturned = true;
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // If an exit route fails to end the loop, this ends it after five seconds with code 99,
        // and the check on the code fails instead of the test hanging.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(5000);
        const int rc = QApplication::exec();
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(handlerReturned);
        EXPECT_TRUE(dialogs.messages.isEmpty());
        // Each round destroys its form before the next shown(). The application object outlives
        // the rounds, so its ending state is set back as well.
        form.reset();
        if (auto* app = qobject_cast<ui::TApplication*>(QCoreApplication::instance()))
            app->setEnding(false);
    }
}

TEST_F(WindowTest, AboutIsAPlainMessageUnderTheApplicationTitle)
{
    TForm1& f = shown();
    f.N9->trigger();
    // Must hold before element 0 is read below.
    ASSERT_EQ(dialogs.messages.size(), 1);
    const ui::MessageRequest& m = dialogs.messages[0];
    EXPECT_EQ(m.title, ui::applicationTitle());
    // The message carries the application title, which differs from the window caption.
    EXPECT_NE(m.title, f.windowTitle());
    EXPECT_EQ(m.window, ui::MsgWindow::PlainDialog);
    EXPECT_EQ(m.icon, ui::MsgIcon::None);
    EXPECT_EQ(m.buttons, QStringList{"OK"});
    const QStringList lines = m.text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("Velmora"));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("权利")));
    // Matches anywhere in the line, so other text may stand around the number.
    EXPECT_TRUE(lines[1].contains(QRegularExpression(QStringLiteral("\\d{3}-\\d{3}-\\d{4}"))));
}

TEST_F(WindowTest, InertPartsDoNothing)
{
    TForm1& f = shown();
    // Created once the window is up, so only page changes caused by the clicks below are counted.
    QSignalSpy changes(f.PC_main, &QTabWidget::currentChanged);
    // Taken before the clicks and compared afterwards, so the check does not depend on what the
    // log starts with.
    const QString log = f.Memo1->toPlainText();
    QTest::mouseClick(f.Button6, Qt::LeftButton);
    QTest::mouseClick(f.Button7, Qt::LeftButton);
    f.N8->trigger();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(f.Memo1->toPlainText(), log);
    EXPECT_TRUE(f.isVisible());
}

}  // namespace
