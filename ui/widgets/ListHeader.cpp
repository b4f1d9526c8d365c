/*
 * Draws the header sections itself while painting is on: a filled band with right and bottom
 * separator lines, and a left-aligned, elided title whose colour depends on the section under the
 * pointer, which mouse moves track and leaving clears.
 */
#include "ui/widgets/ListHeader.h"

#include <QMouseEvent>
#include <QPainter>

ListHeader::ListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setMouseTracking(true);
    setFixedHeight(kBand);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSectionsClickable(true);
    QFont f = font();
    // Sized to the band: the text's height leaves two pixels above and below.
    f.setPixelSize(kBand - 8);
    setFont(f);
}

void ListHeader::setPainting(bool on) {
    m_painting = on;
    if (on) {
        setFixedHeight(kBand);
    } else {
        // Lifts the fixed height so the style's own sizing applies again.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    viewport()->update();
}

QColor ListHeader::textColor(int logicalIndex) const {
    return logicalIndex == m_hover ? kHighlightText : kText;
}

void ListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!m_painting) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    painter->save();
    painter->fillRect(rect, kBackground);
    // A slightly darker shade of the band draws the separators, so neighbouring sections stay
    // apart.
    painter->setPen(kBackground.darker(115));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->setPen(textColor(logicalIndex));
    painter->setFont(font());
    // Titles may end in blanks; they would only push an ellipsis into a narrow column.
    QString title =
        model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    while (title.endsWith(QLatin1Char(' ')))
        title.chop(1);
    // The text starts 4 pixels in and is elided to the width less 6, which covers the 4-pixel left
    // inset and the 2-pixel right inset.
    painter->drawText(rect.adjusted(4, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      fontMetrics().elidedText(title, Qt::ElideRight, rect.width() - 6));
    painter->restore();
}

void ListHeader::mouseMoveEvent(QMouseEvent* event) {
    // logicalIndexAt gives -1 away from any section, the same value that means no highlight.
    const int hover = logicalIndexAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        // Repaints only when the hovered section changes, not on every move.
        viewport()->update();
    }
    QHeaderView::mouseMoveEvent(event);
}

void ListHeader::leaveEvent(QEvent* event) {
    m_hover = -1;
    viewport()->update();
    QHeaderView::leaveEvent(event);
}
