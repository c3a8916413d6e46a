/*
 * Builds the fonts, sized in pixels so text keeps its height inside fixed geometries whatever the
 * DPI, and adds captions and styles to placed controls.
 */
#include "Layout.h"

#include <QFrame>

namespace ui {

QString windowFamily()
{
    return QStringLiteral("MS Sans Serif");
}

QFont textFont()
{
    QFont f(windowFamily());
    f.setPixelSize(19);
    return f;
}

QFont windowFont()
{
    QFont f(windowFamily());
    f.setPixelSize(11);
    return f;
}

QFont queryPageFont()
{
    QFont f;
    // Qt tries the families in order: characters missing from the first come from the second.
    f.setFamilies({windowFamily(), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(19);
    return f;
}

QLabel* placeLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& caption)
{
    auto* l = placeText<QLabel>(parent, name, geometry);
    l->setText(caption);
    return l;
}

QPushButton* placeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption)
{
    auto* b = placeText<QPushButton>(parent, name, geometry);
    b->setText(caption);
    b->setAutoDefault(false);
    return b;
}

QFrame* placeBevel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* f = place<QFrame>(parent, name, geometry);
    f->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // Without this the bevel would take clicks meant for the controls beneath it.
    f->setAttribute(Qt::WA_TransparentForMouseEvents);
    return f;
}

}  // namespace ui
