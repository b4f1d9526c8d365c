#pragma once

#include <QColor>
#include <QFrame>

// A white panel with a one-pixel border of the given colour; the job list sits in one.
class BorderFrame : public QFrame {
    Q_OBJECT

public:
    explicit BorderFrame(QWidget* parent = nullptr, QColor border = QColor(0x7D, 0xA1, 0xDA));
    QColor borderColor() const { return m_border; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_border;
};
