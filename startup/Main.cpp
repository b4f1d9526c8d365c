/*
 * Shows one empty 800 by 500 Qt window and returns the event loop's exit code.
 */
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Tessaro Korvala Downloader"));
    w.resize(800, 500);
    w.show();
    return app.exec();
}
