// The window frame: layout of the left column and the page control, the menu,
// navigation among the pages, exit, the About message, and the wiring of every
// handler of every page through the default error report.
#include "Unit1.h"

#include "Application.h"
#include "DataAware.h"
#include "Dialogs.h"
#include "Layout.h"
#include "QueryWidgets.h"
#include "TabSheet.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>

#include <memory>

TForm1* Form1 = nullptr;

namespace {

const QSize kClientSize(1278, 693);
const QPoint kScreenPosition(530, 482);

// One way to connect a handler: through runGuarded, whatever the signal.
template <typename Sender, typename Signal>
void wire(TForm1* form, Sender* sender, Signal signal, void (TForm1::*handler)())
{
    QObject* const window = form;
    QObject::connect(sender, signal, form,
                     [window, form, handler] { TForm1::runGuarded(window, [form, handler] { (form->*handler)(); }); });
}

// The first control of a page, in tab order, that can take the focus.
QWidget* firstFocusable(QWidget* page)
{
    QWidget* window = page->window();
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(window) && (w->focusPolicy() & Qt::TabFocus)
            && !w->focusProxy())
            return w;
    }
    return nullptr;
}

// Asks the bound field holding the focus (or the bound control around it) to
// hand its pending text to the record; false when the record refuses it (the
// refusal has been reported).
bool handInPendingText(QWidget* focus, QWidget* page)
{
    for (QWidget* w = focus; w && w != page; w = w->parentWidget()) {
        if (auto* bound = dynamic_cast<ui::IDataAwareControl*>(w))
            return ui::guarded([bound] { bound->UpdateRecord(); });
    }
    return true;
}

// A left-column button takes the focus when pressed; where the control that
// had it refuses to let go (a bound field whose text the record refused, which
// has been reported and took the focus back), the press is dropped and the
// button does not click, so the refusal is not reported a second time by
// the page switch.
class ClickNeedsFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto* button = static_cast<QWidget*>(watched);
            // The window's focus child, not hasFocus(): the window may not be
            // active again yet after the refusal's box.
            if ((button->focusPolicy() & Qt::ClickFocus) && button->isEnabled()
                && button->window()->focusWidget() != button)
                return true;
        }
        return false;
    }
};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Velmora放电数采分析系统V1.0"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    setFont(ui::windowFont());

    createDataComponents();
    createFrame();
    createMenu();
    createDownloadPage();
    createDownloadComponents();
    createInfoPage();
    createQueryPage();
    wireEvents();

    placeOnScreen();
}

TForm1::~TForm1() = default;

void TForm1::createFrame()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(kClientSize);
    setCentralWidget(client);
    // Fixed size: the client area below the menu bar is exactly kClientSize.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    Image1 = ui::place<QLabel>(client, "Image1", QRect(0, 0, 164, 80));
    const QPixmap logo(QStringLiteral(":/logo.bmp"));
    Image1->setPixmap(logo);
    if (!logo.isNull())
        Image1->resize(logo.size());  // sized to its picture

    Bevel3 = ui::placeBevel(client, "Bevel3", QRect(0, 0, 161, 81));

    Button2 = ui::placeButton(client, "Button2", QRect(16, 106, 121, 33), QStringLiteral("数据下载"));
    Button5 = ui::placeButton(client, "Button5", QRect(16, 186, 121, 33), QStringLiteral("信息录入"));
    Button3 = ui::placeButton(client, "Button3", QRect(16, 274, 121, 33), QStringLiteral("查 询"));
    Button4 = ui::placeButton(client, "Button4", QRect(16, 354, 121, 33), QStringLiteral("退 出"));

    auto* pages = ui::place<ui::TPageControl>(client, "PC_main", QRect(160, 0, 1113, 657));
    pages->setTabPosition(QTabWidget::South);
    pages->onSelectRequest = [this](int k) { selectPage(k); };
    PC_main = pages;

    TabSheet1 = new ui::TTabSheet;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new ui::TTabSheet;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet3 = new ui::TTabSheet;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PC_main->addTab(TabSheet1, QString());
    PC_main->addTab(TabSheet2, QString());
    PC_main->addTab(TabSheet3, QString());
    PC_main->setCurrentIndex(0);

    Bevel2 = ui::placeBevel(client, "Bevel2", QRect(0, 658, 1273, 32));
}

