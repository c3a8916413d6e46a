// Navigation among the pages from every source, and the focus rules that go
// with it: where the focus lands, and a bound field's refusal keeping the page.
#include "WindowFixture.h"

namespace {

using ui::testing::WindowTest;
// ---------------------------------------------------------------- navigation

enum class Source { LeftButton, Menu, Tab, CtrlTab, CtrlShiftTab, TabArrow };

// One switch: the page to start on, what asks for the other page, and how often the show events of
// the first and third sheets must run. Equal from and to mean a request for the page already open,
// which must change nothing.
struct NavCase {
    const char* name;
    int from;
    Source source;
    int to;  // page asked for (for the Ctrl keys: the page they lead to)
    int page1Shows;  // TabSheet1Show runs
    int page3Shows;  // TabSheet3Show runs
};

// The middle page has no count of its own, so a switch to page 1 expects 0 and 0. Leaving a page
// counts nothing either: from page 2 to page 0 gives 1 and 0.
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

// The buttons' numbers do not follow the page order. A page other than 0 or 1 gets the last page's
// button.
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
        // One window serves the whole table, so each row first goes to its own start page. This
        // must come before the spies are made, or the show event of the start page would be
        // counted too.
        ASSERT_TRUE(f.selectPage(c.from));
        QSignalSpy shows1(f.TabSheet1, &ui::TTabSheet::shown);
        QSignalSpy shows3(f.TabSheet3, &ui::TTabSheet::shown);
        // Counts the steps as well as the result: a switch that passed through another page on its
        // way would give 2 here, though the final index were right.
        QSignalSpy changes(f.PC_main, &QTabWidget::currentChanged);
        switch (c.source) {
        case Source::LeftButton: QTest::mouseClick(buttonFor(f, c.to), Qt::LeftButton); break;
        case Source::Menu: menuFor(f, c.to)->trigger(); break;
        case Source::Tab:
            // tabRect() is in the tab bar's own coordinates, so the click goes to the bar and not
            // to the page control.
            QTest::mouseClick(f.PC_main->tabBar(), Qt::LeftButton, {}, f.PC_main->tabBar()->tabRect(c.to).center());
            break;
        // Both directions send Key_Tab and differ by the Shift modifier alone.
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
        // Emptied after the check, so that an unexpected box fails its own row and not the ones
        // that follow.
        dialogs.messages.clear();
    }
}

TEST_F(WindowTest, CtrlTabFromAControlInsideThePage)
{
    TForm1& f = shown();
    f.Memo1->setFocus();
    // A text editor may take Tab as input, so the key is sent to the log itself: the page must
    // change and the log's text must not.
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
        // Looked up by name, so that a control that does not exist is passed over at run time.
        auto* w = f.findChild<QWidget*>(QLatin1String(c.name));
        if (!w)
            continue;
        // The page has to be open first: a control on a hidden page does not get the focus.
        ASSERT_TRUE(f.selectPage(c.page));
        w->setFocus();
        // A composite control may pass the focus to a child of its own. The key goes to the widget
        // that really has it, as a typed key would.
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
    // One notch down, the direction that would lead from the first page to the next. Upwards the
    // index would stay 0 in either case and the test would show nothing.
    QWheelEvent wheel(QPointF(5, 5), f.PC_main->tabBar()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.PC_main->tabBar(), &wheel);
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
}

// ---------------------------------------------------------------- focus rules

