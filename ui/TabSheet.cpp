#include "TabSheet.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShowEvent>
#include <QWheelEvent>

namespace ui {

void TTabSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system (the window mapped
    // again after being iconified); only a page change or the window's first
    // show counts.
    if (!event->spontaneous())
        emit shown();
}

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new TPageTabBar(this));
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

void TPageControl::request(int index)
{
    if (index < 0 || index >= count() || index == currentIndex())
        return;
    if (onSelectRequest)
        onSelectRequest(index);
    else
        setCurrentIndex(index);
}

// Ctrl+Tab: next page, after the last the first; Ctrl+Shift+Tab the other way.
bool TPageControl::pageKey(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    if (!ctrl || count() < 2 || (key != Qt::Key_Tab && key != Qt::Key_Backtab))
        return false;
    const bool back = key == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
    request((currentIndex() + (back ? count() - 1 : 1)) % count());
    event->accept();
    return true;
}

void TPageControl::keyPressEvent(QKeyEvent* event)
{
    if (!pageKey(event))
        event->ignore();
}

bool TPageControl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if ((w == this || isAncestorOf(w)) && pageKey(static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QTabWidget::eventFilter(watched, event);
}

TPageTabBar::TPageTabBar(TPageControl* owner) : QTabBar(owner), m_owner(owner)
{ }

void TPageTabBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0)
            m_owner->request(index);
        event->accept();
        return;
    }
    QTabBar::mousePressEvent(event);
}

void TPageTabBar::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (event->modifiers() == Qt::NoModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        const int next = currentIndex() + (key == Qt::Key_Right ? 1 : -1);
        m_owner->request(next);  // no wrap at the ends
        event->accept();
        return;
    }
    QTabBar::keyPressEvent(event);
}

void TPageTabBar::wheelEvent(QWheelEvent* event)
{
    event->ignore();  // the wheel does not turn pages
}

}  // namespace ui
