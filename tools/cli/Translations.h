// The language of every program in tools/: its own messages, --help and error
// lines in Simplified Chinese under a Chinese locale (LANG=zh_CN.UTF-8, the
// desks' usual setting) and in English otherwise.
//
// The texts are English in the source, marked with tr() (each program its own
// context, the command-line layer "CommandLine"); their translations stand in
// tools/i18n/velmora_tools_<language>.ts, which the build turns into .qm files
// beside each program and installs under <datadir>/velmora/translations.
// Each program calls installTranslations() right after making its
// QCoreApplication, before anything it prints or declares for --help.
//
// The handheld exchange's log lines (download/) are never translated: they
// are the window's, word for word, whatever the locale.
#pragma once

#include <QLocale>
#include <QStringList>

namespace cli {

// The name of the translation files, without the language and ".qm".
inline constexpr char kTranslationName[] = "velmora_tools";

// Where a program looks for its .qm, first to last: beside the program (the
// build tree), <program>/../share/velmora/translations (an installation
// under any prefix), and the installed folder this build was configured for.
QStringList translationFolders();

// Installs on the running QCoreApplication the tools' translation for
// `locale` from the first of `folders` that holds one, and Qt's own. Returns
// whether the tools' translation was found; a locale without one (English, C)
// keeps the English source texts, and so does a missing file.
bool installTranslations(const QLocale& locale = QLocale::system(), const QStringList& folders = translationFolders());

}  // namespace cli