TEST_F(WindowTest, FocusFollowsToTheNewPageOnlyFromInsideTheOldOne)
{
    TForm1& f = shown();
    // From the menu, focus inside page 0: it moves on to the new page.
    f.Memo1->setFocus();
    // The trigger itself moves no focus, so the switch still finds it in the log on page 0.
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
    // Gives page 2 something to focus even when it is otherwise empty. The sheet owns the field,
    // and because the sheet is already on screen the field needs its own show().
    onPage2Edit->setGeometry(900, 600, 80, 24);
    onPage2Edit->show();
    onPage2Edit->setFocus();
    f.N1->trigger();
    ASSERT_EQ(f.PC_main->currentIndex(), 0);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    // An editable combo box gives the focus to its inner line edit, whose parent is the box, so
    // either of the two counts as the port box.
    EXPECT_TRUE(now == f.CB_comm || now->parentWidget() == f.CB_comm) << now->metaObject()->className();

    // From a left button: the button keeps the focus.
    f.Memo1->setFocus();
    // The mouse press gives the button the focus before the click switches the page. By then the
    // focus is outside the old page and has no reason to move on.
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
    // Starting from page 0, the six steps make each change between two pages once: 0 to 1, 1 to 2,
    // 2 to 0, 0 to 2, 2 to 1 and 1 to 0. The order matters, since each step starts from the focus
    // the one before it left.
    const struct {
        QAction* item;
        int page;
        const char* first;  // first control of the page in tab order
    } steps[] = {
        {f.N3, 1, "DBGrid1"},         {f.N5, 2, "DateTimePicker1"}, {f.N1, 0, "CB_comm"},
        {f.N5, 2, "DateTimePicker1"}, {f.N3, 1, "DBGrid1"},         {f.N1, 0, "CB_comm"},
    };
    // The chain has to begin inside a page: from outside, the focus would stay where it is and no
    // step would reach a first control.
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
    // Counts refused calls too, because it goes up before the throw. A test that wants the calls
    // of one switch sets it to 0 first.
    int updates = 0;
    void UpdateRecord() override
    {
        ++updates;
        // Thrown without a stop; the report adds it, which is why the box's text below ends in
        // one.
        if (refuse)
            throw std::runtime_error("'x' is not a valid integer value");
    }
};

TEST_F(WindowTest, ARefusedFieldKeepsPageAndFocus)
{
    TForm1& f = shown();
    // Owned by its sheet, so it goes with the form in TearDown.
    auto* edit = new BoundEdit(f.TabSheet1);
    edit->setGeometry(900, 30, 100, 30);
    edit->show();
    edit->refuse = true;

    const auto trySwitch = [&](Source source) {
        // Set again before each attempt, so that the switch is asked for while the field has the
        // focus and its text is still to be handed in.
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
        // The tab bar keeps an index of its own beside the page's. Checking both makes sure that a
        // click on a tab does not leave the bar marking a page that is not open.
        EXPECT_EQ(f.PC_main->tabBar()->currentIndex(), 0);
        EXPECT_EQ(QApplication::focusWidget(), edit);
        EXPECT_EQ(shows3.count(), 0);
        // Exactly one box for each attempt: the refusal must be neither swallowed nor reported
        // twice.
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages[0].title, ui::applicationTitle());
        EXPECT_EQ(dialogs.messages[0].icon, ui::MsgIcon::Error);
        EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("'x' is not a valid integer value."));
    }

    // Accepted: the text is handed in once and the switch goes through.
    edit->refuse = false;
    dialogs.messages.clear();
    // The refused attempts have raised the count, so it starts again for the single call expected
    // here.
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
        // The focus is only lent to a popup or another window here, so the text is not handed in
        // yet. Otherwise a report box that takes the activation could set off the next refusal.
        if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason)
            return;
        // guarded() has already shown the report when it answers false, so what is left is to take
        // the focus back.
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
    // The press moves the focus to Button3, the field's focusOutEvent calls UpdateRecord, the
    // refusal is reported and the field takes the focus back. All this happens before the release,
    // which then must not count as a click.
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(dialogs.messages.size(), 1);  // reported once, by the field

    // Accepted: the button takes the focus, clicks, and the page changes.
    edit->refuse = false;
    dialogs.messages.clear();
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    // The spy has run since before the refused press, so a total of 1 also confirms that the first
    // press added nothing.
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(f.PC_main->currentIndex(), 2);
    EXPECT_EQ(QApplication::focusWidget(), f.Button3);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

}  // namespace
