// The fixed windows under a real window manager: what the manager lets the user do with each
// window is what it announces in _NET_WM_ALLOWED_ACTIONS, and what the window asks for is in its
// Motif hints; both read here with xprop.
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/frmConvertnew.h"
#include "ui/frmDownload.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"
#include "ui/frmUpdate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using testsupport::runTool;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// The actions the window manager allows on a window, once it manages the window.
QString allowedActions(QWidget* window) {
    QString actions;
    waitFor(
        [&] {
            const std::optional<QString> out = runTool(
                QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
            actions = out.value_or(QString());
            return actions.contains(QLatin1String("_NET_WM_ACTION_CLOSE"));
        },
        60000);
    return actions;
}

class FixedWindowsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const QString program = dir.folder() + QStringLiteral("program/");
        QDir().mkpath(program);
        QDir().mkpath(dir.folder() + QStringLiteral("home"));
        qputenv("HOME", (dir.folder() + QStringLiteral("home")).toLocal8Bit());
        QFile::link(testsupport::binDir() + QStringLiteral("/skin"),
                    program + QStringLiteral("skin"));
        QFile::copy(testsupport::binDir() + QStringLiteral("/setting.ini"),
                    program + QStringLiteral("setting.ini"));
        setAppPath(program);
        previous = setUserMessageHandler([](const UserMessage&) { return MessageAnswer::Ok; });

        manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(manager.waitForStarted(10000));
        // The manager runs once it names its check window on the root window.
        ASSERT_TRUE(waitFor(
            [] {
                const std::optional<QString> out =
                    runTool(QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                return out && out->contains(QLatin1String("window id"));
            },
            60000));
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDownload*>(w) || qobject_cast<frmConvertnew*>(w))
                delete w;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.terminate();
        manager.waitForFinished(10000);
        setUserMessageHandler(previous);
        setAppPath(QString());
    }

    TempDir dir;
    QProcess manager;
    UserMessageHandler previous;
};

TEST_F(FixedWindowsX11, OfferConversionOptionsAndUpdateHaveOnlyACloseBox) {
    frmMain main(nullptr, nullptr);
    main.DownloadPath = dir.folder();
    frmOptions options;
    frmUpdate update([] {});
    const QPointer<frmDownload> offer = frmDownload::offer(
        main, ByteCount::fromBytes(5 << 20), QStringLiteral("http://127.0.0.1:9/a.flv"), QString());
    const QPointer<frmConvertnew> conversion = frmConvertnew::open(main);
    ASSERT_TRUE(offer && conversion);
    options.show();
    update.show();

    const std::pair<const char*, QWidget*> windows[] = {
        {"offer", offer.data()},
        {"conversion", conversion.data()},
        {"options", &options},
        {"update", &update},
    };
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(window->isVisible());
        const QString actions = allowedActions(window);
        EXPECT_TRUE(actions.contains(QLatin1String("_NET_WM_ACTION_CLOSE")))
            << actions.toStdString();
        EXPECT_TRUE(actions.contains(QLatin1String("_NET_WM_ACTION_MOVE")))
            << actions.toStdString();
        EXPECT_FALSE(actions.contains(QLatin1String("MAXIMIZE"))) << actions.toStdString();
        EXPECT_FALSE(actions.contains(QLatin1String("MINIMIZE"))) << actions.toStdString();
        EXPECT_FALSE(actions.contains(QLatin1String("_NET_WM_ACTION_RESIZE")))
            << actions.toStdString();
        // What managers that follow the Motif hints read: move and close as the only functions
        // (no resize, minimise or maximise); border, caption and its menu as the decorations.
        const std::optional<QString> motif = runTool(
            QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                      QStringLiteral("_MOTIF_WM_HINTS")});
        ASSERT_TRUE(motif.has_value());
        EXPECT_TRUE(motif->contains(QLatin1String("= 0x3, 0x24, 0x1a,"))) << motif->toStdString();
    }
}

} // namespace
