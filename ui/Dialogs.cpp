/*
 * Shows the program's messages, error reports and save dialog, and turns exceptions into such
 * reports. The free functions fill a MessageRequest and hand it to whatever dialogs() returns: the
 * service set by setDialogService, or else RealDialogs, which picks Qt's message box or the plain
 * dialog by the request's window field. Both boxes answer with an index into the request's
 * buttons, not a Qt button code. guarded and reportException lead failures through reportError to
 * the same service, so a replacement service receives them too.
 */
#include "Dialogs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <climits>

namespace ui {
namespace {

QMessageBox::Icon toQt(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return QMessageBox::NoIcon;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

void ensurePlainDialogAccessible();

// The plain message dialog. Qt's message box cannot be used for it: it wraps
// its text at 500 pixels at most and stands over its parent window.
class PlainMessageDialog final : public QDialog {
public:
    PlainMessageDialog(const MessageRequest& r, QWidget* parent)
        : QDialog(parent,
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowCloseButtonHint),
          m_escapeIndex(r.escapeButton)
    {
        ensurePlainDialogAccessible();
        setObjectName(QStringLiteral("PlainMessageDialog"));
        setWindowTitle(r.title);
        QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        m_screen = screen ? screen->geometry() : QRect(0, 0, 1024, 768);

        auto* text = new QLabel(this);
        text->setObjectName(QStringLiteral("text"));
        text->setTextFormat(Qt::PlainText);
        text->setText(r.text);
        text->setWordWrap(true);

        auto* row = new QHBoxLayout;
        row->addStretch();
        for (int i = 0; i < r.buttons.size(); ++i) {
            auto* b = new QPushButton(r.buttons[i], this);
            b->setAutoDefault(true);
            b->setDefault(i == r.defaultButton);
            // i is captured by value, so each button reports its own place in r.buttons; accept
            // then ends the exec in run.
            connect(b, &QPushButton::clicked, this, [this, i] {
                m_pressed = i;
                accept();
            });
            row->addWidget(b);
        }
        row->addStretch();

        auto* column = new QVBoxLayout(this);
        // Holds the dialog at its layout's size hint, so it follows the label width set below and
        // the user cannot resize it.
        column->setSizeConstraint(QLayout::SetFixedSize);
        column->addWidget(text);
        column->addSpacing(text->fontMetrics().height() / 2);
        column->addLayout(row);

        // Lines run unbroken up to half the screen's width; a word longer
        // than that widens the dialog rather than being cut.
        ensurePolished();
        // On a 1920-pixel screen the text wraps at 960; the huge height leaves the width as the
        // only limit. The font is measured after polishing, since a style may still change it.
        const QRect needed =
            QFontMetrics(text->font())
                .boundingRect(QRect(0, 0, m_screen.width() / 2, INT_MAX / 4), Qt::AlignLeft | Qt::TextWordWrap, r.text);
        // One spare pixel keeps the label from wrapping a line that just fits: a 300-pixel text
        // gets 301.
        text->setFixedWidth(qMin(needed.width() + 1, m_screen.width()));
    }

    // The index of the button pressed; the escape button's for Esc or the
    // title bar's close button.
    int run()
    {
        exec();
        return m_pressed >= 0 ? m_pressed : m_escapeIndex;
    }

protected:
    // Placed once its size is final, before it appears.
    void showEvent(QShowEvent* event) override
    {
        // The base class positions a dialog itself when it is shown, so our own placement has to
        // come after it.
        QDialog::showEvent(event);
        centreOnScreen();
    }

private:
    // Centred on the screen with its frame; where its own frame is not known
    // yet, the parent's tells its size. Never beyond the screen's top or left edge.
    void centreOnScreen()
    {
        auto marginsOf = [](const QWidget* w) {
            const QRect inner = w->geometry();
            const QRect outer = w->frameGeometry();
            return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                            outer.bottom() - inner.bottom());
        };
        QMargins frame = marginsOf(this);
        if (frame.isNull() && parentWidget())
            frame = marginsOf(parentWidget()->window());
        QRect outer(QPoint(0, 0), size().grownBy(frame));
        // On a 1920x1080 screen at (0, 0), an outer size of 400x200 lands at (760, 440). One 2000
        // wide would start at x = -40 and is moved to 0.
        outer.moveCenter(m_screen.center());
        move(qMax(outer.left(), m_screen.left()), qMax(outer.top(), m_screen.top()));
    }

    QRect m_screen;
    int m_escapeIndex = 0;
    int m_pressed = -1;
};

// The plain message dialog as assistive technology sees it: an alert with its
// title for name and its text for value, as Qt presents its own message box,
// so that a screen reader announces it at once like every other box. Left to
// Qt, it would be an ordinary dialog.
class PlainDialogAccessible final : public QAccessibleWidget {
public:
    explicit PlainDialogAccessible(QWidget* dialog) : QAccessibleWidget(dialog, QAccessible::AlertMessage) { }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            const QString title = QAccessibleWidget::text(t);
            return title.isEmpty() ? message() : title;
        }
        case QAccessible::Value: return message();
        default: return QAccessibleWidget::text(t);
        }
    }

