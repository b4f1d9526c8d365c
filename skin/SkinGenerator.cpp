// Draws the program's pictures into the skin folder, so that no picture has to be kept in the
// repository. Usage: vm_skin_gen <skin folder> [<icon theme folder>]
//
// With an icon theme folder, the program's icon is also written there in the sizes a desktop's
// menus and panels ask for (hicolor/<n>x<n>/apps/vidmora.png), for the installed program.
//
// Every picture that a control draws scaled is also written at twice the size ("name@2x.png") for
// high-density screens. Button pictures are sprites of four frames side by side: normal, hover,
// pressed (also the selected look) and disabled.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// The palette shared by the pictures: kBlue for the body and buttons, kDeep for the title band and
// dark ink, kPanel for the guide's frame and arrows.
const QColor kBlue(0x5D, 0x8E, 0xE8);
const QColor kDeep(0x2F, 0x5F, 0xC0);
const QColor kPanel(0x7D, 0xA1, 0xDA);

// The pixel size is rounded because setPixelSize takes whole pixels; bold unless told otherwise.
QFont captionFont(qreal pixelSize, bool bold = true) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(qRound(pixelSize));
    f.setBold(bold);
    return f;
}

// The main window's background, 800 by 500: a deep title band (0..21), the navigation band with
// the buttons (21..90), the blue body with a soft light, and a shadow where the job list's white
// frame (25,145; 754 x 314) lies.
QImage background() {
    // An opaque format: the whole image is painted over below, so no transparency is needed.
    QImage image(800, 500, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The gradient starts at 90 but fills the whole image; the part above 90 takes the start
    // colour and is then covered by the title and navigation bands.
    QLinearGradient body(0, 90, 0, 500);
    body.setColorAt(0.0, kBlue.lighter(108));
    body.setColorAt(1.0, kBlue.darker(106));
    p.fillRect(image.rect(), body);

    QLinearGradient title(0, 0, 0, 21);
    title.setColorAt(0.0, kDeep.lighter(112));
    title.setColorAt(1.0, kDeep);
    p.fillRect(QRect(0, 0, 800, 21), title);

    QLinearGradient nav(0, 21, 0, 90);
    nav.setColorAt(0.0, kBlue.darker(112));
    nav.setColorAt(1.0, kBlue.darker(124));
    // The band is 69 high, from 21 to 90, the height of the navigation buttons.
    p.fillRect(QRect(0, 21, 800, 69), nav);
    p.setPen(QColor(255, 255, 255, 90));
    // A faint white line marks where the navigation band meets the body.
    p.drawLine(0, 90, 800, 90);

    // The program's mark at the left of the title band.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The 15-pixel disc is centred at (15.5, 11) in the 21-pixel title band, and the triangle
    // spans 7 to 15 around the same height.
    p.drawEllipse(QRectF(8, 3.5, 15, 15));
    p.setBrush(kDeep);
    p.drawPolygon(QPolygonF({QPointF(13.5, 7), QPointF(19.5, 11), QPointF(13.5, 15)}));

    // The job list's shadow.
    p.setBrush(QColor(0, 0, 0, 28));
    // Drawn 2 pixels right and 3 down from the job list's frame at (25, 145), so that only its
    // right and bottom edges show beyond the frame.
    p.drawRoundedRect(QRectF(27, 148, 754, 314), 3, 3);

    p.setPen(QPen(kDeep.darker(120), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offsets put the 1-pixel pen exactly on the outer pixel row, so the border is
    // sharp and stays inside 800 by 500.
    p.drawRect(QRectF(0.5, 0.5, 799, 499));
    return image;
}

using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// Round caps and joins soften the stroked glyphs; the brush is cleared so that closed paths are
// outlined, not filled.
void strokeWith(QPainter& p, const QColor& c, qreal width) {
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

// Glyphs, each drawn into a square box in the given colour.
void glyphGuide(QPainter& p, const QRectF& r, const QColor& c) {
    // An open book.
    strokeWith(p, c, r.width() * 0.07);
    const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
    QPainterPath left;
    left.moveTo(x + w * 0.5, y + h * 0.25);
    left.cubicTo(x + w * 0.35, y + h * 0.15, x + w * 0.15, y + h * 0.17, x + w * 0.05,
                 y + h * 0.22);
    left.lineTo(x + w * 0.05, y + h * 0.82);
    left.cubicTo(x + w * 0.15, y + h * 0.77, x + w * 0.35, y + h * 0.75, x + w * 0.5, y + h * 0.85);
    left.closeSubpath();
    p.drawPath(left);
    // The transform maps each x to 2x + w - x', mirroring the left page about the box's middle: in
    // a box at 0, 20 wide, the spine at 10 stays at 10 and the edge at 1 goes to 19.
    p.drawPath(QTransform().translate(x + w, 0).scale(-1, 1).translate(-x, 0).map(left));
}

void glyphDownload(QPainter& p, const QRectF& r, const QColor& c) {
    strokeWith(p, c, r.width() * 0.09);
    const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
    // The shaft ends at 62% of the height, under the arrowhead's tip at 64%, so that the round cap
    // is hidden.
    p.drawLine(QPointF(x + w * 0.5, y + h * 0.08), QPointF(x + w * 0.5, y + h * 0.62));
    p.drawPolyline(
        QPolygonF({QPointF(x + w * 0.28, y + h * 0.42), QPointF(x + w * 0.5, y + h * 0.64),
                   QPointF(x + w * 0.72, y + h * 0.42)}));
    // An open-topped tray from 66% to 90% of the height catches the arrow.
    p.drawPolyline(
        QPolygonF({QPointF(x + w * 0.1, y + h * 0.66), QPointF(x + w * 0.1, y + h * 0.9),
                   QPointF(x + w * 0.9, y + h * 0.9), QPointF(x + w * 0.9, y + h * 0.66)}));
}

void glyphConvert(QPainter& p, const QRectF& r, const QColor& c) {
    strokeWith(p, c, r.width() * 0.08);
    const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
    // Two opposed arrows, right along the upper line and left along the lower.
    p.drawLine(QPointF(x + w * 0.1, y + h * 0.32), QPointF(x + w * 0.85, y + h * 0.32));
    p.drawPolyline(
        QPolygonF({QPointF(x + w * 0.68, y + h * 0.15), QPointF(x + w * 0.88, y + h * 0.32),
                   QPointF(x + w * 0.68, y + h * 0.49)}));
    p.drawLine(QPointF(x + w * 0.9, y + h * 0.7), QPointF(x + w * 0.15, y + h * 0.7));
    p.drawPolyline(
        QPolygonF({QPointF(x + w * 0.32, y + h * 0.53), QPointF(x + w * 0.12, y + h * 0.7),
                   QPointF(x + w * 0.32, y + h * 0.87)}));
}

void glyphOptions(QPainter& p, const QRectF& r, const QColor& c) {
    const QPointF centre = r.center();
    const qreal outer = r.width() * 0.46, inner = r.width() * 0.34;
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Sixteen segments of π/8 (22.5°) each, centred on i·π/8. The even ones lie on the outer
        // radius (teeth) and the odd ones on the inner (gaps), giving 8 teeth. The lineTo joining
        // one segment's end to the next one's start draws each tooth's flank.
        const qreal a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const qreal radius = (i % 2 == 0) ? outer : inner;
        const QPointF p0 = centre + QPointF(qCos(a0), qSin(a0)) * radius;
        const QPointF p1 = centre + QPointF(qCos(a1), qSin(a1)) * radius;
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, r.width() * 0.15, r.width() * 0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Subtracting the hole leaves it transparent instead of painting it, so the gear reads on any
    // background.
    p.drawPath(gear.subtracted(hole));
}

void glyphAbout(QPainter& p, const QRectF& r, const QColor& c) {
    strokeWith(p, c, r.width() * 0.08);
    // The 6% inset keeps the ring, whose pen is 8% wide, inside the box.
    p.drawEllipse(
        r.adjusted(r.width() * 0.06, r.width() * 0.06, -r.width() * 0.06, -r.width() * 0.06));
    const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
    p.drawLine(QPointF(x + w * 0.5, y + h * 0.45), QPointF(x + w * 0.5, y + h * 0.74));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The dot of the letter, above the stem that runs from 45% to 74%.
    p.drawEllipse(QPointF(x + w * 0.5, y + h * 0.3), w * 0.06, w * 0.06);
}

void glyphSites(QPainter& p, const QRectF& r, const QColor& c) {
    strokeWith(p, c, r.width() * 0.06);
    const QRectF globe =
        r.adjusted(r.width() * 0.06, r.width() * 0.06, -r.width() * 0.06, -r.width() * 0.06);
    p.drawEllipse(globe);
    // The meridian is the globe narrowed by 28% of its width on each side.
    p.drawEllipse(globe.adjusted(globe.width() * 0.28, 0, -globe.width() * 0.28, 0));
    p.drawLine(QPointF(globe.left(), globe.center().y()),
               QPointF(globe.right(), globe.center().y()));
    p.drawLine(QPointF(globe.center().x(), globe.top()),
               QPointF(globe.center().x(), globe.bottom()));
}

void glyphStart(QPainter& p, const QRectF& r, const QColor& c) {
    // Stroking the filled triangle with round joins rounds its corners.
    p.setPen(QPen(c, r.width() * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.12),
                             QPointF(r.left() + r.width() * 0.85, r.center().y()),
                             QPointF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.88)}));
}

void glyphStop(QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // An inset of 17% on each side leaves a square of 66% of the box.
    p.drawRoundedRect(
        r.adjusted(r.width() * 0.17, r.width() * 0.17, -r.width() * 0.17, -r.width() * 0.17),
        r.width() * 0.08, r.width() * 0.08);
}

void glyphDelete(QPainter& p, const QRectF& r, const QColor& c) {
    strokeWith(p, c, r.width() * 0.14);
    const QRectF s =
        r.adjusted(r.width() * 0.2, r.width() * 0.2, -r.width() * 0.2, -r.width() * 0.2);
    p.drawLine(s.topLeft(), s.bottomRight());
    p.drawLine(s.topRight(), s.bottomLeft());
}

void glyphLocation(QPainter& p, const QRectF& r, const QColor& c) {
    const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
    QPainterPath folder;
    folder.moveTo(x + w * 0.05, y + h * 0.2);
    folder.lineTo(x + w * 0.4, y + h * 0.2);
    folder.lineTo(x + w * 0.5, y + h * 0.32);
    folder.lineTo(x + w * 0.95, y + h * 0.32);
    folder.lineTo(x + w * 0.95, y + h * 0.85);
    folder.lineTo(x + w * 0.05, y + h * 0.85);
    folder.closeSubpath();
    p.setPen(QPen(c, w * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(folder);
    // The line at 44% separates the folder's front from its tab.
    p.drawLine(QPointF(x + w * 0.05, y + h * 0.44), QPointF(x + w * 0.95, y + h * 0.44));
}

void glyphMinimize(QPainter& p, const QRectF& r, const QColor& c) {
    strokeWith(p, c, r.width() * 0.16);
    p.drawLine(QPointF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.7),
               QPointF(r.left() + r.width() * 0.8, r.top() + r.height() * 0.7));
}

void glyphClose(QPainter& p, const QRectF& r, const QColor& c) {
    strokeWith(p, c, r.width() * 0.14);
    const QRectF s =
        r.adjusted(r.width() * 0.22, r.width() * 0.22, -r.width() * 0.22, -r.width() * 0.22);
    p.drawLine(s.topLeft(), s.bottomRight());
    p.drawLine(s.topRight(), s.bottomLeft());
}

// The order is the sprite's frames from left to right; each loop index is cast to this enum.
enum class Frame { Normal, Hover, Pressed, Disabled };

// A button of the navigation band or of the speed row: glyph above a caption, white on the blue;
// the hover frame lights a rounded plate, the pressed (selected) frame a brighter one with an
// underline.
QImage commandSprite(QSize size, const QString& caption, const Glyph& glyph, qreal scale,
                     qreal glyphShare, qreal captionPixels) {
    const int w = size.width(), h = size.height();
    // Four frames side by side, at the device size: 80 by 69 at scale 2 gives 640 by 138. p.scale
    // lets the drawing use logical units.
    QImage image(qRound(w * 4 * scale), qRound(h * scale), QImage::Format_ARGB32_Premultiplied);
    // Premultiplied ARGB filled transparent, so what a frame does not paint stays see-through.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    for (int f = 0; f < 4; ++f) {
        const auto frame = static_cast<Frame>(f);
        p.save();
        // Each frame is drawn in its own w-wide column; save/restore undo the shift and the pen
        // and brush of the frame before.
        p.translate(w * f, 0);
        const QRectF plate(2, 2, w - 4, h - 4);
        if (frame == Frame::Hover) {
            p.setPen(QPen(QColor(255, 255, 255, 110), 1));
            p.setBrush(QColor(255, 255, 255, 40));
            p.drawRoundedRect(plate, 5, 5);
        } else if (frame == Frame::Pressed) {
            p.setPen(QPen(QColor(255, 255, 255, 160), 1));
            p.setBrush(QColor(255, 255, 255, 70));
            p.drawRoundedRect(plate, 5, 5);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            // The selected mark is a bar half the button's width, centred, 5 pixels above the
            // bottom.
            p.drawRoundedRect(QRectF(w * 0.25, h - 5, w * 0.5, 2.5), 1.2, 1.2);
        }
        const QColor ink = frame == Frame::Disabled ? QColor(255, 255, 255, 95) : Qt::white;
        const qreal side = h * glyphShare;
        // A square of h * glyphShare, centred across, with its top at 10% of the height; pressed
        // moves it 1 pixel down. For a navigation button: side 34.5, left (80 - 34.5) / 2 = 22.75,
        // top 6.9.
        const QRectF box((w - side) / 2, h * 0.1 + (frame == Frame::Pressed ? 1 : 0), side, side);
        // A faint shadow keeps the white legible on the lighter parts of the blue.
        if (frame != Frame::Disabled)
            glyph(p, box.translated(0.8, 0.8), QColor(0, 0, 40, 60));
        glyph(p, box, ink);
        p.setFont(captionFont(captionPixels));
        // The caption begins 4% of the height below the glyph and ends 4 pixels above the bottom.
        // Navigation example: the glyph bottom 41.4 gives a top of 44.16 and a height of 69 - 41.4
        // - 2.76 - 4 = 20.84.
        const QRectF text(0, box.bottom() + h * 0.04, w, h - box.bottom() - h * 0.04 - 4);
        if (frame != Frame::Disabled) {
            p.setPen(QColor(0, 0, 40, 70));
            p.drawText(text.translated(0.8, 0.8), Qt::AlignHCenter | Qt::AlignTop, caption);
        }
        p.setPen(ink);
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, caption);
        p.restore();
    }
    return image;
}

