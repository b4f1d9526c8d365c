// Another user of the machine must not be able to switch detection off by creating, before the
// program does, the folder where it would keep its endpoints and its instance lock.
#include "NativeMessages.h"
#include "core/monitor/channel/PacketEndpoint.h"
#include "core/monitor/channel/frmMessage.h"
#include "core/system/SingleInstance.h"
#include "tests/fixtures/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::waitFor;

TEST(RuntimeFolder, AFolderAnotherUserPlantedInTmpChangesNothing) {
    if (::geteuid() != 0 || qEnvironmentVariableIsEmpty("VIDMORA_PRIVATE_TMP"))
        GTEST_SKIP() << "needs root and a /tmp of its own to play another user there";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    // A session without XDG_RUNTIME_DIR (su, ssh without a login manager, cron).
    testsupport::TempDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_CACHE_HOME");

    // The other user was first in every shared place the program might choose.
    for (const QString& planted :
         {QStringLiteral("/tmp/vidmora-%1").arg(::getuid()), QStringLiteral("/tmp/vidmora")}) {
        const QByteArray path = QFile::encodeName(planted);
        ASSERT_EQ(::mkdir(path.constData(), 0777), 0);
        ASSERT_EQ(::chown(path.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(path.constData(), 0777), 0);
    }

    // The instance lock still keeps a second instance out.
    SingleInstance first;
    ASSERT_TRUE(first.acquire());
    SingleInstance second;
    EXPECT_FALSE(second.acquire());

    // The program's endpoint opens in a folder of the user's own, closed to others.
    frmMessage window;
    ASSERT_TRUE(window.endpoint()->isOpen());
    const QFileInfo folder(QFileInfo(window.endpoint()->path()).path());
    EXPECT_TRUE(folder.path().startsWith(home.path() + QLatin1Char('/')))
        << folder.path().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    // A browser's bridge host, started with the same environment, reaches it.
    std::vector<QString> texts;
    QObject::connect(&window, &frmMessage::mOnPacket,
                     [&](const Observation& seen) { texts.push_back(seen.text); });
    QProcess host;
    host.setProgram(qEnvironmentVariable("VIDMORA_BIN_DIR") + QStringLiteral("/vidmora-bridge"));
    host.setArguments({QStringLiteral("chrome-extension://abc/")});
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start();
    ASSERT_TRUE(host.waitForStarted(10000));
    const std::string frame = bridge::nativeFrame(
        R"({"kind":"request","requestId":"1","url":"https://media.korvala.test/v/clip.mp4","tabUrl":"https://www.korvala.test/watch.html","headers":[]})");
    host.write(frame.data(), qint64(frame.size()));
    host.waitForBytesWritten(10000);
    EXPECT_TRUE(waitFor(
        [&] {
            return !texts.empty() && texts.back().contains(QStringLiteral(
                                         "GET https://media.korvala.test/v/clip.mp4 "));
        },
        20000));
    host.closeWriteChannel();
    EXPECT_TRUE(host.waitForFinished(20000));
}
