#include "startup/MessageBoxHandler.h"
#include "startup/StartInitial.h"
#include "ui/ProgramWindows.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vidmora"));
    // No display name: the window system would append it to every caption, and the captions are
    // the program's own texts. Message boxes name the program themselves.
    QApplication::setApplicationVersion(QStringLiteral(VIDMORA_VERSION_TEXT));
    // The program lives in the notification area; closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    installMessageBoxHandler();

    ProgramWindows windows;
    StartInitial start(windows);
    if (const auto exitCode = start.Main())
        return *exitCode;
    return app.exec();
}