// The small buttons of the title band: a glyph only; the close button lights red.
QImage captionSprite(QSize size, const Glyph& glyph, bool close, qreal scale) {
    const int w = size.width(), h = size.height();
    QImage image(qRound(w * 4 * scale), qRound(h * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    for (int f = 0; f < 4; ++f) {
        const auto frame = static_cast<Frame>(f);
        p.save();
        p.translate(w * f, 0);
        if (frame == Frame::Hover || frame == Frame::Pressed) {
            // The close button lights a solid red, the others a translucent white; pressed deepens
            // the red or strengthens the white.
            QColor plate = close ? QColor(0xE0, 0x40, 0x40) : QColor(255, 255, 255, 60);
            if (frame == Frame::Pressed)
                plate = close ? QColor(0xB0, 0x28, 0x28) : QColor(255, 255, 255, 100);
            // The plate fills the whole frame without rounding, unlike the command buttons'
            // plates.
            p.fillRect(QRectF(0, 0, w, h), plate);
        }
        // A fixed glyph of 11 logical pixels, centred: in 22 by 21 its box starts at (5.5, 5).
        const qreal side = 11;
        glyph(p, QRectF((w - side) / 2, (h - side) / 2, side, side),
              frame == Frame::Disabled ? QColor(255, 255, 255, 95) : Qt::white);
        p.restore();
    }
    return image;
}

// The guide view's picture, 754 by 314: three steps from a page to a file on disk.
QImage guide(qreal scale) {
    const int w = 754, h = 314;
    // Opaque: the white fill covers the whole picture.
    QImage image(qRound(w * scale), qRound(h * scale), QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    p.fillRect(QRectF(0, 0, w, h), Qt::white);
    p.setPen(QPen(kPanel, 1));
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));

    p.setFont(captionFont(18));
    p.setPen(kDeep);
    p.drawText(QRectF(0, 18, w, 30), Qt::AlignHCenter, QStringLiteral("How it works"));

    struct Step {
        QString title;
        QString text;
        Glyph glyph;
    };
    const Step steps[] = {
        {QStringLiteral("1. Browse"),
         QStringLiteral("Open a video page in your browser and play the video."), glyphSites},
        {QStringLiteral("2. Download"),
         QStringLiteral("The new download window pops up. Choose a folder and a format, then "
                        "press Download."),
         glyphDownload},
        {QStringLiteral("3. Enjoy"),
         QStringLiteral("The file appears in the download list. Open it or its folder from there."),
         glyphLocation},
    };
    // Three 214-wide cards with gaps of 26 leave (754 - 642 - 52) / 2 = 30 on each side; the cards
    // start at 30, 270 and 510.
    const qreal cardW = 214, gap = 26, left = (w - 3 * cardW - 2 * gap) / 2;
    for (int i = 0; i < 3; ++i) {
        const QRectF card(left + i * (cardW + gap), 70, cardW, 210);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF1, 0xF5, 0xFC));
        p.drawRoundedRect(card, 8, 8);
        p.setBrush(kBlue);
        // A 64-pixel disc centred 18 pixels below the card's top; its glyph takes the inner 32
        // pixels.
        const QRectF disc(card.center().x() - 32, card.top() + 18, 64, 64);
        p.drawEllipse(disc);
        steps[i].glyph(p, disc.adjusted(16, 16, -16, -16), Qt::white);
        p.setPen(kDeep);
        p.setFont(captionFont(15));
        p.drawText(QRectF(card.left(), card.top() + 94, cardW, 24), Qt::AlignHCenter,
                   steps[i].title);
        p.setPen(QColor(0x40, 0x48, 0x58));
        p.setFont(captionFont(12, false));
        p.drawText(QRectF(card.left() + 14, card.top() + 126, cardW - 28, 80),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, steps[i].text);
        // Arrows only between cards: two for three cards.
        if (i < 2) {
            strokeWith(p, kPanel, 3);
            // Each arrow sits in the middle of the gap and at half the card's height: after the
            // first card at (257, 175).
            const qreal ax = card.right() + gap / 2, ay = card.center().y();
            p.drawPolyline(
                QPolygonF({QPointF(ax - 5, ay - 8), QPointF(ax + 4, ay), QPointF(ax - 5, ay + 8)}));
        }
    }
    return image;
}