void TForm1::createMenu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // The menu bar keeps the system's menu font, not the window's.
    QFont menuFont = QApplication::font(MainMenu1);
    menuFont.setResolveMask(QFont::AllPropertiesResolved);
    MainMenu1->setFont(menuFont);

    auto item = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };

    N2 = MainMenu1->addMenu(QStringLiteral("文件"));
    N2->setObjectName(QStringLiteral("N2"));
    N1 = item(N2, "N1", QStringLiteral("数据下载"));
    N3 = item(N2, "N3", QStringLiteral("信息录入"));
    N5 = item(N2, "N5", QStringLiteral("查询"));
    N6 = N2->addSeparator();
    N6->setObjectName(QStringLiteral("N6"));
    N7 = item(N2, "N7", QStringLiteral("退出"));

    N4 = MainMenu1->addMenu(QStringLiteral("帮助"));
    N4->setObjectName(QStringLiteral("N4"));
    N8 = item(N4, "N8", QStringLiteral("帮助"));
    N9 = item(N4, "N9", QStringLiteral("关于..."));
}

void TForm1::runGuarded(QObject* window, const std::function<void()>& handler)
{
    // While the window is being destroyed its children still move the focus
    // (and fire "entered"): by then the object is no longer a TForm1 and no
    // handler may run.
    if (qobject_cast<TForm1*>(window))
        ui::guarded(handler);
}

void TForm1::wireEvents()
{
    // Frame, menu and navigation.
    wire(this, Button2, &QPushButton::clicked, &TForm1::Button2Click);
    wire(this, Button5, &QPushButton::clicked, &TForm1::Button5Click);
    wire(this, Button3, &QPushButton::clicked, &TForm1::Button3Click);
    wire(this, Button4, &QPushButton::clicked, &TForm1::Button4Click);
    wire(this, N1, &QAction::triggered, &TForm1::N1Click);
    wire(this, N3, &QAction::triggered, &TForm1::N3Click);
    wire(this, N5, &QAction::triggered, &TForm1::N5Click);
    wire(this, N7, &QAction::triggered, &TForm1::N7Click);
    wire(this, N9, &QAction::triggered, &TForm1::N9Click);
    // Page 0 (Comm1's receive handler is bound by Button1Click, once the port is open).
    wire(this, TabSheet1, &ui::TTabSheet::shown, &TForm1::TabSheet1Show);
    wire(this, Button1, &QPushButton::clicked, &TForm1::Button1Click);
    // Page 1.
    wire(this, Button12, &QPushButton::clicked, &TForm1::Button12Click);
    wire(this, Button13, &QPushButton::clicked, &TForm1::Button13Click);
    // Page 2.
    wire(this, TabSheet3, &ui::TTabSheet::shown, &TForm1::TabSheet3Show);
    wire(this, DateTimePicker1, &ui::TDateTimePicker::userChanged, &TForm1::DateTimePicker1Change);
    wire(this, DateTimePicker2, &ui::TDateTimePicker::exited, &TForm1::DateTimePicker2Exit);
    wire(this, ComboBox1, &ui::TEditComboBox::entered, &TForm1::ComboBox1Enter);
    wire(this, ComboBox1, &ui::TEditComboBox::changed, &TForm1::ComboBox1Change);
    wire(this, ComboBox2, &ui::TEditComboBox::entered, &TForm1::ComboBox2Enter);
    wire(this, ComboBox2, &ui::TEditComboBox::changed, &TForm1::ComboBox2Change);
    wire(this, Button9, &QPushButton::clicked, &TForm1::Button9Click);
    wire(this, Button8, &QPushButton::clicked, &TForm1::Button8Click);
    // Button6, Button7, Button10, Button11 and N8 have no action.
    auto* clickGuard = new ClickNeedsFocus(this);
    for (QPushButton* b : {Button2, Button5, Button3, Button4})
        b->installEventFilter(clickGuard);

    // Tab order of the left column (not its visual order), then the page
    // control, then page 0.
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, PC_main);
    setTabOrder(PC_main, CB_comm);
    setTabOrder(CB_comm, Button1);
    setTabOrder(Button1, Button6);
    setTabOrder(Button6, Button7);
    setTabOrder(Button7, Memo1);

    // The first control in tab order takes the focus when the window becomes active.
    Button2->setFocus(Qt::OtherFocusReason);
}