private:
    QString message() const
    {
        // Finds the label by the object name set in PlainMessageDialog's constructor; the two
        // strings must stay equal, or screen readers lose the message text.
        const auto* label = widget()->findChild<QLabel*>(QStringLiteral("text"));
        return label ? label->text() : QString();
    }
};

QAccessibleInterface* plainDialogAccessible(const QString&, QObject* object)
{
    // Qt asks this for objects of other classes too; null leaves them to other factories. The
    // dialog has no Q_OBJECT, so neither the class name passed in nor qobject_cast can tell it
    // from a plain QDialog; dynamic_cast can.
    if (auto* dialog = dynamic_cast<PlainMessageDialog*>(object))
        return new PlainDialogAccessible(dialog);
    return nullptr;
}

void ensurePlainDialogAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(plainDialogAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

class RealDialogs final : public DialogService {
public:
    int message(const MessageRequest& r) override
    {
        if (r.window == MsgWindow::PlainDialog) {
            PlainMessageDialog dialog(r, QApplication::activeWindow());
            return dialog.run();
        }
        QMessageBox box(toQt(r.icon), r.title, r.text, QMessageBox::NoButton, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        QList<QAbstractButton*> buttons;
        // Added in request order, so positions in this list are the indexes callers expect.
        for (const QString& caption : r.buttons)
            buttons << box.addButton(caption, QMessageBox::AcceptRole);
        if (r.defaultButton >= 0 && r.defaultButton < buttons.size())
            box.setDefaultButton(qobject_cast<QPushButton*>(buttons[r.defaultButton]));
        if (r.escapeButton >= 0 && r.escapeButton < buttons.size())
            box.setEscapeButton(buttons[r.escapeButton]);
        box.exec();
        // exec's own result is no index for custom buttons, so the clicked one is looked up; none
        // found counts as the escape button.
        const int i = buttons.indexOf(box.clickedButton());
        return i < 0 ? r.escapeButton : i;
    }

    bool saveFile(const SaveRequest& r, QString& chosen) override
    {
        QFileDialog dlg(QApplication::activeWindow(), r.title);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        // "description|pattern" -> "description (pattern)"
        const QStringList parts = r.filter.split(QLatin1Char('|'));
        // "Text|*.txt" becomes "Text (*.txt)". Without a bar no filter is set, and parts after the
        // second are ignored.
        if (parts.size() >= 2)
            dlg.setNameFilter(parts[0] + QStringLiteral(" (") + parts[1] + QLatin1Char(')'));
        if (!r.proposedName.isEmpty())
            dlg.selectFile(r.proposedName);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return false;
        chosen = dlg.selectedFiles().first();
        return true;
    }
};

RealDialogs g_real;
// Null stands for g_real. Not owned: whoever installs a service must keep it alive until it is
// replaced.
DialogService* g_service = nullptr;

}  // namespace

DialogService& dialogs()
{
    return g_service ? *g_service : g_real;
}

void setDialogService(DialogService* service)
{
    g_service = service;
}

// "/opt/MyTool.v2.bin" gives "Mytool". A file name that starts with a dot, such as ".tool", gives
// an empty title.
QString applicationTitleFrom(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle()
{
    return applicationTitleFrom(QCoreApplication::applicationFilePath());
}

void plainMessage(const QString& text)
{
    MessageRequest r;
    r.title = applicationTitle();
    r.text = text;
    r.window = MsgWindow::PlainDialog;
    dialogs().message(r);
}

void messageBox(const QString& text, const QString& caption, MsgIcon icon)
{
    MessageRequest r;
    r.title = caption;
    r.text = text;
    r.icon = icon;
    dialogs().message(r);
}

QString withFullStop(const QString& message)
{
    if (message.isEmpty())
        return message;
    // Taken as a whole code point, so a surrogate pair counts as one character. "!" (0x21) and "."
    // (0x2E) stay as they are; "?" (0x3F) gets a full stop added.
    const char32_t last = message.toUcs4().back();
    if (last <= 0x2E)
        return message;
    return message + QLatin1Char('.');
}

void reportError(const QString& message)
{
    MessageRequest r;
    r.title = applicationTitle();
    r.text = withFullStop(message);
    r.icon = MsgIcon::Error;
    dialogs().message(r);
}

void reportException(std::exception_ptr error)
{
    try {
        // Rethrowing gives access to the type inside the pointer, which must therefore not be
        // null. Anything not derived from std::exception has no what() to show and gets the fixed
        // text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
}

bool guarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (...) {
        // Has to be called inside the catch block, where the exception is still the current one.
        reportException(std::current_exception());
        return false;
    }
}

}  // namespace ui
