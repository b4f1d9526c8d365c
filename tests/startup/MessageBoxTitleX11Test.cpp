// The titles of the program's message boxes as the window manager reads them from the X server,
// not as Qt holds them: the window system puts a name of its own on a window without a title.
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/MessageBoxHandler.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

using testsupport::waitFor;

namespace {

// The window's title as window managers read it (_NET_WM_NAME); the events keep running meanwhile
// so the box can answer the X server.
QString xTitle(WId window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_NAME")});
    waitFor([&] { return xprop.state() == QProcess::NotRunning; }, 10000);
    // _NET_WM_NAME(UTF8_STRING) = "title"
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    if (open < 0 || !line.endsWith(QLatin1Char('"')))
        return QStringLiteral("no title: ") + line;
    return line.mid(open + 1, line.size() - open - 2);
}

// Shows the message through the program's own box handler and returns the title of its window.
QString shownTitle(const UserMessage& message) {
    std::optional<QString> title;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || title || !box->isVisible())
            return;
        poll.stop();
        title = xTitle(box->winId());
        box->button(box->buttons().constFirst() == box->button(QMessageBox::Ok) ? QMessageBox::Ok
                                                                                : QMessageBox::No)
            ->click();
    });
    poll.start(50);
    showUserMessage(message);
    return title.value_or(QStringLiteral("no box"));
}

TEST(MessageBoxTitle, AnEmptyTitleStaysEmptyOnScreen) {
    QApplication::setApplicationName(QStringLiteral("vidmora"));
    installMessageBoxHandler();
    struct Case {
        UserMessage message;
        QString title;
    };
    UserMessage exitQuestion;
    exitQuestion.text = QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?");
    exitQuestion.buttons = MessageButtons::YesNo;
    exitQuestion.emptyTitle = true;
    const Case cases[] = {
        {exitQuestion, QString()},
        {UserMessage{QStringLiteral("Download Completely!"), QStringLiteral("Update")},
         QStringLiteral("Update")},
        {UserMessage{QStringLiteral("This is the latest version!"), QString()},
         QStringLiteral("Vidmora")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.text.toStdString());
        // Blanks show as nothing; the program's name must not show up in their place.
        EXPECT_EQ(shownTitle(c.message).trimmed().toStdString(), c.title.toStdString());
    }
    setUserMessageHandler({});
}

// A report from below the windows, made while the event loop runs, returns at once: nothing waits
// inside a box for the user. The box is as modal as before and goes when the user presses OK.
TEST(MessageBoxTitle, AReportDoesNotHoldItsSender) {
    installMessageBoxHandler();
    QEventLoop running;
    bool returned = false;
    QMessageBox* shown = nullptr;
    QTimer::singleShot(0, [&] {
        reportToUser(QStringLiteral("File or command not found"), MessageIcon::Critical);
        returned = true;
        shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        running.quit();
    });
    QTimer::singleShot(30000, &running, &QEventLoop::quit);
    running.exec();
    EXPECT_TRUE(returned);
    ASSERT_NE(shown, nullptr);
    QPointer<QMessageBox> box(shown);
    EXPECT_EQ(box->text(), QStringLiteral("File or command not found"));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return box.isNull();
    }));
    setUserMessageHandler({});
}

} // namespace
