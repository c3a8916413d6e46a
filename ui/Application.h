// The program's application object and its look.
#pragma once

#include <QApplication>
#include <QLocale>

class QTranslator;

namespace ui {

// The application object. A failure (exception) that leaves an event handler
// of a control (a key or focus handler of a data-bound control, say) and
// reaches the event dispatch is shown by the default error report, and the
// program goes on with the next event. Handlers wired by the window are
// guarded at their connection already; this is the last guard.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // From now on failures are dropped silently: the program is ending and
    // pending edits are discarded without a word.
    void setEnding(bool ending) { ending_ = ending; }
    bool ending() const { return ending_; }

private:
    bool ending_ = false;
};

// "MS Sans Serif", the window's font, does not exist here: Simplified Chinese
// Noto Sans stands in for it, and for Han characters in every other font, so
// that Chinese shows in its Simplified forms whatever the locale.
void installFontSubstitutes();

// The toolkit's save dialog (its labels, columns and buttons) speaks the
// desktop's language when Qt's translations are installed (Debian's
// qt6-translations-l10n). Nothing else is translated: the program's own
// texts are set as they are (message boxes with "OK", the delete question's
// "Confirm", "OK", "Cancel"), and the toolkit's and the database drivers'
// messages stay English. The translator installed, or null when there is none
// for the locale.
QTranslator* installToolkitTranslations(const QLocale& locale = QLocale());

// The window's fonts: 19-pixel character height for every control that shows
// text, 11 pixels for the window itself.
QFont textFont();
QFont windowFont();

}  // namespace ui
