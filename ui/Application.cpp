#include "Application.h"

#include "Dialogs.h"
#include "Layout.h"

#include <QFont>
#include <QIcon>

#include <exception>

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The task-bar entry carries the application title (the window caption
    // stays as it is: no display name is set, which would be appended to it).
    setApplicationName(applicationTitle());
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    installFontSubstitutes();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!m_ending)
            reportException(std::current_exception());
        return false;
    }
}

namespace {
const QString kChineseFamily = QStringLiteral("Noto Sans CJK SC");
}  // namespace

void installFontSubstitutes()
{
    QFont::insertSubstitution(windowFamily(), kChineseFamily);
    // Texts outside the window's own font (the menu bar, message boxes):
    // Han characters fall back to the Simplified Chinese face first.
    QFont app = QApplication::font();
    const QString family = app.family();
    if (family != kChineseFamily) {
        app.setFamilies({family, kChineseFamily});
        QApplication::setFont(app);
    }
}

}  // namespace ui
