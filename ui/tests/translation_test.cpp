// Qt's translations reach the save dialog only: the program's own texts and
// the toolkit's other messages stay as they are, and the layout is never
// mirrored. Skips a locale whose translation is not installed
// (qt6-translations-l10n).
#include "Application.h"
#include "Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
// static like the instance. The first call builds it; later calls return the same one.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "window_translation_test";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// One character from U+4E00 to U+9FFF is enough, so a label that mixes Chinese with a Latin
// shortcut letter counts as translated, while "OK" does not.
bool hasHan(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// Loads the whole catalogue, unfiltered, to show what a translation would do.
QString plainTranslation(const QLocale& locale, const char* context, const char* text)
{
    // Never installed, only asked directly, so the texts of the running application stay
    // untouched.
    QTranslator whole;
    if (!whole.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return {};
    // Empty when the catalogue has no entry, unlike QCoreApplication::translate(), which falls
    // back to the source text. The callers rely on this difference.
    return whole.translate(context, text);
}

// Keeps the translators a test installs and takes them out again afterwards, so that one test's
// language does not reach the next.
class Translations : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    void TearDown() override
    {
        for (QTranslator* t : m_installed) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    bool install(const char* name)
    {
        QTranslator* t = ui::installToolkitTranslations(QLocale(QString::fromLatin1(name)));
        // No translator means that the language is not installed here; the callers then skip
        // instead of failing.
        if (!t)
            return false;
        m_installed.push_back(t);
        // No event loop runs between the installation and the checks, so language changes still in
        // the queue are delivered now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        return true;
    }

private:
    std::vector<QTranslator*> m_installed;
};

TEST_F(Translations, SaveDialogSpeaksTheDesktopLanguage)
{
    if (!install("zh_CN"))
        GTEST_SKIP() << "no qtbase_zh_CN translation installed";
    QFileDialog dlg(nullptr, QStringLiteral("文件另存为...."));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // A native dialog would have no child widgets to find; Qt's own one has the label and the
    // button box read below.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* name = dlg.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(hasHan(name->text())) << name->text().toStdString();
    auto* box = dlg.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->buttons().size(), 2);
    for (QAbstractButton* b : box->buttons())
        EXPECT_TRUE(hasHan(b->text())) << b->text().toStdString();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("文件另存为...."));
}

// Shows a request through the real dialog service and reads the box back.
struct Shown {
    QString title, text;
    QStringList buttons;
};

// message() does not return while the box is open, so the box is read by a timer that fires in the
// meantime. reject() then closes it, and the call and this function can return.
Shown show(const ui::MessageRequest& request)
{
    Shown seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Not up yet, or not a message box: the next tick looks again.
        if (!box)
            return;
        poll.stop();
        seen.title = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        box->reject();
    });
    poll.start(20);
    ui::dialogs().message(request);
    return seen;
}

TEST_F(Translations, FixedTextsStayEnglish)
{
    if (!install("zh_CN"))
        GTEST_SKIP() << "no qtbase_zh_CN translation installed";
    // Loaded whole, the catalogue would translate the standard buttons and
    // the database driver's messages.
    ASSERT_FALSE(plainTranslation(QLocale(QStringLiteral("zh_CN")), "QPlatformTheme", "OK").isEmpty());
    ASSERT_FALSE(
        plainTranslation(QLocale(QStringLiteral("zh_CN")), "QSQLiteDriver", "Error opening database").isEmpty());

    ui::MessageRequest plain;
    plain.title = QStringLiteral("Project1");
    plain.text = QStringLiteral("没有选定端口");
    const Shown a = show(plain);
    EXPECT_EQ(a.buttons, QStringList{QStringLiteral("OK")});

    ui::MessageRequest confirm;
    confirm.title = QStringLiteral("Confirm");
    confirm.text = QStringLiteral("Delete record?");
    confirm.icon = ui::MsgIcon::Question;
    confirm.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    confirm.escapeButton = 1;
    const Shown b = show(confirm);
    EXPECT_EQ(b.title, QStringLiteral("Confirm"));
    EXPECT_EQ(b.text, QStringLiteral("Delete record?"));
    // The extra parentheses keep the comma in the list from splitting the macro's arguments.
    EXPECT_EQ(b.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));

    // translate() gives back the source text when no installed translator has an entry, so
    // equality here means that the installed one leaves this message out.
    EXPECT_EQ(QCoreApplication::translate("QSQLiteDriver", "Error opening database"),
              QStringLiteral("Error opening database"));
    EXPECT_EQ(QCoreApplication::translate("QMessageBox", "Show Details..."), QStringLiteral("Show Details..."));
}

TEST_F(Translations, RightToLeftLanguageKeepsTheLayout)
{
    if (!install("ar"))
        GTEST_SKIP() << "no qtbase_ar translation installed";
    // Qt takes the layout direction from the translation when the language changes, and Arabic
    // would turn it round. install() has already delivered the queued changes, so a late one
    // cannot slip past this check.
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

TEST_F(Translations, NoTranslationForTheLocaleInstallsNothing)
{
    // Null is also what install() above turns into a skip, so this result has to stay distinct
    // from an empty translator.
    EXPECT_EQ(ui::installToolkitTranslations(QLocale::c()), nullptr);
}

}  // namespace
