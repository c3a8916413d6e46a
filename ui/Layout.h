// The window's fonts and the helpers that place its controls: every page lays
// itself out with these, each control at a fixed place under its object name.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>

class QFrame;
class QWidget;

namespace ui {

// "MS Sans Serif": the family every font of the window asks for (substituted
// where it does not exist, see installFontSubstitutes).
QString windowFamily();

// 19-pixel character height for every control that shows text, 11 pixels for
// the window itself.
QFont textFont();
QFont windowFont();
// The query page's font: the same 19 pixels, naming the Chinese face as its
// own second family rather than through the substitution.
QFont queryPageFont();

// A control of type W under `parent`, named and at its place.
template <typename W> W* place(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

// The same, in the text font.
template <typename W> W* placeText(QWidget* parent, const char* name, const QRect& geometry)
{
    W* w = place<W>(parent, name, geometry);
    w->setFont(textFont());
    return w;
}

// A label or a button in the text font; buttons never take Enter for themselves.
QLabel* placeLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& caption);
QPushButton* placeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption);

// A lowered box outline drawn over what lies beneath it.
QFrame* placeBevel(QWidget* parent, const char* name, const QRect& geometry);

}  // namespace ui
