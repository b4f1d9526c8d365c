/*
 * Paints one quarter of a sprite strip, chosen by face(). Disabled ranks above pressed or checked,
 * then hover, then normal. Entering and leaving repaint, so the hover frame follows the pointer.
 */
#include "ui/widgets/PictureButton.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QPainter>

PictureButton::PictureButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

bool PictureButton::loadPictures(const QString& spritePath) {
    QPixmap sprite(spritePath);
    // A width under 4 would give frames zero pixels wide.
    if (sprite.isNull() || sprite.width() < 4)
        return false;
    m_sprite = sprite;
    const QFileInfo info(spritePath);
    m_sprite2x = QPixmap(info.path() + QLatin1Char('/') + info.completeBaseName() +
                         QStringLiteral("@2x.") + info.suffix());
    update();
    return true;
}

void PictureButton::SetChecked(bool checked) {
    if (m_checked == checked)
        return;
    m_checked = checked;
    update();
}

PictureButton::Face PictureButton::face() const {
    if (!isEnabled())
        return Face::Disabled;
    if (isDown() || m_checked)
        return Face::Pressed;
    if (underMouse())
        return Face::Hover;
    return Face::Normal;
}

void PictureButton::paintEvent(QPaintEvent* event) {
    if (m_sprite.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    const bool dense = devicePixelRatioF() > 1.0 && !m_sprite2x.isNull();
    const QPixmap& sprite = dense ? m_sprite2x : m_sprite;
    // A frame is a quarter of the strip: a 96-pixel sprite gives 24-pixel frames, and Pressed
    // (index 2) starts at x=48.
    const int frame = sprite.width() / 4;
    const QRect source(static_cast<int>(face()) * frame, 0, frame, sprite.height());
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), sprite, source);
}

void PictureButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    update();
    emit MouseEnter();
}

void PictureButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    update();
}
