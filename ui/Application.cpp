#include "Application.h"

#include "Dialogs.h"
#include "Layout.h"

#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>
#include <exception>

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The task-bar entry carries the application title (the window caption
    // stays as it is: no display name is set, which would be appended to it).
    setApplicationName(applicationTitle());
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    // The menu entry and its icon belong to the installed launcher.
    setDesktopFileName(QStringLiteral("velmora"));
    installFontSubstitutes();
    installToolkitTranslations();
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

namespace {

// Qt's translations of the toolkit's own file dialog only. The rest of the
// catalogue stays unused: the database drivers' messages and the standard
// texts of other widgets are shown in the toolkit's English.
class FileDialogTranslator final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        static const char* const kContexts[] = {
            "QFileDialog",  // labels, tool tips, the accept button
            "QFileSystemModel",  // column titles
            "QAbstractFileIconProvider",  // the type column
            "QPlatformTheme",  // the dialog's Cancel button
        };
        if (!context)
            return {};
        for (const char* c : kContexts) {
            if (std::strcmp(context, c) == 0)
                return QTranslator::translate(context, sourceText, disambiguation, n);
        }
        return {};
    }
};

}  // namespace

QTranslator* installToolkitTranslations(const QLocale& locale)
{
    // The window's layout is fixed: a right-to-left language must not mirror
    // it. Set explicitly, the direction stays as it is when a translation
    // is installed.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    auto* translator = new FileDialogTranslator(qApp);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace ui