// The tray icon, 16 by 16: a blue disc with a white play mark while the monitor runs; a grey
// disc struck through in red while it is off.
QImage trayIcon(bool on) {
    // Not scaled: the tray icon is written only at 16 by 16.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(on ? kBlue.darker(140) : QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(on ? kBlue : QColor(0xA8, 0xA8, 0xA8));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(on ? Qt::white : QColor(0xE8, 0xE8, 0xE8));
    p.drawPolygon(QPolygonF({QPointF(6, 4), QPointF(12, 8), QPointF(6, 12)}));
    // The red stroke is drawn last, over the play mark, only when off.
    if (!on) {
        p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
    }
    return image;
}

// The window's icon, 64 by 64.
// Drawn on a 64-pixel grid and scaled, so that every size shows the same picture.
QImage appIcon(int size = 64) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in 64-unit coordinates scaled by size / 64: at 16 the factor is 0.25, and the 60-unit
    // plate becomes 15 pixels.
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, kBlue.lighter(115));
    fill.setColorAt(1, kDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    // The box is 36 by 40, not square; glyphDownload scales x by the width and y by the height, so
    // the arrow is slightly taller than wide.
    glyphDownload(p, QRectF(14, 12, 36, 40), Qt::white);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <skin folder> [<icon theme folder>]\n", argv[0]);
        return 2;
    }
    // Fonts need a GUI application; no screen is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const QDir dir(folder);
    // The && short-circuit stops at the first failed save, and ok carries that failure into the
    // loop below.
    bool ok = background().save(dir.filePath(QStringLiteral("bg_korvala.bmp")), "BMP") &&
              trayIcon(true).save(dir.filePath(QStringLiteral("monitor_on.png")), "PNG") &&
              trayIcon(false).save(dir.filePath(QStringLiteral("monitor_off.png")), "PNG") &&
              appIcon().save(dir.filePath(QStringLiteral("vidmora.png")), "PNG");

    struct Command {
        const char* file;
        QSize size;
        const char* caption;
        Glyph glyph;
    };
    // Logical sizes; each button's picture is four times its width wide.
    const Command nav[] = {
        {"btn_guide", {78, 69}, "Guide", glyphGuide},
        {"btn_download", {80, 69}, "Download", glyphDownload},
        {"btn_convert", {80, 69}, "Convert", glyphConvert},
        {"btn_options", {80, 69}, "Options", glyphOptions},
        {"btn_about", {80, 69}, "Tutorial", glyphAbout},
        {"btn_sites", {80, 69}, "Sites", glyphSites},
    };
    // The speed row's buttons are shorter and of differing widths.
    const Command speed[] = {
        {"btn_start", {51, 56}, "Start", glyphStart},
        {"btn_stop", {52, 56}, "Stop", glyphStop},
        {"btn_delete", {47, 56}, "Delete", glyphDelete},
        {"btn_location", {51, 56}, "Location", glyphLocation},
    };
    for (const qreal scale : {1.0, 2.0}) {
        const QString suffix = scale > 1 ? QStringLiteral("@2x.png") : QStringLiteral(".png");
        auto save = [&](const QImage& image, const char* name) {
            // Once ok is false, later saves are skipped by the short-circuit, though the pictures
            // are still drawn.
            ok = ok && image.save(dir.filePath(QLatin1String(name) + suffix), "PNG");
        };
        for (const Command& c : nav)
            save(commandSprite(c.size, QLatin1String(c.caption), c.glyph, scale, 0.5, 12), c.file);
        for (const Command& c : speed)
            save(commandSprite(c.size, QLatin1String(c.caption), c.glyph, scale, 0.46, 10), c.file);
        save(captionSprite({22, 21}, glyphMinimize, false, scale), "btn_minimize");
        save(captionSprite({22, 21}, glyphClose, true, scale), "btn_exit");
        save(guide(scale), "guide");
    }
    // A failure in any picture above ends the run before any icon of the theme is written.
    if (!ok) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    if (argc == 3) {
        const QDir theme(QString::fromLocal8Bit(argv[2]));
        // ok is true on entry here, since a failure has already returned; the first failed mkpath
        // or save skips the rest.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
            // Creates hicolor/<n>x<n>/apps for each size before saving the icon drawn at that
            // size.
            ok = ok && theme.mkpath(folder) &&
                 appIcon(size).save(theme.filePath(folder + QStringLiteral("/vidmora.png")), "PNG");
        }
        if (!ok) {
            std::fprintf(stderr, "cannot write the icons into %s\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
