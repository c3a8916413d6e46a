#include "TabSheet.h"

#include <QShowEvent>

namespace ui {

void TTabSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system (a window mapped
    // again after being minimised); only the toolkit's own show, on a page
    // change or the first show of the window, counts.
    if (!event->spontaneous())
        emit shown();
}

}  // namespace ui
