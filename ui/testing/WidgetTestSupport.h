// Shared helpers of the widget tests: typing any text (QTest::keyClicks handles
// Latin-1 only) and focus in a shown window.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <ostream>

// Readable values in the test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{' << l.join("|").toStdString() << '}';
}

namespace ui::testing {

inline void typeText(QWidget* w, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Shows a top-level window and makes it active so that focus changes happen.
inline bool showActive(QWidget* w)
{
    w->show();
    QApplication::setActiveWindow(w);
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

}  // namespace ui::testing
