/*
 * Draws a bar of record buttons and turns each click into one dataset command. A click goes
 * through BtnClick to run, which for most commands first has the focused bound control hand in its
 * text and then calls the dataset. Which buttons are enabled is worked out afresh from the dataset
 * after each click and on the link's signals, so no copy of its state is kept here. A button's
 * NavigateBtn value is also its index in the name and button arrays, so their order must agree.
 */
#include "DBNavigator.h"

#include "Dialogs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

namespace ui {

using storage::DataSetState;

namespace {

// The buttons' pictures, drawn here: 16 x 16 glyphs in the text colour.
QIcon glyph(TDBNavigator::NavigateBtn which, const QColor& ink)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // x is the left edge of a shape 5 wide and 10 high, centred on y = 8. With x = 5.5 it spans
    // 5.5 to 10.5 and so sits in the middle of the picture; first and last shift it to make room
    // for their bar.
    auto triangle = [&](double x, bool left) {
        QPainterPath path;
        if (left) {
            path.moveTo(x + 5, 3);
            path.lineTo(x, 8);
            path.lineTo(x + 5, 13);
        } else {
            path.moveTo(x, 3);
            path.lineTo(x + 5, 8);
            path.lineTo(x, 13);
        }
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (which) {
    case TDBNavigator::nbFirst:
        p.drawRect(QRectF(4, 3, 2, 10));
        triangle(6.5, true);
        break;
    case TDBNavigator::nbPrior: triangle(5.5, true); break;
    case TDBNavigator::nbNext: triangle(5.5, false); break;
    case TDBNavigator::nbLast:
        triangle(4.5, false);
        p.drawRect(QRectF(10, 3, 2, 10));
        break;
    case TDBNavigator::nbInsert:
        p.drawRect(QRectF(7, 2, 2, 12));
        p.drawRect(QRectF(2, 7, 12, 2));
        break;
    case TDBNavigator::nbDelete: p.drawRect(QRectF(2, 7, 12, 2)); break;
    case TDBNavigator::nbEdit: {
        QPainterPath path;  // a pencil
        path.moveTo(3, 13);
        path.lineTo(4, 10);
        path.lineTo(11, 3);
        path.lineTo(13, 5);
        path.lineTo(6, 12);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case TDBNavigator::nbPost: {
        // The tick is an open line, so it needs a pen; the shapes above are filled with the brush
        // and have no outline.
        QPen pen(ink, 2.2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)});
        break;
    }
    case TDBNavigator::nbCancel: {
        QPen pen(ink, 2.2);
        p.setPen(pen);
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
    case TDBNavigator::nbRefresh: {
        QPen pen(ink, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree. The arc starts at the top (90 degrees) and runs
        // 270 degrees counter-clockwise to the right-hand side, leaving the upper right quarter
        // open. The arrow head is set at its top end, pointing into that gap.
        p.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        QPainterPath head;
        head.moveTo(8, 0.5);
        head.lineTo(12, 3);
        head.lineTo(8, 5.5);
        head.closeSubpath();
        p.drawPath(head);
        break;
    }
    }
    return QIcon(pm);
}

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), m_link(this)
{
    setFocusPolicy(Qt::NoFocus);
    const QColor ink = palette().color(QPalette::ButtonText);
    static const char* const kNames[kButtonCount] = {"first",  "prior", "next", "last",   "insert",
                                                     "delete", "edit",  "post", "cancel", "refresh"};
    for (int i = 0; i < kButtonCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(kNames[i]));
        b->setIcon(glyph(NavigateBtn(i), ink));
        // A click must not take the focus from the edit being typed in: run relies on that control
        // still being the focused one to collect its text.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // i is captured by value, since the loop variable is gone by the time a button is clicked.
        connect(b, &QToolButton::clicked, this, [this, i] { BtnClick(NavigateBtn(i)); });
        m_buttons[i] = b;
    }
    connect(&m_link, &FieldDataLink::dataChanged, this, &TDBNavigator::updateButtons);
    connect(&m_link, &FieldDataLink::stateChanged, this, &TDBNavigator::updateButtons);
    // Sets the starting state, before any signal from the link has arrived.
    updateButtons();
}

void TDBNavigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Equal widths across the whole bar; the last takes what is left over.
    const int w = width() / kButtonCount;
    // Example: ten buttons in 243 pixels are 24 wide each; the last starts at 216 and gets the
    // remaining 27.
    for (int i = 0; i < kButtonCount; ++i) {
        const int x = i * w;
        m_buttons[i]->setGeometry(x, 0, i == kButtonCount - 1 ? width() - x : w, height());
    }
}

void TDBNavigator::updateButtons()
{
    storage::TDataSet* ds = m_link.dataSet();
    const bool open = ds && ds->Active();
    if (!open) {
        for (auto* b : m_buttons)
            b->setEnabled(false);
        return;
    }
    const bool canModify = ds->CanModify();
    const DataSetState st = ds->State();
    const bool editing = st == DataSetState::Edit || st == DataSetState::Insert;
    const bool bof = ds->Bof();
    const bool eof = ds->Eof();
    m_buttons[nbFirst]->setEnabled(!bof);
    m_buttons[nbPrior]->setEnabled(!bof);
    m_buttons[nbNext]->setEnabled(!eof);
    m_buttons[nbLast]->setEnabled(!eof);
    m_buttons[nbInsert]->setEnabled(canModify);
    // Being at both ends at once is taken to mean that there is no record to delete.
    m_buttons[nbDelete]->setEnabled(canModify && !(bof && eof));
    // Edit is offered only while browsing, post and cancel only while editing or inserting, so
    // Edit is never enabled together with those two.
    m_buttons[nbEdit]->setEnabled(canModify && st == DataSetState::Browse);
    m_buttons[nbPost]->setEnabled(canModify && editing);
    m_buttons[nbCancel]->setEnabled(canModify && editing);
    m_buttons[nbRefresh]->setEnabled(canModify);
}

void TDBNavigator::BtnClick(NavigateBtn which)
{
    // An exception from the command ends here, so the buttons are updated after a failure too; the
    // dataset may have changed state before it failed.
    guarded([&] { run(which); });
    updateButtons();
}

void TDBNavigator::run(NavigateBtn which)
{
    // Checked again here instead of relying on the buttons being disabled, since ds is used
    // without further tests below.
    storage::TDataSet* ds = m_link.dataSet();
    if (!ds || !ds->Active())
        return;
    // A focused bound edit hands in its typed text first, so that settling
    // sees the change (cancel and delete drop it anyway).
    if (which != nbCancel && which != nbDelete && which != nbEdit)
        updateFocusedControl(m_link.dataSource());
    // Not reached when handing in the text throws: the command is then dropped and the record
    // stays where it is.
    switch (which) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbDelete:
        // Declining leaves the dataset untouched, including any edit in progress.
        if (confirmDelete())
            ds->Delete();
        break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
    }
}

}  // namespace ui
