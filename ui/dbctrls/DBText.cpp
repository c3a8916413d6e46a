/*
 * Sets the label to the link's text on each data or state signal; plain text format keeps markup
 * in field values from being rendered.
 */
#include "DBText.h"

namespace ui {

TDBText::TDBText(QWidget* parent) : QLabel(parent), m_link(this)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto show = [this] { setText(m_link.text()); };
    connect(&m_link, &FieldDataLink::dataChanged, this, show);
    connect(&m_link, &FieldDataLink::stateChanged, this, show);
}

}  // namespace ui
