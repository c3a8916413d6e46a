// Ten picture buttons that move through and edit a dataset: first, prior,
// next, last, insert, delete, edit, post, cancel, refresh. Each is enabled
// only when its operation makes sense in the dataset's current state, and all
// are disabled while the dataset is not open. The buttons take no focus, so a
// bound edit keeps its typed text until the operation hands it in.
#pragma once

#include "FieldDataLink.h"

#include <QWidget>
#include <array>

class QToolButton;

namespace ui {

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    enum NavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
    static constexpr int kButtonCount = 10;

    explicit TDBNavigator(QWidget* parent = nullptr);

    void setDataSource(storage::TDataSource* source) { m_link.setDataSource(source); }
    storage::TDataSource* DataSource() const { return m_link.dataSource(); }
    QToolButton* button(NavigateBtn which) const { return m_buttons[which]; }
    // Runs a button's operation as a click does (failures reach the default error report).
    void BtnClick(NavigateBtn which);
    // Enabling of every button from the dataset's state.
    void updateButtons();
    QSize sizeHint() const override { return {kButtonCount * 25, 25}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void run(NavigateBtn which);

    FieldDataLink m_link;
    std::array<QToolButton*, kButtonCount> m_buttons{};
};

}  // namespace ui
