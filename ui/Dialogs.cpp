#include "Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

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

class RealDialogs final : public DialogService {
public:
    int message(const MessageRequest& r) override
    {
        QMessageBox box(toQt(r.icon), r.title, r.text, QMessageBox::NoButton,
                        QApplication::activeWindow());
        QList<QAbstractButton*> buttons;
        for (const QString& caption : r.buttons)
            buttons << box.addButton(caption, QMessageBox::AcceptRole);
        if (r.defaultButton >= 0 && r.defaultButton < buttons.size())
            box.setDefaultButton(qobject_cast<QPushButton*>(buttons[r.defaultButton]));
        if (r.escapeButton >= 0 && r.escapeButton < buttons.size())
            box.setEscapeButton(buttons[r.escapeButton]);
        box.exec();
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
        reportException(std::current_exception());
        return false;
    }
}

}  // namespace ui
