// One page of the window's page control. It announces each time it becomes
// visible, which is when the page becomes the active one (and, for the active
// page, when the window is first shown).
#pragma once

#include <QWidget>

namespace ui {

class TTabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TTabSheet(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace ui
