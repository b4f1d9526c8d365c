// Plays the end of an update as the program does it: the update window reveals the installer and
// the program ends at once. The default handler of folders writes what it was asked to open to a
// log, one address a line, so a test can see whether the reveal reached the desktop in time.
//
// update_reveal_then_end <file to reveal> <log>
#include "ui/frmUpdate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QTimer>
#include <QUrl>

class OpenLog : public QObject {
    Q_OBJECT
public:
    QString path;
public slots:
    void open(const QUrl& url) {
        QFile log(path);
        if (log.open(QIODevice::Append))
            log.write("open " + url.toString().toUtf8() + '\n');
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    OpenLog log;
    log.path = QString::fromLocal8Bit(argv[2]);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &log, "open");
    frmUpdate window({});
    const QString file = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(0, &window, [&] {
        window.revealFile(file);
        window.endProgram();
    });
    const int code = app.exec();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return code;
}

#include "UpdateRevealThenEnd.moc"
