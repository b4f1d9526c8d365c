/*
 * Paints the panel white with a one-pixel frame in the border colour.
 */
#include "ui/widgets/BorderFrame.h"

#include <QPainter>

BorderFrame::BorderFrame(QWidget* parent, QColor border) : QFrame(parent), m_border(border) {
    setContentsMargins(1, 1, 1, 1);
}

void BorderFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(m_border);
    // Shrunk by one pixel so the right and bottom edges of the frame fall inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
