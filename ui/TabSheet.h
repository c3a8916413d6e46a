// The window's page control and its pages.
//
// Every way of selecting a page (a click on a tab, the arrow keys on the tab
// strip, Ctrl+Tab / Ctrl+Shift+Tab inside the control) is turned into one
// request, handled by the window by its navigation rules; the control never
// changes its page on its own. The window changes it with setCurrentIndex.
#pragma once

#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <functional>

namespace ui {

// One page. It announces each time it becomes visible: when it becomes the
// active page and, for the active page, when the window is first shown.
class TTabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TTabSheet(QWidget* parent = nullptr) : QWidget(parent) { }

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;
};

class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);

    // Called with the index of the page the user asked for.
    std::function<void(int)> onSelectRequest;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Ctrl+Tab and Ctrl+Shift+Tab are taken before the control holding the
    // focus sees them: date pickers and grids would use Tab themselves.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TPageTabBar;
    void request(int index);
    bool pageKey(QKeyEvent* event);
};

// The tab strip: clicks, arrow keys and the mouse wheel ask the page
// control instead of switching by themselves.
class TPageTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TPageTabBar(TPageControl* owner);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TPageControl* m_owner;
};

}  // namespace ui
