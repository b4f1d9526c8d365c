#pragma once

#include <QColor>
#include <QHeaderView>

// The job list's column header, painted in the program's colours: a band of fixed height, pale
// blue, blue titles, and the title under the pointer in red. Painting can be switched off (the
// exit does so before the windows close); the header then draws as the style does.
class ListHeader : public QHeaderView {
    Q_OBJECT

public:
    static constexpr int kBand = 20; // pixels
    static inline const QColor kBackground{0xE3, 0xEB, 0xF5};
    static inline const QColor kText{0x00, 0x90, 0xD4};
    static inline const QColor kHighlightText{0xFF, 0x00, 0x00};

    explicit ListHeader(QWidget* parent = nullptr);

    void setPainting(bool on);
    bool painting() const { return m_painting; }
    // The section under the pointer, -1 for none.
    int highlightedSection() const { return m_hover; }
    QColor textColor(int logicalIndex) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_painting = true;
    int m_hover = -1;
};