void TForm1::placeOnScreen()
{
    // Where the laid-out position would put part of the window off the
    // available screen area, the window moves just enough to be wholly visible.
    QScreen* screen = QGuiApplication::screenAt(kScreenPosition);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QPoint pos = kScreenPosition;
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize size = isVisible() ? frameGeometry().size() : sizeHint();
        pos.setX(qMax(area.left(), qMin(pos.x(), area.right() + 1 - size.width())));
        pos.setY(qMax(area.top(), qMin(pos.y(), area.bottom() + 1 - size.height())));
    }
    move(pos);
}

void TForm1::Button2Click()
{
    selectPage(0);
}
void TForm1::Button5Click()
{
    selectPage(1);
}
void TForm1::Button3Click()
{
    selectPage(2);
}
void TForm1::Button4Click()
{
    exitProgram();
}
void TForm1::N1Click()
{
    selectPage(0);
}
void TForm1::N3Click()
{
    selectPage(1);
}
void TForm1::N5Click()
{
    selectPage(2);
}
void TForm1::N7Click()
{
    exitProgram();
}

void TForm1::N9Click()
{
    ui::plainMessage(QStringLiteral("本产品的一切权利归Velmora所有。\n"
                                    "如需帮助，请拨打Velmora技术支持电话：400-820-5317。"));
}

bool TForm1::selectPage(int k)
{
    if (!PC_main || k < 0 || k >= PC_main->count())
        return false;
    const int old = PC_main->currentIndex();
    if (k == old)
        return true;  // the active page: nothing runs, nothing is refreshed

    QWidget* oldPage = PC_main->widget(old);
    QWidget* focus = focusWidget();  // the window's focus, also while a menu is open
    const bool focusInOldPage = focus && oldPage && oldPage->isAncestorOf(focus);

    if (focusInOldPage) {
        // A bound field hands in its text first; a refusal has been reported
        // and abandons the switch: the page and the focus stay.
        if (!handInPendingText(focus, oldPage))
            return false;
        focus->clearFocus();
    }

    PC_main->setCurrentIndex(k);  // shows page k: its show event runs

    if (focusInOldPage && PC_main->currentIndex() == k) {
        if (QWidget* first = firstFocusable(PC_main->widget(k)))
            first->setFocus(Qt::TabFocusReason);
        else
            PC_main->setFocus(Qt::TabFocusReason);
    }
    return true;
}

void TForm1::exitProgram()
{
    // No question and nothing saved: edits not yet posted are discarded. The
    // loop ends once the running handler has returned.
    if (auto* app = qobject_cast<ui::TApplication*>(QCoreApplication::instance()))
        app->setEnding(true);
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous() || m_shownOnce)
        return;
    m_shownOnce = true;
    // The visible page's show event has run already (children first); the
    // window's own comes next, and only then is the window mapped.
    ui::guarded([this] { FormShow(); });
    // The window manager's frame is known only once the window is mapped (and
    // some report it a moment later): check again so the frame stays on screen.
    QTimer::singleShot(0, this, [this] { placeOnScreen(); });
    QTimer::singleShot(250, this, [this] { placeOnScreen(); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The title bar's close button, the system menu and Alt+F4 end the
    // program exactly like "退 出".
    event->accept();
    exitProgram();
}
