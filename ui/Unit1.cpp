// The window frame: layout of the left column, the page control and page 0,
// the menu, navigation among the pages, exit, the About message, and the
// wiring of every frame handler through the default error report.
#include "Unit1.h"

#include "Application.h"
#include "DataAware.h"
#include "Dialogs.h"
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

// Runs a handler of the window through the default error report.
template <typename Sender, typename Signal>
void wire(TForm1* form, Sender* sender, Signal signal, void (TForm1::*handler)())
{
    QObject::connect(sender, signal, form, [form, handler] { ui::guarded([form, handler] { (form->*handler)(); }); });
}

template <typename W>
W* make(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption)
{
    auto* b = make<QPushButton>(parent, name, geometry);
    b->setText(caption);
    b->setFont(ui::textFont());
    b->setAutoDefault(false);
    return b;
}

// A lowered box outline drawn over what lies beneath it.
QFrame* makeBevel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* f = make<QFrame>(parent, name, geometry);
    f->setFrameStyle(QFrame::Box | QFrame::Sunken);
    f->setAttribute(Qt::WA_TransparentForMouseEvents);
    return f;
}

// The first control of a page, in tab order, that can take the focus.
QWidget* firstFocusable(QWidget* page)
{
    QWidget* window = page->window();
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(window)
            && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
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
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                              | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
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

    Image1 = make<QLabel>(client, "Image1", QRect(0, 0, 164, 80));
    const QPixmap logo(QStringLiteral(":/logo.bmp"));
    Image1->setPixmap(logo);
    if (!logo.isNull())
        Image1->resize(logo.size());  // sized to its picture

    Bevel3 = makeBevel(client, "Bevel3", QRect(0, 0, 161, 81));

    Button2 = makeButton(client, "Button2", QRect(16, 106, 121, 33), QStringLiteral("数据下载"));
    Button5 = makeButton(client, "Button5", QRect(16, 186, 121, 33), QStringLiteral("信息录入"));
    Button3 = makeButton(client, "Button3", QRect(16, 274, 121, 33), QStringLiteral("查 询"));
    Button4 = makeButton(client, "Button4", QRect(16, 354, 121, 33), QStringLiteral("退 出"));

    auto* pages = make<ui::TPageControl>(client, "PC_main", QRect(160, 0, 1113, 657));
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

    Bevel2 = makeBevel(client, "Bevel2", QRect(0, 658, 1273, 32));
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

void TForm1::createDownloadPage()
{
    Panel1 = make<QFrame>(TabSheet1, "Panel1", QRect(0, 0, 1137, 89));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Label2 = make<QLabel>(Panel1, "Label2", QRect(16, 24, 80, 24));
    Label2->setText(QStringLiteral("端口号："));
    Label2->setFont(ui::textFont());

    CB_comm = make<QComboBox>(Panel1, "CB_comm", QRect(104, 24, 145, 32));
    CB_comm->setEditable(true);
    CB_comm->setInsertPolicy(QComboBox::NoInsert);
    CB_comm->setFont(ui::textFont());
    CB_comm->setEditText(QStringLiteral("CB_comm"));

    Button1 = makeButton(Panel1, "Button1", QRect(320, 24, 121, 33), QStringLiteral("数据下载"));
    Button6 = makeButton(Panel1, "Button6", QRect(504, 24, 121, 33), QStringLiteral("保存"));
    Button7 = makeButton(Panel1, "Button7", QRect(696, 24, 121, 33), QStringLiteral("excel输出"));

    Memo1 = make<QPlainTextEdit>(TabSheet1, "Memo1", QRect(0, 96, 1097, 529));
    Memo1->setFont(ui::textFont());
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(false);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    // Without scroll bars the log must follow itself: a line added at its end
    // brings the end into view, wherever the view stood; an edit elsewhere in
    // the text leaves the view alone.
    auto changedAtEnd = std::make_shared<bool>(false);
    QTextDocument* log = Memo1->document();
    connect(log, &QTextDocument::contentsChange, this, [log, changedAtEnd](int position, int, int added) {
        *changedAtEnd = position + added >= log->characterCount() - 1;
    });
    connect(Memo1->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this, changedAtEnd](int, int max) {
        if (*changedAtEnd)
            Memo1->verticalScrollBar()->setValue(max);
    });
}

void TForm1::wireEvents()
{
    wire(this, Button2, &QPushButton::clicked, &TForm1::Button2Click);
    wire(this, Button5, &QPushButton::clicked, &TForm1::Button5Click);
    wire(this, Button3, &QPushButton::clicked, &TForm1::Button3Click);
    wire(this, Button4, &QPushButton::clicked, &TForm1::Button4Click);
    wire(this, N1, &QAction::triggered, &TForm1::N1Click);
    wire(this, N3, &QAction::triggered, &TForm1::N3Click);
    wire(this, N5, &QAction::triggered, &TForm1::N5Click);
    wire(this, N7, &QAction::triggered, &TForm1::N7Click);
    wire(this, N9, &QAction::triggered, &TForm1::N9Click);
    wire(this, Button1, &QPushButton::clicked, &TForm1::Button1Click);
    wire(this, TabSheet1, &ui::TTabSheet::shown, &TForm1::TabSheet1Show);
    wire(this, TabSheet3, &ui::TTabSheet::shown, &TForm1::TabSheet3Show);
    // Button6, Button7 and N8 have no action.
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

void TForm1::Button2Click() { selectPage(0); }
void TForm1::Button5Click() { selectPage(1); }
void TForm1::Button3Click() { selectPage(2); }
void TForm1::Button4Click() { exitProgram(); }
void TForm1::N1Click() { selectPage(0); }
void TForm1::N3Click() { selectPage(1); }
void TForm1::N5Click() { selectPage(2); }
void TForm1::N7Click() { exitProgram(); }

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
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous() || shownOnce_)
        return;
    shownOnce_ = true;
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
