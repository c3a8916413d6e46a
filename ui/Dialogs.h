// Every modal box and the save dialog go through one service, so that tests
// can answer them in advance and never hang on a modal window.
#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class QWidget;

namespace ui {

enum class MsgIcon { None, Information, Warning, Error, Question };

// The window that shows a message. Either way the text is shown as it stands
// (plain text: a message quoting "<b>" or a path with "<" is never taken for
// markup).
enum class MsgWindow {
    // The system's message box: Qt's message box, placed over the active window.
    SystemBox,
    // The plain message dialog: centred on the screen (the screen of the
    // active window, else the primary one); its text runs unbroken up to half
    // the screen's width and wraps there.
    PlainDialog,
};

struct MessageRequest {
    QString title;
    QString text;
    MsgIcon icon = MsgIcon::None;
    MsgWindow window = MsgWindow::SystemBox;
    QStringList buttons{QStringLiteral("OK")};
    int defaultButton = 0;  // index into buttons (Enter)
    int escapeButton = 0;  // index into buttons (Esc)
};

struct SaveRequest {
    QString title;
    QString filter;  // toolkit form: "description|pattern"
    QString proposedName;  // proposed file name (may be empty)
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // Shows a modal box (see MsgWindow); returns the index of the button
    // pressed, the escape button's when the box is closed otherwise.
    virtual int message(const MessageRequest& request) = 0;
    // Runs the save dialog; false when cancelled. No overwrite question, no extension added.
    virtual bool saveFile(const SaveRequest& request, QString& chosen) = 0;
};

// The service in force: the real one until a test installs its own.
DialogService& dialogs();
void setDialogService(DialogService* service);  // nullptr restores the real one

// The program file's name without directory, cut at its first ".", every
// character after the first in lower case ("Project1" -> "Project1").
QString applicationTitle();
QString applicationTitleFrom(const QString& programPath);

// The plain message dialog: application title, no icon, one "OK" that Enter
// and Esc both press.
void plainMessage(const QString& text);
// A box with its own caption and icon, one "OK".
void messageBox(const QString& text, const QString& caption, MsgIcon icon);

// The default error report's text: a full stop is appended unless the message
// is empty or its last character's code is 0x2E or below.
QString withFullStop(const QString& message);
// Shows the default error report for a failure that left a handler.
void reportError(const QString& message);
void reportException(std::exception_ptr error);

// Runs a handler; a failure that leaves it is shown by the default error
// report and the program goes on. Returns false when the handler failed.
bool guarded(const std::function<void()>& handler);

}  // namespace ui
