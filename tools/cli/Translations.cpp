#include "Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace cli {

QStringList translationFolders()
{
    const QString here = QCoreApplication::applicationDirPath();
    QStringList folders;
    if (!here.isEmpty()) {
        folders << here;
        folders << QDir::cleanPath(here + QStringLiteral("/../share/velmora/translations"));
    }
    const QString installed = QStringLiteral(VELMORA_TRANSLATIONS_DIR);
    if (!folders.contains(installed))
        folders << installed;
    return folders;
}

bool installTranslations(const QLocale& locale, const QStringList& folders)
{
    // The translators live as long as the program: QCoreApplication keeps
    // only a pointer to each.
    static QTranslator ours;
    static QTranslator qt;
    bool found = false;
    for (const QString& folder : folders) {
        if (ours.load(locale, QLatin1String(kTranslationName), QStringLiteral("_"), folder)) {
            found = QCoreApplication::installTranslator(&ours);
            break;
        }
    }
    // Qt's own words (QCommandLineParser's rare fall-back message) when
    // Debian's qt6-translations-l10n is there.
    if (found
        && qt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt);
    return found;
}

}  // namespace cli
