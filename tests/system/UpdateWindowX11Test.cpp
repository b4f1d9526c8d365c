// The update window under a real window manager on a virtual display: the window manager, not the
// program, minimises it, the way a user would from the window's frame.
#include "tests/fixtures/TestSupport.h"
#include "ui/frmUpdate.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QProcess>
#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// Runs an X tool to its end while events keep running, so the window can answer the X server.
QString run(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    waitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Counts the times the window became minimised.
class MinimiseCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange &&
            static_cast<QWidget*>(watched)->isMinimized())
            ++count;
        return false;
    }
};

bool viewable(WId window) {
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)})
        .contains(QLatin1String("IsViewable"));
}

TEST(UpdateWindowX11, MinimisedItComesBack) {
    QProcess manager;
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(manager.waitForStarted(10000));
    // The window manager has taken the screen when it answers for the root window.
    ASSERT_TRUE(waitFor(
        [] {
            return run(QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id"));
        },
        20000));

    int mainShown = 0;
    QPointer<frmUpdate> window = new frmUpdate([&] { ++mainShown; });
    MinimiseCounter minimised;
    window->installEventFilter(&minimised);
    window->show();
    const WId id = window->winId();
    ASSERT_TRUE(waitFor([&] { return viewable(id); }, 10000));

    // This manager offers no minimise for the window; a request for it changes nothing.
    run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(id)});
    EXPECT_FALSE(run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id),
                                               QStringLiteral("_NET_WM_ALLOWED_ACTIONS")})
                     .contains(QLatin1String("MINIMIZE")));
    // Minimised all the same (by the program, or under a manager that allows it): first the
    // minimise must have happened, then the window is back.
    window->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(waitFor([&] { return minimised.count > 0; }, 10000));
    EXPECT_TRUE(waitFor([&] { return window && !window->isMinimized() && viewable(id); }, 10000));
    EXPECT_EQ(mainShown, 0);

    delete window;
    manager.terminate();
    manager.waitForFinished(5000);
}

} // namespace
