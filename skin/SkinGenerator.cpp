// Draws the program's pictures into the skin folder, so that no picture has to be kept in the
// repository. Usage: vm_skin_gen <skin folder>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>

namespace {

const QColor kBlue(0x5D, 0x8E, 0xE8);

// The main window's background, 800 by 500: the blue with a soft light from the top, a darker
// title band and a pale panel where the job list sits.
QImage background() {
    QImage image(800, 500, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient body(0, 0, 0, 500);
    body.setColorAt(0.0, kBlue.lighter(112));
    body.setColorAt(0.35, kBlue);
    body.setColorAt(1.0, kBlue.darker(108));
    p.fillRect(image.rect(), body);

    QLinearGradient band(0, 0, 0, 40);
    band.setColorAt(0.0, kBlue.darker(118));
    band.setColorAt(1.0, kBlue.darker(130));
    p.fillRect(QRect(0, 0, 800, 40), band);
    p.setPen(QColor(255, 255, 255, 70));
    p.drawLine(0, 40, 800, 40);

    // Navigation strip below the title band.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(QRectF(12, 50, 776, 40), 6, 6);

    // The panel of the job list, with a faint shadow.
    p.setBrush(QColor(0, 0, 0, 30));
    p.drawRoundedRect(QRectF(14, 102, 776, 380), 8, 8);
    p.setBrush(QColor(0xF4, 0xF7, 0xFD));
    p.drawRoundedRect(QRectF(12, 100, 776, 380), 8, 8);

    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, 799, 499));
    return image;
}

// The tray icon, 16 by 16: a blue disc with a white play mark while the monitor runs; a grey
// disc struck through in red while it is off.
QImage trayIcon(bool on) {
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
    if (!on) {
        p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <skin folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const QDir dir(folder);
    const bool ok = background().save(dir.filePath(QStringLiteral("bg_korvala.bmp")), "BMP") &&
                    trayIcon(true).save(dir.filePath(QStringLiteral("monitor_on.png")), "PNG") &&
                    trayIcon(false).save(dir.filePath(QStringLiteral("monitor_off.png")), "PNG");
    if (!ok) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
