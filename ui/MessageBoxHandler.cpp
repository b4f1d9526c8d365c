#include "ui/MessageBoxHandler.h"

#include "core/settings/UserMessage.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>

namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString iconName(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Critical:
        return QStringLiteral("critical");
    case MessageIcon::Information:
        return QStringLiteral("information");
    case MessageIcon::Question:
        return QStringLiteral("question");
    case MessageIcon::None:
        break;
    }
    return QStringLiteral("none");
}

QString titleOf(const UserMessage& message) {
    if (message.title.isEmpty() && !message.emptyTitle)
        return QStringLiteral("Vidmora");
    return message.title;
}

// The window system names a window without a title after the program ("vidmora"); a lone blank
// is a title of its own and shows as none.
QString shownTitleOf(const UserMessage& message) {
    const QString title = titleOf(message);
    return title.isEmpty() ? QStringLiteral(" ") : title;
}

} // namespace

void installMessageBoxHandler() {
    if (qEnvironmentVariable("VIDMORA_MESSAGES") == QLatin1String("stderr")) {
        setUserMessageHandler([](const UserMessage& message) {
            const QString line = iconName(message.icon) + QLatin1Char('|') + titleOf(message) +
                                 QLatin1Char('|') + message.text + QLatin1Char('\n');
            std::fputs(line.toLocal8Bit().constData(), stderr);
            std::fflush(stderr);
            return message.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
        });
        return;
    }
    setUserMessageHandler([](const UserMessage& message) {
        if (message.buttons == MessageButtons::YesNo) {
            // A question is asked where its answer is needed.
            QMessageBox box(boxIcon(message.icon), shownTitleOf(message), message.text);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
        }
        // A report that needs no wait: the box stays as modal as ever but its sender goes on at
        // once, so no transfer, encoder or timer waits for the user to press OK. Before the
        // program's event loop runs there is nothing to go on with.
        if (message.noWait && QThread::currentThread()->loopLevel() > 0) {
            auto* box = new QMessageBox(boxIcon(message.icon), shownTitleOf(message), message.text,
                                        QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::ApplicationModal);
            box->show();
            return MessageAnswer::Ok;
        }
        QMessageBox box(boxIcon(message.icon), shownTitleOf(message), message.text);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MessageAnswer::Ok;
    });
}
